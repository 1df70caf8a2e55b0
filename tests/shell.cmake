# The effect shell's tests: the entry point with the fake host, and the built
# module loaded at run time.
add_executable(shell_tests
  shell_dispatch_test.cpp
  shell_params_test.cpp
  shell_render_smoke_test.cpp
)
target_link_libraries(shell_tests PRIVATE glimmer_shell fake_host GTest::gtest GTest::gtest_main)
gtest_discover_tests(shell_tests DISCOVERY_TIMEOUT 60)

if(TARGET glimmerflight_effect AND NOT WIN32)
  add_executable(shell_module_tests shell_module_test.cpp)
  target_link_libraries(shell_module_tests PRIVATE fake_host GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS})
  target_compile_definitions(shell_module_tests PRIVATE
    GLIMMERFLIGHT_MODULE_PATH="$<TARGET_FILE:glimmerflight_effect>")
  add_dependencies(shell_module_tests glimmerflight_effect)
  gtest_discover_tests(shell_module_tests DISCOVERY_TIMEOUT 60)

  if(CMAKE_NM)
    add_test(NAME shell_module_exports_only_main_entry
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:glimmerflight_effect>
              -P ${CMAKE_CURRENT_SOURCE_DIR}/shell_exports.cmake)
  endif()
endif()

# The command-line host's own table of the controls against what is registered.
if(TARGET glimmerflight_cli)
  add_executable(shell_cli_controls_tests shell_cli_controls_test.cpp)
  target_link_libraries(shell_cli_controls_tests PRIVATE glimmer_shell glimmerflight_cli fake_host
                        GTest::gtest GTest::gtest_main)
  gtest_discover_tests(shell_cli_controls_tests DISCOVERY_TIMEOUT 60)
endif()
