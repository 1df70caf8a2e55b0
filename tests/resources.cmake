# Tests of the registration resource and of the Windows build (tests/win_*).
if(TARGET glimmer_pipl_writer)
  add_executable(win_pipl_tests win_pipl_test.cpp ${PROJECT_SOURCE_DIR}/cli/pipl.cpp ${PROJECT_SOURCE_DIR}/cli/pipl_pe.cpp)
  target_link_libraries(win_pipl_tests PRIVATE glimmer_pipl_writer GTest::gtest GTest::gtest_main)
  target_compile_definitions(win_pipl_tests PRIVATE GLIMMERFLIGHT_PIPL_BIN="${GLIMMERFLIGHT_PIPL_BIN}")
  add_dependencies(win_pipl_tests glimmer_pipl)
  gtest_discover_tests(win_pipl_tests DISCOVERY_TIMEOUT 60)
endif()
