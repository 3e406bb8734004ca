# The tests' shared helpers, included as "tests/Name.h".
add_library(quillo_test_support INTERFACE)
quillo_exports_folder(quillo_test_support tests)
# Every test compiles with the same definitions, so that all share one precompiled header: each
# links Qt Widgets (QTEST_MAIN then makes a QApplication, on the offscreen platform), and Qt's
# per-folder test paths are left undefined (they serve only QFINDTESTDATA; the tests find their
# data through QUILLO_TEST_DATA).
target_link_libraries(quillo_test_support INTERFACE Qt6::Test Qt6::Widgets)
target_compile_options(quillo_test_support INTERFACE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)

# The precompiled header: the test library and the Qt and standard headers most tests include.
option(QUILLO_TEST_PCH "Compile the tests with one shared precompiled header" ON)
if(QUILLO_TEST_PCH)
  set(pchSource ${CMAKE_BINARY_DIR}/tests/quillo_test_pch.cpp)
  if(NOT EXISTS ${pchSource})
    file(WRITE ${pchSource} "")
  endif()
  add_library(quillo_test_pch STATIC ${pchSource})
  set_target_properties(quillo_test_pch PROPERTIES AUTOMOC OFF)
  target_link_libraries(quillo_test_pch PRIVATE quillo_test_support)
  target_precompile_headers(quillo_test_pch PRIVATE
    <QTest> <QSignalSpy> <QApplication> <QWidget> <QCoreApplication> <QObject> <QString> <QStringList>
    <QByteArray> <QDir> <QFile> <QFileInfo> <QTemporaryDir> <QProcess> <QElapsedTimer> <QTimer>
    <QThread>
    <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <set>
    <string> <string_view> <thread> <vector>)
endif()

# quillo_qtest(NAME SOURCES a.cpp b.cpp LIBS lib... [TIMEOUT s] [PARTS n] [COST s]): one QtTest
# executable registered with CTest. Tests run offscreen, each in a private environment of its own
# (scripts/private-test-env), and find their fixtures through QUILLO_TEST_DATA and QUILLO_SHARED_DIR.
# PARTS n: an executable of long real-time rows runs as n entries NAME/1 to NAME/n side by side,
# each with every n-th row (scripts/qtest-part). COST: about how many seconds an entry takes, so
# that a parallel run starts the long ones first.
function(quillo_qtest name)
  cmake_parse_arguments(T "" "TIMEOUT;PARTS;COST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE quillo_test_support ${T_LIBS})
  if(QUILLO_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM quillo_test_pch)
    # The moc step's own file is empty (each test includes its moc output): loading the header
    # would be all its work.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(entries)
  if(T_PARTS)
    math(EXPR last "${T_PARTS} - 1")
    foreach(i RANGE ${last})
      math(EXPR n "${i} + 1")
      add_test(NAME ${name}/${n} COMMAND ${CMAKE_SOURCE_DIR}/scripts/private-test-env
        ${CMAKE_SOURCE_DIR}/scripts/qtest-part ${i} ${T_PARTS} $<TARGET_FILE:${name}>)
      list(APPEND entries ${name}/${n})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/private-test-env $<TARGET_FILE:${name}>)
    set(entries ${name})
  endif()
  set_tests_properties(${entries} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;QUILLO_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data;QUILLO_SHARED_DIR=${QUILLO_SHARED_DIR}")
  if(T_COST)
    set_tests_properties(${entries} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# quillo_sound_servers(NAME): the test starts private sound servers (tests/SoundServers.h)
# through the scripts in scripts/; PipeWire's ALSA plugin is unpacked once into the build folder.
function(quillo_sound_servers name)
  target_compile_definitions(${name} PRIVATE
    QUILLO_PULSE_SERVER="${CMAKE_SOURCE_DIR}/scripts/pulse-server"
    QUILLO_PIPEWIRE_SERVER="${CMAKE_SOURCE_DIR}/scripts/pipewire-server"
    QUILLO_PIPEWIRE_ALSA_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/pipewire-alsa"
    QUILLO_PIPEWIRE_ALSA="${CMAKE_BINARY_DIR}/pipewire-alsa")
endfunction()
