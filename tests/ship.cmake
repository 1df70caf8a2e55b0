# Shipping: the Debian package, video output through ffmpeg, the Windows
# installer under wine. Each test reports itself skipped, with the reason,
# when the tool it needs is missing.
if(NOT WIN32 AND TARGET glimmerflight AND TARGET glimmerflight_effect AND TARGET make_sample_image)
  add_test(NAME ship_deb
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/ship_deb_test.sh ${CMAKE_CPACK_COMMAND}
            ${PROJECT_BINARY_DIR}/CPackConfig.cmake $<TARGET_FILE:make_sample_image> $<TARGET_FILE:glimmerflight>
            ${PROJECT_VERSION})
  set_tests_properties(ship_deb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

# Video output: options, frames on the pipe, the encoder's arguments, and runs
# with stand-in encoders and with ffmpeg (skipped without it).
if(NOT WIN32 AND TARGET glimmerflight_cli AND TARGET glimmerflight)
  add_executable(ship_video_tests ship_video_test.cpp cli_test_util.cpp)
  target_link_libraries(ship_video_tests PRIVATE glimmerflight_cli GTest::gtest GTest::gtest_main)
  add_dependencies(ship_video_tests glimmerflight glimmer_probe)
  target_compile_definitions(ship_video_tests PRIVATE
    GLIMMERFLIGHT_PROBE_PATH="$<TARGET_FILE:glimmer_probe>"
    GLIMMERFLIGHT_EXE_PATH="$<TARGET_FILE:glimmerflight>")
  if(TARGET glimmerflight_effect)
    add_dependencies(ship_video_tests glimmerflight_effect)
    target_compile_definitions(ship_video_tests PRIVATE GLIMMERFLIGHT_EFFECT_PATH="$<TARGET_FILE:glimmerflight_effect>")
  endif()
  gtest_discover_tests(ship_video_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()

# The Windows installer under wine, in a prefix of its own (the Windows build
# named by GLIMMERFLIGHT_WIN_BUILD_DIR, see tests/resources.cmake).
if(NOT WIN32 AND TARGET make_sample_image)
  find_program(GLIMMERFLIGHT_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(GLIMMERFLIGHT_WINE NAMES wine64)
  set(ship_wine "")
  if(GLIMMERFLIGHT_WINE)
    set(ship_wine ${GLIMMERFLIGHT_WINE})
  endif()
  add_test(NAME ship_installer
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/ship_installer_test.sh "${ship_wine}" "${GLIMMERFLIGHT_WIN_BUILD_DIR}"
            $<TARGET_FILE:make_sample_image> ${PROJECT_VERSION})
  # Building two wine prefixes at the same moment has failed now and then.
  set_tests_properties(ship_installer PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 RESOURCE_LOCK wine_prefix_boot)
endif()

# Video output of the Windows program under wine, in the Windows tests' shared
# prefix, with a stand-in encoder compiled by mingw-w64 at test time.
if(NOT WIN32 AND TARGET make_sample_image AND TARGET glimmerflight AND TARGET glimmerflight_effect
   AND TEST win_wine_prefix_start)
  find_program(GLIMMERFLIGHT_MINGW_CC NAMES x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-gcc)
  set(ship_mingw_cc "")
  if(GLIMMERFLIGHT_MINGW_CC)
    set(ship_mingw_cc ${GLIMMERFLIGHT_MINGW_CC})
  endif()
  add_test(NAME ship_win_video
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/ship_win_video_test.sh "${ship_wine}" "${GLIMMERFLIGHT_WIN_BUILD_DIR}"
            ${CMAKE_CURRENT_BINARY_DIR}/win-wine-prefix.txt "${ship_mingw_cc}" $<TARGET_FILE:make_sample_image>
            $<TARGET_FILE:glimmerflight> $<TARGET_FILE:glimmerflight_effect>)
  set_tests_properties(ship_win_video PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 FIXTURES_REQUIRED win_wine)
endif()
