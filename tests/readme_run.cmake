# SPDX-License-Identifier: MIT
# Fails when the README does not show a fragment and the output it gives as
# they stand in the tests, or when the program built from the fragment
# writes anything else or ends with another status.
file(READ ${README} readme)
foreach(shown ${SHOWN})
  file(READ ${shown} text)
  string(FIND "${readme}" "\n${text}```" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md does not show ${shown} as it stands")
  endif()
endforeach()
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
file(READ ${EXPECTED} want)
if(NOT out STREQUAL want OR NOT err STREQUAL "" OR NOT status STREQUAL STATUS)
  message(FATAL_ERROR "${PROGRAM} wrote:\n${out}\non stderr:\n${err}\nand ended with ${status}, not ${STATUS}")
endif()
