# Fails unless the frei0r module defines exactly the frei0r API for the
# dynamic linker (the effect's MainEntry and the C++ runtime stay hidden).
# Run as: cmake -DNM=<nm> -DMODULE=<module> -P frei0r_exports.cmake
set(wanted f0r_construct f0r_deinit f0r_destruct f0r_get_param_info f0r_get_param_value f0r_get_plugin_info
  f0r_init f0r_set_param_value f0r_update f0r_update2)
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    if(NOT CMAKE_MATCH_1 STREQUAL "T")
      message(FATAL_ERROR "${CMAKE_MATCH_2} is exported but is not a function (type ${CMAKE_MATCH_1})")
    endif()
    list(APPEND names "${CMAKE_MATCH_2}")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "unexpected nm line: ${line}")
  endif()
endforeach()
list(SORT names)
if(NOT names STREQUAL wanted)
  message(FATAL_ERROR "the module must export the frei0r API alone; it defines: ${names}")
endif()
message(STATUS "exports: ${names}")
