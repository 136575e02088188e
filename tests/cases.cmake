# Each case of a Python runner is a CTest test of its own, named SUITE.CASE, so that a failure
# names its case and ctest -j spreads the cases over the cores. Configure lists the cases with
# the runner's --list, and runs again when a runner changes. Every case runs in folders of its
# own; one that cannot run here says why and exits 77, which CTest counts as skipped.
#
#   ljtdac_add_cases(SUITE RUNNER ARGS ... [PROPERTIES PROPERTY VALUE ...])
#
# adds the test SUITE.CASE running RUNNER ARGS --case CASE for each case, with the properties
# given (those that every case needs; a single case's own are set after the call).
function(ljtdac_add_cases suite runner)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ARGS;PROPERTIES")
  execute_process(COMMAND ${Python3_EXECUTABLE} ${runner} --list
                  OUTPUT_VARIABLE listed ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT listed)
    message(FATAL_ERROR "${runner} --list gave no cases (${status}): ${error}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${runner} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/e2e/e2e_lib.py)
  string(REGEX MATCHALL "[^\n]+" cases "${listed}")
  foreach(case IN LISTS cases)
    add_test(NAME ${suite}.${case}
             COMMAND ${Python3_EXECUTABLE} ${runner} ${arg_ARGS} --case ${case})
    set_tests_properties(${suite}.${case} PROPERTIES SKIP_RETURN_CODE 77 ${arg_PROPERTIES})
  endforeach()
endfunction()
