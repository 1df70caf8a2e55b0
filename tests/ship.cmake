# Shipping: the Debian package, video output through ffmpeg, the Windows
# installer under wine. Each test reports itself skipped, with the reason,
# when the tool it needs is missing.
if(NOT WIN32 AND TARGET glimmerflight AND TARGET glimmerflight_effect AND TARGET make_sample_image)
  add_test(NAME ship_deb
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/ship_deb_test.sh ${CMAKE_CPACK_COMMAND}
            ${PROJECT_BINARY_DIR}/CPackConfig.cmake $<TARGET_FILE:make_sample_image> $<TARGET_FILE:glimmerflight>)
  set_tests_properties(ship_deb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
