# Still formats in and out, and image sequences; the written files are read
# back with OpenImageIO's tools and pngcheck (skipped without them).
if(NOT WIN32 AND TARGET glimmer_imageio)
  add_executable(imageio_tests imageio_test.cpp cli_test_util.cpp)
  # The tests make their inputs with OpenImageIO itself.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TestOpenImageIO REQUIRED IMPORTED_TARGET OpenImageIO)
  target_link_libraries(imageio_tests PRIVATE glimmerflight_cli glimmer_imageio PkgConfig::TestOpenImageIO
    GTest::gtest GTest::gtest_main)
  target_compile_definitions(imageio_tests PRIVATE
    GLIMMERFLIGHT_PROBE_PATH="" GLIMMERFLIGHT_EXE_PATH="")
  gtest_discover_tests(imageio_tests DISCOVERY_TIMEOUT 60)
endif()
