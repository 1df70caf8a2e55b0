# Fails unless a loadable module defines exactly the functions WANTED (comma
# separated) for the dynamic linker, and nothing else: no data, no C++
# runtime, no other entry point.
# Run as: cmake -DNM=<nm> -DMODULE=<module> -DWANTED=a,b,c -P module_exports.cmake
string(REPLACE "," ";" wanted "${WANTED}")
list(SORT wanted)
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
      message(FATAL_ERROR "${CMAKE_MATCH_2} is exported but is not a defined function (type ${CMAKE_MATCH_1})")
    endif()
    list(APPEND names "${CMAKE_MATCH_2}")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "unexpected nm line: ${line}")
  endif()
endforeach()
list(SORT names)
if(NOT names STREQUAL wanted)
  message(FATAL_ERROR "the module must export ${wanted} alone; it defines: ${names}")
endif()
message(STATUS "exports: ${names}")
