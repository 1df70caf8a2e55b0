# The frei0r module: its mapping and time logic, the module driven by a host
# of ours, and the stock programs that load it.
if(TARGET glimmer_frei0r_core)
  add_executable(frei0r_tests frei0r_control_map_test.cpp frei0r_frame_clock_test.cpp)
  target_link_libraries(frei0r_tests PRIVATE glimmer_frei0r_core glimmer_shell glimmerflight_cli fake_host
                        GTest::gtest GTest::gtest_main)
  gtest_discover_tests(frei0r_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS frei0r)
endif()

# The built module, loaded and driven as a frei0r host does.
if(TARGET glimmerflight_frei0r)
  find_package(Threads REQUIRED)
  add_executable(frei0r_module_tests frei0r_module_test.cpp)
  target_include_directories(frei0r_module_tests PRIVATE ${FREI0R_INCLUDE_DIR})
  target_link_libraries(frei0r_module_tests PRIVATE GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_definitions(frei0r_module_tests PRIVATE
    GLIMMERFLIGHT_FREI0R_PATH="$<TARGET_FILE:glimmerflight_frei0r>")
  add_dependencies(frei0r_module_tests glimmerflight_frei0r)
  gtest_discover_tests(frei0r_module_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS frei0r)
  if(CMAKE_NM)
    add_test(NAME frei0r_module_exports_only_the_frei0r_api
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:glimmerflight_frei0r>
              -P ${CMAKE_CURRENT_SOURCE_DIR}/frei0r_exports.cmake)
    set_tests_properties(frei0r_module_exports_only_the_frei0r_api PROPERTIES LABELS frei0r)
  endif()
endif()

# The stock programs with the built module, against the command-line host.
# A sanitizer build's module cannot be loaded into programs built without it.
if(TARGET glimmerflight_frei0r AND TARGET glimmerflight AND NOT SANITIZE)
  set(frei0r_host_cases
    ffmpeg-constant-24 ffmpeg-constant-25 ffmpeg-constant-30000_1001
    ffmpeg-sendcmd-24 ffmpeg-sendcmd-25 ffmpeg-sendcmd-30000_1001
    ffmpeg-controls-24 ffmpeg-controls-25 ffmpeg-controls-30000_1001
    ffmpeg-bad-values
    melt-sequential melt-odd-keyframes melt-parallel melt-bad-values
    gst-constant gst-controls gst-bad-values)
  foreach(case IN LISTS frei0r_host_cases)
    add_test(NAME frei0r_host_${case}
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/frei0r_hosts_test.sh $<TARGET_FILE_DIR:glimmerflight_frei0r>
              $<TARGET_FILE:glimmerflight> ${PROJECT_SOURCE_DIR}/assets/sample.png ${case})
    set_tests_properties(frei0r_host_${case} PROPERTIES LABELS "frei0r;external" SKIP_RETURN_CODE 77 TIMEOUT 120)
  endforeach()
endif()

# Without the frei0r header there is no module, which the suite says.
if(NOT WIN32 AND NOT TARGET glimmerflight_frei0r)
  add_test(NAME frei0r_module_not_built
    COMMAND sh -c "echo 'frei0r.h was not found (Debian package frei0r-plugins-dev): no frei0r module, its tests are skipped'; exit 77")
  set_tests_properties(frei0r_module_not_built PROPERTIES LABELS frei0r SKIP_RETURN_CODE 77)
elseif(SANITIZE AND TARGET glimmerflight_frei0r)
  add_test(NAME frei0r_hosts_not_with_sanitizers
    COMMAND sh -c "echo 'a sanitizer build of the module cannot load into ffmpeg, melt or gst-launch-1.0: their tests run in the plain build'; exit 77")
  set_tests_properties(frei0r_hosts_not_with_sanitizers PROPERTIES LABELS "frei0r;external" SKIP_RETURN_CODE 77)
endif()
