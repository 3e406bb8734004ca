# quillo_qtest(NAME SOURCES a.cpp b.cpp LIBS lib...): one QtTest executable registered with CTest.
# Tests run offscreen, each in a private environment of its own (scripts/private-test-env), and
# find their fixtures through QUILLO_TEST_DATA and QUILLO_SHARED_DIR.
function(quillo_qtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/private-test-env $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;QUILLO_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data;QUILLO_SHARED_DIR=${QUILLO_SHARED_DIR}")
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
