# Writes a text of some hundred KiB and compresses it with gcab into an MSZIP cabinet.
#   cmake -DGCAB=<gcab> -DTEXT=<text file> -DCABINET=<cabinet> -P make_mszip_fixture.cmake
set(text "")
foreach(index RANGE 1 6000)
  math(EXPR square "${index} * ${index} % 9973")
  string(APPEND text "line ${index}: setup stand-in, check value ${square}\n")
endforeach()
file(WRITE ${TEXT} "${text}")
get_filename_component(text_folder ${TEXT} DIRECTORY)
get_filename_component(text_name ${TEXT} NAME)
# gcab stores the entry's modification time as local time: one fixed time, read in UTC, makes
# the cabinet the same bytes from every build.
execute_process(COMMAND touch -d "1980-01-01 00:00:00 UTC" ${TEXT} RESULT_VARIABLE touch_result)
if(NOT touch_result EQUAL 0)
  message(FATAL_ERROR "touch failed: ${touch_result}")
endif()
# -z: MSZIP compression; run in the text's folder so that the entry holds its name alone.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${GCAB} -c -z ${CABINET} ${text_name}
                WORKING_DIRECTORY ${text_folder} RESULT_VARIABLE gcab_result)
if(NOT gcab_result EQUAL 0)
  message(FATAL_ERROR "gcab failed: ${gcab_result}")
endif()
