# The manual page and completion writers, on a made-up program; the
# generated files of glimmerflight itself are checked by the package tests.
if(TARGET glimmer_manual)
  add_executable(manual_tests manual_test.cpp)
  target_link_libraries(manual_tests PRIVATE glimmer_manual GTest::gtest GTest::gtest_main)
  gtest_discover_tests(manual_tests DISCOVERY_TIMEOUT 60)
endif()
