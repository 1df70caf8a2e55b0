# Tests of the registration resource and of the Windows build (tests/win_*).
if(TARGET glimmer_pipl AND TARGET glimmer_shell AND TARGET glimmer_pipl_bin)
  add_executable(win_pipl_tests win_pipl_test.cpp)
  target_link_libraries(win_pipl_tests PRIVATE glimmer_pipl glimmer_shell GTest::gtest GTest::gtest_main)
  target_compile_definitions(win_pipl_tests PRIVATE GLIMMERFLIGHT_PIPL_BIN="${GLIMMERFLIGHT_PIPL_BIN}")
  add_dependencies(win_pipl_tests glimmer_pipl_bin)
  gtest_discover_tests(win_pipl_tests DISCOVERY_TIMEOUT 60)
endif()

# The Windows build checked from Linux: its tables and resources with the
# mingw-w64 binutils, its behaviour under wine. The Windows build itself is made
# separately (cmake/mingw-w64-x86_64.cmake) and named here; each test reports
# itself skipped, with the reason, when that build, the binutils or wine is missing.
set(GLIMMERFLIGHT_WIN_BUILD_DIR "" CACHE PATH
  "Windows cross build folder holding Glimmerflight.aex and glimmerflight.exe, for the win_* tests")
if(NOT WIN32 AND TARGET glimmerflight_cli AND TARGET glimmerflight AND TARGET glimmerflight_effect AND TARGET glimmer_probe
   AND TARGET glimmer_pipl_bin)
  find_program(GLIMMERFLIGHT_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(GLIMMERFLIGHT_WINE NAMES wine64)
  find_program(GLIMMERFLIGHT_MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump)
  find_program(GLIMMERFLIGHT_MINGW_WINDRES NAMES x86_64-w64-mingw32-windres)
  set(win_tools)
  foreach(tool GLIMMERFLIGHT_WINE GLIMMERFLIGHT_MINGW_OBJDUMP GLIMMERFLIGHT_MINGW_WINDRES)
    if(${tool})
      list(APPEND win_tools ${tool}="${${tool}}")
    else()
      list(APPEND win_tools ${tool}="")
    endif()
  endforeach()
  set(win_prefix_file ${CMAKE_CURRENT_BINARY_DIR}/win-wine-prefix.txt)
  set(win_wine "")
  if(GLIMMERFLIGHT_WINE)
    set(win_wine ${GLIMMERFLIGHT_WINE})
  endif()

  add_executable(win_wine_tests win_wine_test.cpp cli_test_util.cpp)
  target_link_libraries(win_wine_tests PRIVATE glimmerflight_cli GTest::gtest GTest::gtest_main)
  # The Linux side of each comparison runs build/glimmerflight with the module beside it.
  add_dependencies(win_wine_tests glimmerflight glimmerflight_effect glimmer_probe glimmer_pipl_bin)
  target_compile_definitions(win_wine_tests PRIVATE
    ${win_tools}
    GLIMMERFLIGHT_WIN_BUILD_DIR="${GLIMMERFLIGHT_WIN_BUILD_DIR}"
    GLIMMERFLIGHT_WINE_PREFIX_FILE="${win_prefix_file}"
    GLIMMERFLIGHT_PIPL_BIN="${GLIMMERFLIGHT_PIPL_BIN}"
    GLIMMERFLIGHT_PROBE_PATH="$<TARGET_FILE:glimmer_probe>"
    GLIMMERFLIGHT_EXE_PATH="$<TARGET_FILE:glimmerflight>")
  gtest_discover_tests(win_wine_tests DISCOVERY_TIMEOUT 60
    PROPERTIES FIXTURES_REQUIRED win_wine TIMEOUT 120)

  # One prefix for the whole run: its first start takes seconds.
  add_test(NAME win_wine_prefix_start
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win_wine_prefix.sh start ${win_prefix_file} "${win_wine}"
            "${GLIMMERFLIGHT_WIN_BUILD_DIR}")
  add_test(NAME win_wine_prefix_stop
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win_wine_prefix.sh stop ${win_prefix_file} "${win_wine}"
            "${GLIMMERFLIGHT_WIN_BUILD_DIR}")
  set_tests_properties(win_wine_prefix_start PROPERTIES FIXTURES_SETUP win_wine SKIP_RETURN_CODE 77 TIMEOUT 600
                       RESOURCE_LOCK wine_prefix_boot)
  set_tests_properties(win_wine_prefix_stop PROPERTIES FIXTURES_CLEANUP win_wine SKIP_RETURN_CODE 77)
endif()
