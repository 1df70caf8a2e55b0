# Robustness: hostile host records, bad files and faults, and the fuzz targets'
# committed corpora replayed as plain tests.
add_executable(robust_tests
  robust_render_test.cpp
)
target_link_libraries(robust_tests PRIVATE fake_host GTest::gtest GTest::gtest_main)
gtest_discover_tests(robust_tests DISCOVERY_TIMEOUT 60)
