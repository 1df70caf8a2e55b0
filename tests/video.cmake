# Clips as input: ffprobe's output read, the decoder's arguments, and frames
# decoded from clips made by ffmpeg's test sources (skipped without ffmpeg).
if(NOT WIN32 AND TARGET glimmer_video)
  add_executable(video_tests video_clip_test.cpp cli_test_util.cpp)
  target_link_libraries(video_tests PRIVATE glimmerflight_cli glimmer_video GTest::gtest GTest::gtest_main)
  target_compile_definitions(video_tests PRIVATE GLIMMERFLIGHT_PROBE_PATH="" GLIMMERFLIGHT_EXE_PATH="")
  gtest_discover_tests(video_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS external TIMEOUT 120)
endif()
