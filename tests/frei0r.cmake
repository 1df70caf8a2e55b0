# The frei0r module: its mapping and time logic, the module driven by a host
# of ours, and the stock programs that load it.
if(TARGET glimmer_frei0r_core)
  add_executable(frei0r_tests frei0r_control_map_test.cpp frei0r_frame_clock_test.cpp)
  target_link_libraries(frei0r_tests PRIVATE glimmer_frei0r_core glimmer_shell glimmerflight_cli fake_host
                        GTest::gtest GTest::gtest_main)
  gtest_discover_tests(frei0r_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS frei0r)
endif()
