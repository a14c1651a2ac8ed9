set(QX_TEST_GROUPS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QxTestGroups.cmake)
# The most tests one CTest entry runs: a larger suite is cut into entries of this many, so an
# entry stays well inside the timeout under the sanitizers.
set(QX_TESTS_PER_ENTRY 40)

# qx_discover_tests(target LABEL label [TIMEOUT seconds] [APART suite...]): registers the
# GoogleTest program's tests with CTest once it is built, one entry per test suite (named
# "Suite.*", running that suite's tests in one process; QxTestGroups.cmake says why). The
# suites named after APART get an entry per test instead: those whose tests must each start
# from a fresh process, or whose tests are each long enough that together they would near the
# timeout ("*": every suite of the program).
function(qx_discover_tests target)
  cmake_parse_arguments(D "" "LABEL;TIMEOUT" "APART" ${ARGN})
  # No entry may run longer than 300 s, under the sanitizers included (CI's limit per test).
  if(NOT D_TIMEOUT OR D_TIMEOUT GREATER 300)
    set(D_TIMEOUT 300)
  endif()
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_entries.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}>
            -D WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -D CTEST_FILE=${ctest_file}
            -D LABEL=${D_LABEL} -D TIMEOUT=${D_TIMEOUT} -D MAX_TESTS=${QX_TESTS_PER_ENTRY}
            "-D APART=${D_APART}" -P ${QX_TEST_GROUPS_SCRIPT}
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  # A program not built (the ThreadSanitizer tree builds two) leaves an entry without a label,
  # which the labelled CTest calls skip.
  file(WRITE ${include_file}
       "if(EXISTS \"${ctest_file}\")\n  include(\"${ctest_file}\")\n"
       "else()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# qx_add_test(NAME name LABEL label SOURCES ... LIBS ... [TIMEOUT s] [APART suite...]): one
# GoogleTest program per library, its tests registered with CTest under the library's label.
function(qx_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;APART" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  qx_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} qx_test_support GTest::gtest_main GTest::gmock)
  qx_discover_tests(${T_NAME} LABEL ${T_LABEL} TIMEOUT ${T_TIMEOUT} APART ${T_APART})
endfunction()
