# Run by cpack after it built the packages (CPACK_POST_BUILD_SCRIPTS): gives
# each -dbgsym package what Debian's own have and CMake 3.25 leaves out.
#  - md5sums with the paths inside the package (CPack writes its staging paths);
#  - the .debug files 0644 and their debug sections compressed, as dh_strip does;
#  - /usr/share/doc/PACKAGE-dbgsym a link to the doc folder of the package it
#    depends on, for the licence and the change log;
#  - Installed-Size counted again.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  file(STRINGS "${tree}/DEBIAN/control" name REGEX "^Package: ")
  string(REGEX REPLACE "^Package: (.*)-dbgsym$" "\\1" parent "${name}")
  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK "${parent}" "${tree}/usr/share/doc/${parent}-dbgsym" SYMBOLIC)

  file(GLOB_RECURSE debug_files "${tree}/usr/lib/debug/*.debug")
  set(sums "")
  foreach(file IN LISTS debug_files)
    execute_process(COMMAND objcopy --compress-debug-sections "${file}" COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 "${file}" sum)
    file(RELATIVE_PATH path "${tree}" "${file}")
    string(APPEND sums "${sum}  ${path}\n")
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")

  # As dpkg-gencontrol counts it: KiB per file, rounded up, plus one per folder and link.
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/usr/*")
  set(kib 0)
  foreach(entry IN LISTS entries)
    if(IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "Installed-Size: [0-9]+" "Installed-Size: ${kib}" control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")

  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
