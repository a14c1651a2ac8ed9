include(GoogleTest)
# qx_add_test(NAME name LABEL label SOURCES ... LIBS ...): one GoogleTest program per library,
# its tests registered with CTest under the library's label.
function(qx_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  qx_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} qx_test_support GTest::gtest_main GTest::gmock)
  # No test may run longer than 300 s, under the sanitizers included (CI's limit per test).
  if(NOT T_TIMEOUT OR T_TIMEOUT GREATER 300)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()
