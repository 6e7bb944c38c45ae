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
# A subtest whose name cannot select it alone (empty, with a line break, or
# given to more than one subtest) is selected by its place instead: with n
# top-level subtests, TAP_SHARD=k/n runs the k-th alone. Its test is named
# by the name, its line breaks written \n, then #k: ctest then counts each
# subtest once, as the program does.
#
# With a TIMEOUT among the properties, each test's TAP_TIMEOUT comes in under
# it (5 s under, or half of it when that is less), so that the library's own
# timeout ends a hang, with the stacks, before CTest kills the program.
#
# Run as a script (cmake -P) after the build, it does the listing.
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TAP_LIST=1 ${TAP_PROGRAM}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tap_discover_tests: ${TAP_PROGRAM} with TAP_LIST=1 ended with ${status}:\n${listing}${errors}")
  endif()
  # One subtest per listed point; a line break in its name comes as the
  # comment lines right after it. Kept in variables of their own, not a
  # list, so that a ';' in a name stays one.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(count 0)
  set(in_name FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^ok [0-9]+( - (.*))? # skip listed$")
      math(EXPR count "${count} + 1")
      set(name_${count} "${CMAKE_MATCH_2}")
      set(broken_${count} FALSE)
      set(in_name TRUE)
    elseif(in_name AND line MATCHES "^# (.*)$")
      string(APPEND name_${count} "\\n${CMAKE_MATCH_1}")
      set(broken_${count} TRUE)
    else()
      set(in_name FALSE)
    endif()
  endforeach()
  set(script "")
  foreach(k RANGE 1 ${count})
    if(count EQUAL 0)
      break()
    endif()
    set(name "${name_${k}}")
    set(twice FALSE)
    foreach(other RANGE 1 ${count})
      if(NOT other EQUAL k AND name_${other} STREQUAL name)
        set(twice TRUE)
      endif()
    endforeach()
    if(name STREQUAL "" OR broken_${k} OR twice OR name MATCHES ";")
      set(test "${TAP_PREFIX}${name} #${k}")
      if(name STREQUAL "")
        set(test "${TAP_PREFIX}#${k}")
      endif()
      set(select "TAP_SHARD=${k}/${count}")
    else()
      # The pattern matches this name alone.
      string(REGEX REPLACE "([][.^$|()*+?{}\\\\])" "\\\\\\1" pattern "${name}")
      set(test "${TAP_PREFIX}${name}")
      set(select "TAP_SUBTEST=^${pattern}$")
    endif()
    set(environment "${select};TAP_ISOLATE=1${TAP_ENVIRONMENT}")
    # Bracket arguments: the name and the pattern as they are.
    string(APPEND script "add_test([==[${test}]==] [==[${TAP_PROGRAM}]==])\n")
    string(APPEND script "set_tests_properties([==[${test}]==] PROPERTIES ENVIRONMENT "
                         "[==[${environment}]==]${TAP_PROPERTIES})\n")
  endforeach()
  file(WRITE "${TAP_OUTPUT}" "${script}")
  return()
endif()

# TAP_TIMEOUT for a CTest TIMEOUT of `seconds` (whole, or with up to three
# decimals): 5 s under it, or half of it when that is less.
function(_tap_timeout_under seconds out)
  if(NOT seconds MATCHES "^([0-9]+)(\\.([0-9]?)([0-9]?)([0-9]?))?$")
    return()
  endif()
  set(ms "${CMAKE_MATCH_1}${CMAKE_MATCH_3}${CMAKE_MATCH_4}${CMAKE_MATCH_5}000")
  string(LENGTH "${CMAKE_MATCH_1}" whole)
  math(EXPR whole "${whole} + 3")
  string(SUBSTRING "${ms}" 0 ${whole} ms)
  math(EXPR margin "${ms} / 2")
  if(margin GREATER 5000)
    set(margin 5000)
  endif()
  math(EXPR ms "${ms} - ${margin}")
  if(ms LESS_EQUAL 0)
    return()
  endif()
  math(EXPR whole "${ms} / 1000")
  math(EXPR part "${ms} % 1000 + 1000")
  string(SUBSTRING "${part}" 1 3 part)
  if(part STREQUAL "000")
    set(part "")
  else()
    string(REGEX REPLACE "0+$" "" part ".${part}")
  endif()
  set(${out} "${whole}${part}" PARENT_SCOPE)
endfunction()

function(tap_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX" "PROPERTIES")
  if(NOT DEFINED arg_TEST_PREFIX)
    set(arg_TEST_PREFIX "${target}/")
  endif()
  # An ENVIRONMENT of the caller's joins the test's own, after it, so that
  # it neither loses the selection nor is lost: its entries are the items
  # after ENVIRONMENT that hold a '=', which no property's name does.
  set(properties "")
  set(environment "")
  set(timeout "")
  set(after "")
  foreach(item IN LISTS arg_PROPERTIES)
    if(after STREQUAL "ENVIRONMENT" AND item MATCHES "=")
      string(APPEND environment "$<SEMICOLON>${item}")
      continue()
    elseif(after STREQUAL "TIMEOUT")
      _tap_timeout_under("${item}" timeout)
    endif()
    set(after "${item}")
    if(NOT item STREQUAL "ENVIRONMENT")
      string(APPEND properties " [==[${item}]==]")
    endif()
  endforeach()
  if(NOT timeout STREQUAL "")
    set(environment "$<SEMICOLON>TAP_TIMEOUT=${timeout}${environment}")
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_tap_tests.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DTAP_PROGRAM=$<TARGET_FILE:${target}> "-DTAP_PREFIX=${arg_TEST_PREFIX}"
            "-DTAP_PROPERTIES=${properties}" "-DTAP_ENVIRONMENT=${environment}" -DTAP_OUTPUT=${output} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    BYPRODUCTS ${output}
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${output})
endfunction()
