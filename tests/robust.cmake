# Robustness: hostile host records, bad files and faults, and the fuzz targets'
# committed corpora replayed as plain tests.
add_executable(robust_tests
  robust_render_test.cpp
)
target_link_libraries(robust_tests PRIVATE glimmer_shell fake_host GTest::gtest GTest::gtest_main)
gtest_discover_tests(robust_tests DISCOVERY_TIMEOUT 60)

# Every fuzz target's committed corpus, replayed once.
foreach(target effect_fuzzer png_fuzzer cli_fuzzer pipl_fuzzer)
  if(TARGET ${target}_replay)
    add_test(NAME ${target}_corpus COMMAND ${target}_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/${target})
  endif()
endforeach()

# The command-line host against bad files and faults, run as a user runs it.
if(TARGET glimmerflight_cli AND TARGET glimmerflight AND TARGET glimmerflight_effect AND NOT WIN32)
  add_executable(robust_cli_tests robust_cli_test.cpp robust_long_run_test.cpp robust_hostile_test.cpp
    robust_host_parts_test.cpp cli_test_util.cpp)
  target_link_libraries(robust_cli_tests PRIVATE glimmerflight_cli GTest::gtest GTest::gtest_main)
  add_dependencies(robust_cli_tests glimmerflight glimmerflight_effect glimmer_probe)
  target_compile_definitions(robust_cli_tests PRIVATE
    GLIMMERFLIGHT_PROBE_PATH="$<TARGET_FILE:glimmer_probe>"
    GLIMMERFLIGHT_EXE_PATH="$<TARGET_FILE:glimmerflight>"
    GLIMMERFLIGHT_EFFECT_PATH="$<TARGET_FILE:glimmerflight_effect>")
  gtest_discover_tests(robust_cli_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180)

  # Whole runs on an 8192 x 8192 16-bit input, a few GiB each: one at a time.
  add_executable(robust_memory_tests robust_memory_test.cpp cli_test_util.cpp)
  target_link_libraries(robust_memory_tests PRIVATE glimmerflight_cli GTest::gtest GTest::gtest_main)
  add_dependencies(robust_memory_tests glimmerflight glimmerflight_effect)
  target_compile_definitions(robust_memory_tests PRIVATE
    GLIMMERFLIGHT_PROBE_PATH=""
    GLIMMERFLIGHT_EXE_PATH="$<TARGET_FILE:glimmerflight>"
    GLIMMERFLIGHT_EFFECT_PATH="$<TARGET_FILE:glimmerflight_effect>")
  if(SANITIZE)
    target_compile_definitions(robust_memory_tests PRIVATE GLIMMERFLIGHT_SANITIZED=1)
  endif()
  gtest_discover_tests(robust_memory_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS "slow;memory" RESOURCE_LOCK memory_heavy)
endif()
