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
if(TARGET glimmerflight_cli)
  string(REPLACE "\\" "\\\\" module_from_program_c "${module_from_program}")
  target_compile_definitions(glimmerflight_cli PRIVATE
    GLIMMERFLIGHT_INSTALLED_MODULE_DIR="${module_from_program_c}")
endif()

if(NOT WIN32 AND TARGET glimmerflight AND TARGET glimmerflight_effect)
  install(TARGETS glimmerflight RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The frei0r filter in the folder where ffmpeg, MLT and GStreamer find
  # Debian's frei0r modules (multiarch or not, they look in lib/frei0r-1).
  if(TARGET glimmerflight_frei0r)
    install(TARGETS glimmerflight_frei0r LIBRARY DESTINATION lib/frei0r-1)
  endif()
  install(TARGETS glimmerflight_effect LIBRARY DESTINATION ${GLIMMERFLIGHT_INSTALL_MODULEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/glimmerflight)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME glimmerflight)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR ${GLIMMERFLIGHT_PUBLISHER})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "star field image effect and its command-line renderer")
  set(CPACK_PACKAGE_DESCRIPTION "Glimmerflight turns the pixels of a picture into a field of stars \
flying towards the viewer. The package holds the effect module and glimmerflight, which renders \
PNG frames or videos with it.")
  set(CPACK_PACKAGE_CONTACT "${GLIMMERFLIGHT_PUBLISHER}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GLIMMERFLIGHT_PUBLISHER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The run-time libraries (libpng, the C++ runtime) as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Videos need the encoder, which the program looks for on the PATH.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS ffmpeg)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  include(CPack)
endif()

if(WIN32 AND TARGET glimmerflight AND TARGET glimmerflight_effect)
  find_program(GLIMMERFLIGHT_MAKENSIS NAMES makensis DOC "NSIS compiler, for the Windows installer")
  set(installer ${PROJECT_BINARY_DIR}/${GLIMMERFLIGHT_DISPLAY_NAME}-${PROJECT_VERSION}-win64-setup.exe)
  if(GLIMMERFLIGHT_MAKENSIS)
    set(nsis_script ${CMAKE_CURRENT_LIST_DIR}/glimmerflight.nsi)
    add_custom_command(OUTPUT ${installer}
      COMMAND ${GLIMMERFLIGHT_MAKENSIS} -V2 -NOCD
              -DPRODUCT_NAME=${GLIMMERFLIGHT_DISPLAY_NAME}
              -DPRODUCT_VERSION=${PROJECT_VERSION}
              "-DPRODUCT_PUBLISHER=${GLIMMERFLIGHT_PUBLISHER}"
              -DMODULE_FILE=$<TARGET_FILE:glimmerflight_effect>
              -DPROGRAM_FILE=$<TARGET_FILE:glimmerflight>
              -DREADME_FILE=${PROJECT_SOURCE_DIR}/README.md
              -DOUTPUT_FILE=${installer}
              ${nsis_script}
      DEPENDS ${nsis_script} glimmerflight glimmerflight_effect ${PROJECT_SOURCE_DIR}/README.md
      COMMENT "Building the Windows installer"
      VERBATIM)
    add_custom_target(glimmerflight_installer ALL DEPENDS ${installer})
  else()
    message(STATUS "makensis not found (package nsis): no Windows installer")
  endif()
endif()
