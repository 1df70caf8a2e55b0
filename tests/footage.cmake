# Whole renders with footage: input kinds, sequences against stills, every
# output ending read back by iinfo, ffprobe and pngcheck, a clip's sound,
# video colour and pixel aspect (each skipped, with the reason, without its tool).
if(NOT WIN32 AND TARGET glimmerflight_cli)
  add_executable(footage_tests footage_test.cpp cli_test_util.cpp)
  target_link_libraries(footage_tests PRIVATE glimmerflight_cli GTest::gtest GTest::gtest_main)
  target_link_libraries(footage_tests PRIVATE PkgConfig::TestOpenImageIO)
  add_dependencies(footage_tests glimmer_probe glimmerflight)
  target_compile_definitions(footage_tests PRIVATE
    GLIMMERFLIGHT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    GLIMMERFLIGHT_PROBE_PATH="$<TARGET_FILE:glimmer_probe>"
    GLIMMERFLIGHT_EXE_PATH="$<TARGET_FILE:glimmerflight>")
  if(TARGET glimmerflight_effect)
    add_dependencies(footage_tests glimmerflight_effect)
    target_compile_definitions(footage_tests PRIVATE GLIMMERFLIGHT_EFFECT_PATH="$<TARGET_FILE:glimmerflight_effect>")
  endif()
  gtest_discover_tests(footage_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS external TIMEOUT 180)
endif()
