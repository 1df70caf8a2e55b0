# Run by cpack once the package's files are staged: Depends as dpkg-shlibdeps
# finds it for every ELF file in the package, whatever its folder.
#
# CPack's own dpkg-shlibdeps step is off on purpose: it also adds postinst and
# postrm scripts that call ldconfig whenever a shared object lies in or below
# /usr/lib, which the effect module and the frei0r module do, although
# neither is a library on the linker's path.
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${stage}/*")
list(SORT staged)
set(binaries "")
foreach(path IN LISTS staged)
  if(IS_SYMLINK "${path}")
    continue()
  endif()
  file(READ "${path}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    list(APPEND binaries "${path}")
  endif()
endforeach()
if(NOT binaries)
  message(FATAL_ERROR "deb_depends: no ELF file staged under ${stage}")
endif()

find_program(dpkg_shlibdeps dpkg-shlibdeps)
if(NOT dpkg_shlibdeps)
  message(FATAL_ERROR "dpkg-shlibdeps is missing (package dpkg-dev): the Debian package's Depends cannot be found")
endif()
# dpkg-shlibdeps wants a debian/control beside it; an empty one in a folder
# of its own keeps it out of the package.
set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${dpkg_shlibdeps} -O ${binaries}
  WORKING_DIRECTORY "${work}"
  RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE complaints)
file(REMOVE_RECURSE "${work}")
if(NOT status EQUAL 0 OR NOT found MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "deb_depends: dpkg-shlibdeps failed (${status}): ${complaints}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
# What no ELF file names: the interpreter and NumPy of the Python module.
if(CPACK_GLIMMERFLIGHT_EXTRA_DEPENDS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${CPACK_GLIMMERFLIGHT_EXTRA_DEPENDS}")
endif()
string(REPLACE "${stage}/" "" shown "${binaries}")
message(STATUS "Depends of ${shown}: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
