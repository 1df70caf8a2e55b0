# Speed: the frame fingerprints that guard the optimised renderer.
add_executable(speed_tests speed_frame_hash_test.cpp)
target_link_libraries(speed_tests PRIVATE fake_host GTest::gtest GTest::gtest_main)
gtest_discover_tests(speed_tests DISCOVERY_TIMEOUT 60)

# The command-line host's render pipeline and its callbacks.
if(TARGET glimmerflight_cli AND NOT WIN32)
  add_executable(speed_cli_tests speed_cli_test.cpp cli_test_util.cpp)
  target_link_libraries(speed_cli_tests PRIVATE glimmerflight_cli GTest::gtest GTest::gtest_main)
  add_dependencies(speed_cli_tests glimmer_probe glimmerflight)
  target_compile_definitions(speed_cli_tests PRIVATE
    GLIMMERFLIGHT_PROBE_PATH="$<TARGET_FILE:glimmer_probe>"
    GLIMMERFLIGHT_EXE_PATH="$<TARGET_FILE:glimmerflight>")
  if(TARGET glimmerflight_effect)
    add_dependencies(speed_cli_tests glimmerflight_effect)
    target_compile_definitions(speed_cli_tests PRIVATE GLIMMERFLIGHT_EFFECT_PATH="$<TARGET_FILE:glimmerflight_effect>")
  endif()
  gtest_discover_tests(speed_cli_tests DISCOVERY_TIMEOUT 60)
endif()

# The PNG writer of our own, checked with zlib, libpng and pngcheck.
if(TARGET glimmer_imageio AND NOT WIN32)
  find_package(ZLIB REQUIRED)
  add_executable(speed_png_writer_tests speed_png_writer_test.cpp)
  target_link_libraries(speed_png_writer_tests PRIVATE glimmer_imageio fake_host ZLIB::ZLIB GTest::gtest GTest::gtest_main)
  gtest_discover_tests(speed_png_writer_tests DISCOVERY_TIMEOUT 60)
endif()
