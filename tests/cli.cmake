# The command-line host's tests: options and keyframes, the host callbacks,
# the protocol seen by a probe module, and whole runs with the real module.
add_library(glimmer_probe MODULE probe/probe_effect.cpp)
target_include_directories(glimmer_probe PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(glimmer_probe PROPERTIES PREFIX "" OUTPUT_NAME GlimmerProbe)

add_executable(cli_tests
  cli_test_util.cpp
  effect_controls.cpp
  cli_options_test.cpp
  cli_kit_controls_test.cpp
  cli_inspect_test.cpp
  cli_option_table_test.cpp
  cli_png_test.cpp
  cli_probe_test.cpp
  cli_end_to_end_test.cpp
)
target_link_libraries(cli_tests PRIVATE glimmerflight_cli glimmer_shell GTest::gtest GTest::gtest_main)
add_dependencies(cli_tests glimmer_probe glimmerflight)
add_dependencies(cli_tests glimmer_pipl_bin)
target_compile_definitions(cli_tests PRIVATE
  GLIMMERFLIGHT_PIPL_BIN="${GLIMMERFLIGHT_PIPL_BIN}"
  GLIMMERFLIGHT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  GLIMMERFLIGHT_VERSION="${PROJECT_VERSION}"
  GLIMMERFLIGHT_PROBE_PATH="$<TARGET_FILE:glimmer_probe>"
  GLIMMERFLIGHT_EXE_PATH="$<TARGET_FILE:glimmerflight>")
if(TARGET glimmerflight_effect)
  add_dependencies(cli_tests glimmerflight_effect)
  target_compile_definitions(cli_tests PRIVATE GLIMMERFLIGHT_EFFECT_PATH="$<TARGET_FILE:glimmerflight_effect>")
endif()
gtest_discover_tests(cli_tests DISCOVERY_TIMEOUT 60)
