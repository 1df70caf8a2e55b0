# Where an installed Glimmerflight puts its files, the Debian package (CPack)
# and the Windows installer (NSIS, made by the Windows build).
include(GNUInstallDirs)

# Name, version and publisher are those the effect itself reports; the
# project's version must say the same.
set(identity_header ${PROJECT_SOURCE_DIR}/shell/effect_identity.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${identity_header})
file(READ ${identity_header} identity)
foreach(field Major Minor Fix)
  if(NOT identity MATCHES "kVersion${field} = ([0-9]+);")
    message(FATAL_ERROR "${identity_header}: no kVersion${field}")
  endif()
  set(identity_${field} ${CMAKE_MATCH_1})
endforeach()
if(NOT identity MATCHES "kEffectName\\[\\] = \"([^\"]+)\";")
  message(FATAL_ERROR "${identity_header}: no kEffectName")
endif()
set(GLIMMERFLIGHT_DISPLAY_NAME ${CMAKE_MATCH_1})
if(NOT identity MATCHES "kEffectVendor\\[\\] = \"([^\"]+)\";")
  message(FATAL_ERROR "${identity_header}: no kEffectVendor")
endif()
set(GLIMMERFLIGHT_PUBLISHER ${CMAKE_MATCH_1})
if(NOT "${identity_Major}.${identity_Minor}.${identity_Fix}" STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "project version ${PROJECT_VERSION} differs from the effect's "
                      "${identity_Major}.${identity_Minor}.${identity_Fix} (${identity_header})")
endif()

if(WIN32)
  # The installer's layout: the plug-in in the folder that the host family
  # scans, the program and README in our own folder, both under Program Files.
  set(module_from_program "..\\..\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\Vantorel\\")
else()
  # A private folder of the package, the same whatever the prefix (no
  # multiarch folder: nothing but this program loads the module).
  set(GLIMMERFLIGHT_INSTALL_MODULEDIR lib/glimmerflight)
  file(RELATIVE_PATH module_from_program ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_PREFIX}/${GLIMMERFLIGHT_INSTALL_MODULEDIR})
  string(APPEND module_from_program /)
endif()
# The installed program finds its module from its own folder, so an unpacked
# or relocated installation works without any environment variable. The
# folder is given with its trailing separator.
string(REPLACE "\\" "\\\\" module_from_program_c "${module_from_program}")
if(TARGET glimmer_pipeline)
  target_compile_definitions(glimmer_pipeline PRIVATE
    GLIMMERFLIGHT_INSTALLED_MODULE_DIR="${module_from_program_c}")
endif()
# The still-format module lives in the same folder as the effect module.
if(TARGET glimmerflight_stills)
  target_compile_definitions(glimmer_imageio PRIVATE
    GLIMMERFLIGHT_INSTALLED_MODULE_DIR="${module_from_program_c}")
endif()

# Who answers for the packages: the publisher, with an address to write to.
set(GLIMMERFLIGHT_CONTACT "${GLIMMERFLIGHT_PUBLISHER} <packages@vantorel.example>")

