# The farm: its job control without a cluster, render --preroll, the farm
# command's refusals, and whole runs on a throwaway one-node Slurm cluster
# (started once for the run, shared by the cluster tests one at a time).
if(NOT WIN32 AND TARGET glimmer_farm AND TARGET glimmerflight)
  add_executable(farm_tests farm_job_test.cpp farm_render_test.cpp cli_test_util.cpp)
  target_link_libraries(farm_tests PRIVATE glimmerflight_cli glimmer_farm GTest::gtest GTest::gtest_main)
  add_dependencies(farm_tests glimmerflight glimmer_probe)
  target_compile_definitions(farm_tests PRIVATE
    GLIMMERFLIGHT_PROBE_PATH="$<TARGET_FILE:glimmer_probe>"
    GLIMMERFLIGHT_EXE_PATH="$<TARGET_FILE:glimmerflight>")
  if(TARGET glimmerflight_effect)
    add_dependencies(farm_tests glimmerflight_effect)
    target_compile_definitions(farm_tests PRIVATE GLIMMERFLIGHT_EFFECT_PATH="$<TARGET_FILE:glimmerflight_effect>")
  endif()
  gtest_discover_tests(farm_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS farm TIMEOUT 120)

  set(farm_cluster_file ${CMAKE_CURRENT_BINARY_DIR}/farm-cluster.txt)
  add_executable(farm_cluster_tests farm_cluster_test.cpp cli_test_util.cpp)
  target_link_libraries(farm_cluster_tests PRIVATE glimmerflight_cli GTest::gtest GTest::gtest_main)
  add_dependencies(farm_cluster_tests glimmerflight glimmer_probe)
  target_compile_definitions(farm_cluster_tests PRIVATE
    GLIMMERFLIGHT_SLURM_CLUSTER_FILE="${farm_cluster_file}"
    GLIMMERFLIGHT_PROBE_PATH="$<TARGET_FILE:glimmer_probe>"
    GLIMMERFLIGHT_EXE_PATH="$<TARGET_FILE:glimmerflight>")
  if(TARGET glimmerflight_effect)
    add_dependencies(farm_cluster_tests glimmerflight_effect)
    target_compile_definitions(farm_cluster_tests PRIVATE GLIMMERFLIGHT_EFFECT_PATH="$<TARGET_FILE:glimmerflight_effect>")
  endif()
  # One cluster for every farm test; each test has it to itself, since the
  # node's processors are the measure of what runs at once. Listed by name
  # (rather than discovered) so that each carries all three labels.
  foreach(case ChunkedFramesEqualOneSequentialRender FailedChunkIsNamedAndResumeRendersOnlyIt
          CancelledPendingTaskIsAFailure NoWaitThenStatus VideoFromTheDependentJobEqualsOneRender)
    add_test(NAME FarmCluster.${case} COMMAND farm_cluster_tests --gtest_filter=FarmCluster.${case})
    set_tests_properties(FarmCluster.${case} PROPERTIES LABELS "farm;slow;external" TIMEOUT 300
                         SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" FIXTURES_REQUIRED slurm_cluster
                         RESOURCE_LOCK slurm_cluster)
  endforeach()
  add_test(NAME farm_cluster_start COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/farm_cluster.sh start ${farm_cluster_file})
  add_test(NAME farm_cluster_stop COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/farm_cluster.sh stop ${farm_cluster_file})
  set_tests_properties(farm_cluster_start PROPERTIES FIXTURES_SETUP slurm_cluster SKIP_RETURN_CODE 77 TIMEOUT 60
                       LABELS "farm;slow;external" RESOURCE_LOCK slurm_cluster)
  set_tests_properties(farm_cluster_stop PROPERTIES FIXTURES_CLEANUP slurm_cluster TIMEOUT 60
                       LABELS "farm;slow;external" RESOURCE_LOCK slurm_cluster)
endif()
