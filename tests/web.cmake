# The playground page: the same page host natively and as WebAssembly, and
# the site in headless Chromium against the command line. The site comes from
# scripts/build-web.sh, in the folder named by GLIMMERFLIGHT_WEB_BUILD_DIR;
# without it, node, chromium or puppeteer-core the tests report themselves
# skipped, with the reason.
set(GLIMMERFLIGHT_WEB_BUILD_DIR "${PROJECT_SOURCE_DIR}/build-web" CACHE PATH
  "Folder of the web build (scripts/build-web.sh), whose site the web tests check")
if(NOT WIN32 AND TARGET web_scene_runner)
  add_test(NAME web_scenes_native_vs_wasm
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/web_scenes_test.sh $<TARGET_FILE:web_scene_runner>
            ${GLIMMERFLIGHT_WEB_BUILD_DIR}/web_scene_runner.js)
  set_tests_properties(web_scenes_native_vs_wasm PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS "web;external")
endif()

# The page in headless Chromium against the command line (puppeteer-core
# from build-web/npm, chromium from the PATH or GLIMMERFLIGHT_CHROMIUM).
if(NOT WIN32 AND TARGET glimmerflight AND TARGET glimmerflight_effect)
  find_program(GLIMMERFLIGHT_NODE node)
  if(GLIMMERFLIGHT_NODE)
    add_test(NAME web_page_in_chromium
      COMMAND ${GLIMMERFLIGHT_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web_page_test.js ${GLIMMERFLIGHT_WEB_BUILD_DIR}/site
              ${GLIMMERFLIGHT_WEB_BUILD_DIR}/npm $<TARGET_FILE:glimmerflight> ${PROJECT_SOURCE_DIR}/assets/sample.png)
    set_tests_properties(web_page_in_chromium PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS "web;external;slow")
  else()
    add_test(NAME web_page_in_chromium COMMAND sh -c "echo 'skipped: node not found'; exit 77")
    set_tests_properties(web_page_in_chromium PROPERTIES SKIP_RETURN_CODE 77 LABELS "web;external;slow")
  endif()
endif()

if(TARGET glimmer_web_host)
  add_executable(web_host_tests web_host_test.cpp)
  target_link_libraries(web_host_tests PRIVATE glimmer_web_host GTest::gtest GTest::gtest_main)
  gtest_discover_tests(web_host_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS web)
endif()

# The page's PNG decoder and encoder against libpng, under node.
if(NOT WIN32 AND TARGET glimmer_web_host AND TARGET glimmerflight_cli)
  add_executable(web_png_fixtures web_png_fixtures.cpp cli_test_util.cpp)
  target_link_libraries(web_png_fixtures PRIVATE glimmer_web_host glimmerflight_cli)
  # The shared test helpers name the programs; this tool runs none of them.
  target_compile_definitions(web_png_fixtures PRIVATE
    GLIMMERFLIGHT_PROBE_PATH="$<TARGET_FILE:glimmer_probe>" GLIMMERFLIGHT_EXE_PATH="$<TARGET_FILE:glimmerflight>")
  if(GLIMMERFLIGHT_NODE)
    add_test(NAME web_png_decoder
      COMMAND ${GLIMMERFLIGHT_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web_png_test.js $<TARGET_FILE:web_png_fixtures>
              ${PROJECT_SOURCE_DIR}/web/png.js)
    set_tests_properties(web_png_decoder PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60 LABELS "web")
  endif()
endif()

# The page's control values against the command line's reading of them.
if(NOT WIN32 AND TARGET web_scene_runner AND TARGET glimmerflight_cli)
  add_executable(web_cli_values web_cli_values.cpp)
  target_link_libraries(web_cli_values PRIVATE glimmerflight_cli glimmer_shell)
  if(GLIMMERFLIGHT_NODE)
    add_test(NAME web_control_values
      COMMAND ${GLIMMERFLIGHT_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web_controls_test.js $<TARGET_FILE:web_scene_runner>
              $<TARGET_FILE:web_cli_values> ${PROJECT_SOURCE_DIR}/web/controls.js)
    set_tests_properties(web_control_values PROPERTIES TIMEOUT 60 LABELS "web")
  endif()
endif()
