# The video editors' descriptions of the frei0r filter, each where its editor
# looks for the descriptions of the filters it ships. They are plain data
# files: nothing runs when an editor is absent.
if(GLIMMERFLIGHT_EDITOR_FILES)
  set(editors ${PROJECT_BINARY_DIR}/editors)
  # Kdenlive reads every effect file in the effects folders of its data folders.
  install(FILES ${editors}/kdenlive/frei0r_glimmerflight.xml
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/kdenlive/effects)
  # Shotcut lists a filter for each folder of its filters folder.
  install(DIRECTORY ${editors}/shotcut/glimmerflight
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/shotcut/qml/filters)
  # Flowblade reads one file of its own, which no other package may change:
  # the entry is shipped for a user to add to it (docs/editors.md).
  install(FILES ${editors}/flowblade/glimmerflight_filter.xml
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/glimmerflight/flowblade)
endif()
