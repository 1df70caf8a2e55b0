# cmake -DLOG=FILE -P run_makensis.cmake -- MAKENSIS ARGUMENTS...
# Runs makensis with its output going to LOG, and shows that log when the
# installer cannot be built, so that the reason is not hidden in a file.
set(command "")
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
# makensis takes its options in order, so the log is named before the script.
list(POP_FRONT command makensis)
file(REMOVE "${LOG}")
execute_process(COMMAND ${makensis} -O${LOG} ${command} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  if(EXISTS "${LOG}")
    file(READ "${LOG}" log)
    message("${log}")
  endif()
  message(FATAL_ERROR "makensis failed (${status})")
endif()
