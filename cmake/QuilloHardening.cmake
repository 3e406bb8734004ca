# Debian's hardening flags for every target, as dpkg-buildflags gives them to packages: the
# fortified C library functions (_FORTIFY_SOURCE), the stack protector, a read-only relocation
# table (relro) bound at start (now), format-string checks. The optimisation and debug flags stay
# the build type's. Sanitizer and fuzzer builds leave them out: their own checks see more
# without the fortified functions.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags not found (dpkg-dev): building without Debian's hardening flags")
  return()
endif()

function(quillo_buildflags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
      "DEB_${kind}_MAINT_STRIP=-g -O2" ${DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

quillo_buildflags(CPPFLAGS hardening_cppflags)
quillo_buildflags(CXXFLAGS hardening_cxxflags)
quillo_buildflags(CFLAGS hardening_cflags)
quillo_buildflags(LDFLAGS hardening_ldflags)
add_compile_options(${hardening_cppflags})
foreach(flag ${hardening_cxxflags})
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${flag}>")
endforeach()
foreach(flag ${hardening_cflags})
  add_compile_options("$<$<COMPILE_LANGUAGE:C>:${flag}>")
endforeach()
add_link_options(${hardening_ldflags})
set(QUILLO_HARDENED ON)
message(STATUS "Hardening flags (dpkg-buildflags): ${hardening_cppflags} ${hardening_cxxflags} ${hardening_ldflags}")