# The licence, the same text for every package: LICENSE at the top of the tree.
set(license_file ${PROJECT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${license_file})
file(READ ${license_file} license_text)
if(NOT license_text MATCHES "Copyright \\(C\\) ([0-9, -]+) ([^.\n]+)")
  message(FATAL_ERROR "${license_file}: no 'Copyright (C) YEARS HOLDER' line")
endif()
set(GLIMMERFLIGHT_COPYRIGHT_YEARS ${CMAKE_MATCH_1})
set(GLIMMERFLIGHT_COPYRIGHT_HOLDER ${CMAKE_MATCH_2})
if(NOT GLIMMERFLIGHT_COPYRIGHT_HOLDER STREQUAL GLIMMERFLIGHT_PUBLISHER)
  message(FATAL_ERROR "${license_file} names ${GLIMMERFLIGHT_COPYRIGHT_HOLDER}, the effect's publisher is "
                      "${GLIMMERFLIGHT_PUBLISHER} (${identity_header})")
endif()

# The release history, kept by hand in Debian's changelog format: its newest
# entry is the version being built, and its date is the release date that
# the manual page shows.
set(changelog_file ${CMAKE_CURRENT_LIST_DIR}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog_file})
file(STRINGS ${changelog_file} changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^glimmerflight \\(([^)]+)\\) ")
  message(FATAL_ERROR "${changelog_file}: the first line is not 'glimmerflight (VERSION) ...'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${changelog_file}: the newest entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
file(STRINGS ${changelog_file} changelog_trailers REGEX "^ -- ")
list(GET changelog_trailers 0 changelog_trailer)
if(NOT changelog_trailer MATCHES "^ -- [^<]+ <[^>]+>  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "${changelog_file}: the newest entry has no ' -- NAME <ADDRESS>  DATE' line")
endif()
set(release_day ${CMAKE_MATCH_1})
set(release_year ${CMAKE_MATCH_3})
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND month_names ${CMAKE_MATCH_2} release_month)
if(release_month LESS 0)
  message(FATAL_ERROR "${changelog_file}: no month '${CMAKE_MATCH_2}' in the newest entry's date")
endif()
math(EXPR release_month "${release_month} + 1" OUTPUT_FORMAT DECIMAL)
string(LENGTH "${release_day}" day_digits)
if(day_digits EQUAL 1)
  set(release_day 0${release_day})
endif()
if(release_month LESS 10)
  set(release_month 0${release_month})
endif()
set(GLIMMERFLIGHT_RELEASE_DATE ${release_year}-${release_month}-${release_day})

if(NOT WIN32 AND TARGET glimmerflight AND TARGET glimmerflight_effect)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/glimmerflight)
  set(generated ${PROJECT_BINARY_DIR}/packaging)
  file(MAKE_DIRECTORY ${generated})

  # The licence in Debian's machine-readable copyright format: each line of
  # the text indented by one space, an empty line written as " .".
  string(REGEX REPLACE "\n+$" "" license_body "${license_text}")
  string(REPLACE "\n" ";" license_lines "${license_body}")
  set(copyright_text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
  string(APPEND copyright_text "Upstream-Name: ${GLIMMERFLIGHT_DISPLAY_NAME}\n")
  string(APPEND copyright_text "Upstream-Contact: ${GLIMMERFLIGHT_CONTACT}\n\n")
  string(APPEND copyright_text "Files: *\n")
  string(APPEND copyright_text "Copyright: ${GLIMMERFLIGHT_COPYRIGHT_YEARS} ${GLIMMERFLIGHT_COPYRIGHT_HOLDER}\n")
  string(APPEND copyright_text "License: ${GLIMMERFLIGHT_DISPLAY_NAME}\n")
  foreach(line IN LISTS license_lines)
    if(line STREQUAL "")
      string(APPEND copyright_text " .\n")
    else()
      string(APPEND copyright_text " ${line}\n")
    endif()
  endforeach()
  # Written only when it changes, so that a new configure does not reinstall it.
  set(old_copyright "")
  if(EXISTS ${generated}/copyright)
    file(READ ${generated}/copyright old_copyright)
  endif()
  if(NOT old_copyright STREQUAL copyright_text)
    file(WRITE ${generated}/copyright "${copyright_text}")
  endif()

  # The changelog, compressed as Debian wants it.
  add_custom_command(OUTPUT ${generated}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DIN=${changelog_file} -DOUT=${generated}/changelog.gz
            -P ${CMAKE_CURRENT_LIST_DIR}/gzip_file.cmake
    DEPENDS ${changelog_file} ${CMAKE_CURRENT_LIST_DIR}/gzip_file.cmake
    COMMENT "Compressing the changelog"
    VERBATIM)
  set(package_docs ${generated}/changelog.gz)

  # The manual page and the bash completion, written from the program's option
  # table by manual/glimmerflight_manual; the paths it names are those of the
  # package.
  # The package's description: the same paragraphs as the manual page's
  # DESCRIPTION, written at build time by the manual's program; CPack reads
  # it when it makes the package, after the build. Until the first build it
  # holds the one-line summary, which CPack's configuration wants to exist.
  set(package_description ${generated}/description.txt)
  set(package_summary "star field image effect and its command-line renderer")
  if(NOT EXISTS ${package_description})
    file(WRITE ${package_description} "${package_summary}\n")
  endif()
  if(TARGET glimmerflight_manual)
    set(package_prefix /usr)
    set(manual_page ${generated}/glimmerflight.1)
    set(GLIMMERFLIGHT_COMPLETION ${generated}/glimmerflight.bash-completion)
    set(GLIMMERFLIGHT_MANUAL_PAGE ${manual_page}.gz)
    add_custom_command(OUTPUT ${manual_page} ${GLIMMERFLIGHT_COMPLETION} ${package_description}
      COMMAND glimmerflight_manual $<TARGET_FILE:glimmerflight_effect> ${PROJECT_VERSION} ${GLIMMERFLIGHT_RELEASE_DATE}
              ${package_prefix}/${GLIMMERFLIGHT_INSTALL_MODULEDIR}/$<TARGET_FILE_NAME:glimmerflight_effect>
              $<IF:$<TARGET_EXISTS:glimmerflight_frei0r>,${package_prefix}/lib/frei0r-1/glimmerflight.so,->
              ${manual_page} ${GLIMMERFLIGHT_COMPLETION} ${package_description}
      DEPENDS glimmerflight_manual glimmerflight_effect
      COMMENT "Writing the manual page and the bash completion from the option table"
      VERBATIM)
    add_custom_command(OUTPUT ${GLIMMERFLIGHT_MANUAL_PAGE}
      COMMAND ${CMAKE_COMMAND} -DIN=${manual_page} -DOUT=${GLIMMERFLIGHT_MANUAL_PAGE}
              -P ${CMAKE_CURRENT_LIST_DIR}/gzip_file.cmake
      DEPENDS ${manual_page} ${CMAKE_CURRENT_LIST_DIR}/gzip_file.cmake
      COMMENT "Compressing the manual page"
      VERBATIM)
    list(APPEND package_docs ${GLIMMERFLIGHT_MANUAL_PAGE} ${GLIMMERFLIGHT_COMPLETION})
    install(FILES ${GLIMMERFLIGHT_MANUAL_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${GLIMMERFLIGHT_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
            RENAME glimmerflight)
  endif()
  add_custom_target(glimmerflight_package_docs ALL DEPENDS ${package_docs})

  install(TARGETS glimmerflight RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The frei0r filter in the folder where ffmpeg, MLT and GStreamer find
  # Debian's frei0r modules (multiarch or not, they look in lib/frei0r-1).
  if(TARGET glimmerflight_frei0r)
    install(TARGETS glimmerflight_frei0r LIBRARY DESTINATION lib/frei0r-1)
    include(${CMAKE_CURRENT_LIST_DIR}/editors.cmake)
  endif()
  install(TARGETS glimmerflight_effect LIBRARY DESTINATION ${GLIMMERFLIGHT_INSTALL_MODULEDIR})
  if(TARGET glimmerflight_stills)
    install(TARGETS glimmerflight_stills LIBRARY DESTINATION ${GLIMMERFLIGHT_INSTALL_MODULEDIR})
    install(TARGETS glimmerflight_still_decoder RUNTIME DESTINATION ${GLIMMERFLIGHT_INSTALL_MODULEDIR})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${generated}/copyright ${generated}/changelog.gz
          DESTINATION ${docdir})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME glimmerflight)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR ${GLIMMERFLIGHT_PUBLISHER})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${package_summary}")
  set(CPACK_PACKAGE_DESCRIPTION_FILE ${package_description})
  set(CPACK_PACKAGE_CONTACT "${GLIMMERFLIGHT_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GLIMMERFLIGHT_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Depends comes from dpkg-shlibdeps over every ELF file staged; see that
  # script for why CPack's own step stays off.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_depends.cmake)
  # Videos need the encoder, which the program looks for on the PATH.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS ffmpeg)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  include(CPack)
endif()

# The program's icon, drawn by packaging/make_icon.cpp at build time; the
# Windows installer shows it and gives it to the Add/Remove Programs entry.
# The drawing program runs during the build, so a cross build compiles it for
# the build machine.
set(GLIMMERFLIGHT_ICON ${PROJECT_BINARY_DIR}/packaging/glimmerflight.ico)
set(icon_source ${CMAKE_CURRENT_LIST_DIR}/make_icon.cpp)
if(CMAKE_CROSSCOMPILING)
  if(NOT GLIMMERFLIGHT_BUILD_CXX)
    find_program(GLIMMERFLIGHT_BUILD_CXX NAMES c++ g++ clang++ REQUIRED
      DOC "C++ compiler of the build machine, for build-time tools")
  endif()
  set(make_icon ${PROJECT_BINARY_DIR}/packaging/make_icon)
  add_custom_command(OUTPUT ${make_icon}
    COMMAND ${GLIMMERFLIGHT_BUILD_CXX} -std=c++17 -O1 -Wall -Wextra ${icon_source} -o ${make_icon}
    DEPENDS ${icon_source}
    COMMENT "Building the icon drawing program for the build machine"
    VERBATIM)
else()
  add_executable(make_icon ${icon_source})
  set(make_icon $<TARGET_FILE:make_icon>)
endif()
add_custom_command(OUTPUT ${GLIMMERFLIGHT_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${make_icon} ${GLIMMERFLIGHT_ICON}
  DEPENDS ${make_icon}
  COMMENT "Drawing the program's icon"
  VERBATIM)
add_custom_target(glimmerflight_icon ALL DEPENDS ${GLIMMERFLIGHT_ICON})

if(WIN32 AND TARGET glimmerflight AND TARGET glimmerflight_effect)
  find_program(GLIMMERFLIGHT_MAKENSIS NAMES makensis DOC "NSIS compiler, for the Windows installer")
  set(installer ${PROJECT_BINARY_DIR}/${GLIMMERFLIGHT_DISPLAY_NAME}-${PROJECT_VERSION}-win64-setup.exe)
  if(GLIMMERFLIGHT_MAKENSIS)
    set(nsis_script ${CMAKE_CURRENT_LIST_DIR}/glimmerflight.nsi)
    # The licence page shows plain text; Windows wants its lines ended by CR LF.
    set(windows_license ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt)
    configure_file(${license_file} ${windows_license} @ONLY NEWLINE_STYLE CRLF)
    # Any warning stops the build; the compiler's full account (pages, files,
    # registry values) is kept beside the installer for the tests.
    add_custom_command(OUTPUT ${installer}
      BYPRODUCTS ${installer}.log
      COMMAND ${CMAKE_COMMAND} -DLOG=${installer}.log -P ${CMAKE_CURRENT_LIST_DIR}/run_makensis.cmake --
              ${GLIMMERFLIGHT_MAKENSIS} -WX -V4 -NOCD
              -DPRODUCT_NAME=${GLIMMERFLIGHT_DISPLAY_NAME}
              -DPRODUCT_VERSION=${PROJECT_VERSION}
              "-DPRODUCT_PUBLISHER=${GLIMMERFLIGHT_PUBLISHER}"
              "-DPRODUCT_COPYRIGHT=Copyright (C) ${GLIMMERFLIGHT_COPYRIGHT_YEARS} ${GLIMMERFLIGHT_COPYRIGHT_HOLDER}"
              -DMODULE_FILE=$<TARGET_FILE:glimmerflight_effect>
              -DPROGRAM_FILE=$<TARGET_FILE:glimmerflight>
              -DREADME_FILE=${PROJECT_SOURCE_DIR}/README.md
              -DLICENSE_FILE=${windows_license}
              -DICON_FILE=${GLIMMERFLIGHT_ICON}
              -DOUTPUT_FILE=${installer}
              ${nsis_script}
      DEPENDS ${nsis_script} ${CMAKE_CURRENT_LIST_DIR}/run_makensis.cmake glimmerflight glimmerflight_effect
              ${PROJECT_SOURCE_DIR}/README.md
              ${windows_license} ${GLIMMERFLIGHT_ICON}
      COMMENT "Building the Windows installer"
      VERBATIM)
    add_custom_target(glimmerflight_installer ALL DEPENDS ${installer})
  else()
    message(STATUS "makensis not found (package nsis): no Windows installer")
  endif()
endif()
