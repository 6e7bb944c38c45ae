# SPDX-License-Identifier: MIT
# tap_discover_tests(TARGET [TEST_PREFIX prefix] [PROPERTIES name value...])
#
# Registers each top-level subtest of the test program TARGET as a CTest
# test of its own, named TARGET/NAME (or PREFIX NAME), so that ctest lists
# them, runs them in parallel and reports a failure or a crash by the
# subtest's name. After each build the program is run once with TAP_LIST=1,
# which names its subtests without running them; each test then runs the
# program with TAP_SUBTEST selecting its subtest alone, isolated.
#
# Run as a script (cmake -P) after the build, it does the listing.
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TAP_LIST=1 ${TAP_PROGRAM}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tap_discover_tests: ${TAP_PROGRAM} with TAP_LIST=1 ended with ${status}:\n${listing}${errors}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(script "")
  set(seen "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^ok [0-9]+ - (.*) # skip listed$")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    # The pattern matches this name alone.
    string(REGEX REPLACE "([][.^$|()*+?{}\\\\])" "\\\\\\1" pattern "${name}")
    set(test "${TAP_PREFIX}${name}")
    list(FIND seen "${test}" again)
    if(NOT again EQUAL -1)
      message(WARNING "tap_discover_tests: two subtests named '${name}' in ${TAP_PROGRAM}: the second is left out")
      continue()
    endif()
    list(APPEND seen "${test}")
    # Bracket arguments: the name and the pattern as they are.
    string(APPEND script "add_test([==[${test}]==] [==[${TAP_PROGRAM}]==])\n")
    string(APPEND script "set_tests_properties([==[${test}]==] PROPERTIES ENVIRONMENT "
                         "[==[TAP_SUBTEST=^${pattern}$;TAP_ISOLATE=1]==]${TAP_PROPERTIES})\n")
  endforeach()
  file(WRITE "${TAP_OUTPUT}" "${script}")
  return()
endif()

function(tap_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX" "PROPERTIES")
  if(NOT DEFINED arg_TEST_PREFIX)
    set(arg_TEST_PREFIX "${target}/")
  endif()
  set(properties "")
  foreach(item IN LISTS arg_PROPERTIES)
    string(APPEND properties " [==[${item}]==]")
  endforeach()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_tap_tests.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DTAP_PROGRAM=$<TARGET_FILE:${target}> "-DTAP_PREFIX=${arg_TEST_PREFIX}"
            "-DTAP_PROPERTIES=${properties}" -DTAP_OUTPUT=${output} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    BYPRODUCTS ${output}
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${output})
endfunction()
