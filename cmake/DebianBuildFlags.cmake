# Debian's build flags (hardening: fortify, stack protector, format checks,
# relro and bind-now; debug information for the -dbgsym packages), taken from
# dpkg-buildflags exactly as a Debian package build gets them, for every
# target, JUCE included. The build type keeps its own optimisation level, so
# the tests and the benchmarks run the code that ships.
# Off by default in the sanitizer and fuzzing builds, which never ship.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS AND NOT VOCALITH_ASAN AND NOT VOCALITH_TSAN AND NOT VOCALITH_FUZZ)
  set(_debian_flags_default ON)
else()
  set(_debian_flags_default OFF)
endif()
option(VOCALITH_DEBIAN_BUILDFLAGS "Build with the flags dpkg-buildflags gives (hardening=+all)"
       ${_debian_flags_default})

function(_vocalith_dpkg_buildflags name out)
  # Run from the source folder: its -ffile-prefix-map then maps the sources
  # to "." in the debug information, as in a package build.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${DPKG_BUILDFLAGS} --get ${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed")
  endif()
  separate_arguments(_flags UNIX_COMMAND "${_flags}")
  list(FILTER _flags EXCLUDE REGEX "^-O[0-9sgz]?$")
  set(${out} ${_flags} PARENT_SCOPE)
endfunction()

if(VOCALITH_DEBIAN_BUILDFLAGS)
  if(NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "VOCALITH_DEBIAN_BUILDFLAGS needs dpkg-buildflags (package dpkg-dev)")
  endif()
  _vocalith_dpkg_buildflags(CPPFLAGS _cppflags)
  _vocalith_dpkg_buildflags(CFLAGS _cflags)
  _vocalith_dpkg_buildflags(CXXFLAGS _cxxflags)
  _vocalith_dpkg_buildflags(LDFLAGS _ldflags)
  add_compile_options(${_cppflags})
  foreach(_flag IN LISTS _cflags)
    add_compile_options("$<$<COMPILE_LANGUAGE:C>:${_flag}>")
  endforeach()
  foreach(_flag IN LISTS _cxxflags)
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${_flag}>")
  endforeach()
  add_link_options(${_ldflags})
  list(JOIN _cppflags " " _cppflags_text)
  list(JOIN _cxxflags " " _cxxflags_text)
  list(JOIN _ldflags " " _ldflags_text)
  message(STATUS "Debian build flags: ${_cppflags_text} ${_cxxflags_text} | ${_ldflags_text}")
endif()
