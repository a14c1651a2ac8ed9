# Run after a GoogleTest program is built (cmake -P): lists its tests and writes the CTest file
# that registers them, one entry per test suite rather than one per test.
#
# Every entry is a process of its own, and a test program under AddressSanitizer pays 0.4 to
# 1.8 s of processor time to start and stop (a Qt program more) before its first test runs:
# with an entry per test that was over half of the sanitizer pass. An entry per suite runs the
# suite's tests one after the other in one process (`--gtest_filter=Suite.*`); a failing
# test's name is in GoogleTest's output, which CTest prints for a failed entry.
#
# Suites whose tests need a process each (APART; "*" for every suite of the program) keep an
# entry per test, named Suite.Test as before. A suite of more than MAX_TESTS tests is cut into entries of at most that many, so
# the per-entry timeout still bounds a short run.
#
# Variables: PROGRAM, WORKING_DIR, CTEST_FILE, LABEL, TIMEOUT, MAX_TESTS, APART (a list).
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIR}"
                TIMEOUT 60
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${PROGRAM} failed (${result}):\n${listing}\n${errors}")
endif()

# Suite and test names are C++ identifiers, plus "/" and digits for parameterised ones; the
# comments after "#" (parameter values) are dropped.
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_of_${suite})
  elseif(line MATCHES "^  +([^ ]+)$" AND NOT suite STREQUAL "")
    list(APPEND "tests_of_${suite}" "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(script "")
function(qx_entry name filter)
  string(APPEND script
    "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==]"
    " TIMEOUT ${TIMEOUT} WORKING_DIRECTORY [==[${WORKING_DIR}]==])\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

foreach(suite IN LISTS suites)
  # Disabled tests run only when a test starts them itself (as a child process).
  if(suite MATCHES "^DISABLED_")
    continue()
  endif()
  set(tests ${tests_of_${suite}})
  list(FILTER tests EXCLUDE REGEX "^DISABLED_")
  list(LENGTH tests count)
  if(count EQUAL 0)
    continue()
  endif()
  if(suite IN_LIST APART OR "*" IN_LIST APART)
    foreach(test IN LISTS tests)
      qx_entry("${suite}.${test}" "${suite}.${test}")
    endforeach()
  elseif(count LESS_EQUAL MAX_TESTS)
    qx_entry("${suite}.*" "${suite}.*")
  else()
    # Cut in order into entries of at most MAX_TESTS: Suite.*/1, Suite.*/2, ...
    set(part 0)
    while(tests)
      math(EXPR part "${part} + 1")
      list(SUBLIST tests 0 ${MAX_TESTS} chunk)
      list(LENGTH tests left)
      if(left GREATER MAX_TESTS)
        list(SUBLIST tests ${MAX_TESTS} -1 tests)
      else()
        set(tests)
      endif()
      list(TRANSFORM chunk PREPEND "${suite}.")
      list(JOIN chunk ":" filter)
      qx_entry("${suite}.*/${part}" "${filter}")
    endwhile()
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
