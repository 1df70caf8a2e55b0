# cmake -DIN=FILE -DOUT=FILE.gz -P gzip_file.cmake
# Compresses as Debian wants its documentation: the best level, and no name or
# time stamp in the header, so that the same text gives the same bytes.
find_program(gzip gzip REQUIRED)
execute_process(COMMAND ${gzip} -9 -n -c "${IN}" OUTPUT_FILE "${OUT}.tmp" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}.tmp")
  message(FATAL_ERROR "gzip ${IN} failed (${status})")
endif()
file(RENAME "${OUT}.tmp" "${OUT}")
