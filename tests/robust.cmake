# Robustness: hostile host records, bad files and faults, and the fuzz targets'
# committed corpora replayed as plain tests.
add_executable(robust_tests
  robust_render_test.cpp
)
target_link_libraries(robust_tests PRIVATE fake_host GTest::gtest GTest::gtest_main)
gtest_discover_tests(robust_tests DISCOVERY_TIMEOUT 60)

# Every fuzz target's committed corpus, replayed once.
foreach(target effect_fuzzer png_fuzzer cli_fuzzer)
  if(TARGET ${target}_replay)
    add_test(NAME ${target}_corpus COMMAND ${target}_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/${target})
  endif()
endforeach()
