# Read by ctest for each test program (see qvld_test_executable): lists the program's
# tests and adds one ctest test for each run of whole suites that together hold at least
# QVLD_SUITE_GROUP tests, run in one process. A process of a sanitizer build costs most
# of a second before its first test runs (the sanitizers' start and the leak check at its
# end), so as many processes as tests cost more than the tests themselves. The list is
# kept beside the program and made again only when the program is newer.
#
# Expects: QVLD_SUITE_PROGRAM, QVLD_SUITE_PREFIX, QVLD_SUITE_LIST, QVLD_SUITE_GROUP,
# QVLD_SUITE_LABEL, QVLD_SUITE_WORKDIR, QVLD_SUITE_ENV, QVLD_SUITE_X11 and QVLD_SUITE_CMAKE
# (the cmake program); QVLD_SUITE_LIST_TIMEOUT (seconds, 60 unless set) bounds the listing.

if(NOT EXISTS "${QVLD_SUITE_PROGRAM}")
  add_test("${QVLD_SUITE_PREFIX}.NOT_BUILT" "${QVLD_SUITE_PROGRAM}")
  return()
endif()

if(NOT DEFINED QVLD_SUITE_LIST_TIMEOUT)
  set(QVLD_SUITE_LIST_TIMEOUT 60)
endif()
# A list of another layout or group size (a build folder older than this file) is made again.
set(listed_layout)
set(listed_group)
if(EXISTS "${QVLD_SUITE_LIST}")
  include("${QVLD_SUITE_LIST}")
endif()
if(NOT EXISTS "${QVLD_SUITE_LIST}" OR "${QVLD_SUITE_PROGRAM}" IS_NEWER_THAN "${QVLD_SUITE_LIST}"
   OR NOT listed_layout STREQUAL "2" OR NOT listed_group STREQUAL "${QVLD_SUITE_GROUP}")
  execute_process(COMMAND "${QVLD_SUITE_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${QVLD_SUITE_WORKDIR}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
                  TIMEOUT ${QVLD_SUITE_LIST_TIMEOUT})
  if(NOT result EQUAL 0)
    # None of the program's tests can run, so the run fails: one test that always fails
    # stands in their place and says why. The listing is tried again at the next run.
    string(STRIP "${errors}" errors)
    set(why "${QVLD_SUITE_PROGRAM} --gtest_list_tests failed (${result}), so none of its tests ran: ${errors}")
    message(WARNING "${why}")
    file(WRITE "${QVLD_SUITE_LIST}.failed" "${why}\n")
    add_test("${QVLD_SUITE_PREFIX}.NOT_LISTED" "${QVLD_SUITE_CMAKE}" -E cat "${QVLD_SUITE_LIST}.failed")
    set_tests_properties("${QVLD_SUITE_PREFIX}.NOT_LISTED" PROPERTIES FAIL_REGULAR_EXPRESSION "." LABELS "${QVLD_SUITE_LABEL}")
    return()
  endif()
  # Suite lines start in the first column and end in '.', optionally followed by a
  # type comment; test lines are indented. A suite counts when one of its tests runs.
  set(suites)
  set(suite)
  set(last)
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)" AND suite)
      set(test "${CMAKE_MATCH_1}")
      if(NOT suite MATCHES "(^|/)DISABLED_" AND NOT test MATCHES "^DISABLED_")
        if(NOT suite STREQUAL last)
          set(last "${suite}")
          list(APPEND suites "${suite}")
          list(LENGTH suites index)
          set(tests_${index})
        endif()
        list(APPEND tests_${index} "${test}")
      endif()
    endif()
  endforeach()
  # Whole suites join until a run holds GROUP tests. A suite of more than twice GROUP tests
  # runs in parts of GROUP tests of its own, so that no run of a program whose tests each
  # take seconds nears ctest's time limit on a slow machine.
  set(names)
  set(filters)
  set(group)
  set(count 0)
  set(index 0)
  foreach(suite IN LISTS suites)
    math(EXPR index "${index} + 1")
    list(LENGTH tests_${index} size)
    math(EXPR limit "2 * ${QVLD_SUITE_GROUP}")
    if(size GREATER limit)
      set(part 0)
      set(filter)
      set(inside 0)
      foreach(test IN LISTS tests_${index})
        if(filter)
          string(APPEND filter ":")
        endif()
        string(APPEND filter "${suite}.${test}")
        math(EXPR inside "${inside} + 1")
        if(inside EQUAL QVLD_SUITE_GROUP)
          math(EXPR part "${part} + 1")
          list(APPEND names "${suite}.part${part}")
          list(APPEND filters "${filter}")
          set(filter)
          set(inside 0)
        endif()
      endforeach()
      if(filter)
        math(EXPR part "${part} + 1")
        list(APPEND names "${suite}.part${part}")
        list(APPEND filters "${filter}")
      endif()
      continue()
    endif()
    if(count GREATER_EQUAL QVLD_SUITE_GROUP)
      string(REPLACE ":" ".*:" filter "${group}.*")
      list(APPEND names "${group}")
      list(APPEND filters "${filter}")
      set(group)
      set(count 0)
    endif()
    if(group)
      string(APPEND group ":")
    endif()
    string(APPEND group "${suite}")
    math(EXPR count "${count} + ${size}")
  endforeach()
  if(group)
    string(REPLACE ":" ".*:" filter "${group}.*")
    list(APPEND names "${group}")
    list(APPEND filters "${filter}")
  endif()
  file(WRITE "${QVLD_SUITE_LIST}.new"
       "set(listed_layout 2)\nset(listed_group ${QVLD_SUITE_GROUP})\nset(names \"${names}\")\nset(filters \"${filters}\")\n")
  file(RENAME "${QVLD_SUITE_LIST}.new" "${QVLD_SUITE_LIST}")
endif()

include("${QVLD_SUITE_LIST}")
foreach(name filter IN ZIP_LISTS names filters)
  # The test's name lists its suites (or a suite and its part); the filter takes their tests.
  set(name "${QVLD_SUITE_PREFIX}.${name}")
  add_test("${name}" "${QVLD_SUITE_PROGRAM}" "--gtest_filter=${filter}")
  set(properties WORKING_DIRECTORY "${QVLD_SUITE_WORKDIR}" LABELS "${QVLD_SUITE_LABEL}"
                 ENVIRONMENT "${QVLD_SUITE_ENV}")
  if(QVLD_SUITE_X11)
    list(APPEND properties ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:xcb")
    # One display has one pointer and one keyboard focus: the programs that show windows
    # on it (and drive them with the server's own events) take turns.
    list(APPEND properties RESOURCE_LOCK qvld_x11_display)
  elseif(QVLD_SUITE_TURNS AND name MATCHES "${QVLD_SUITE_TURNS}")
    list(APPEND properties RESOURCE_LOCK "${QVLD_SUITE_PREFIX}_turns")
  endif()
  set_tests_properties("${name}" PROPERTIES ${properties})
endforeach()
