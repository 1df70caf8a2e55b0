# Speed: the frame fingerprints that guard the optimised renderer.
add_executable(speed_tests speed_frame_hash_test.cpp)
target_link_libraries(speed_tests PRIVATE fake_host GTest::gtest GTest::gtest_main)
gtest_discover_tests(speed_tests DISCOVERY_TIMEOUT 60)
