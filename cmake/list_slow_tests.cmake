# Writes the names of a test program's tests marked slow (VEXLOR_SLOW_TEST), one a line, to
# OUTPUT: the build runs it after linking PROGRAM, and CTest labels those tests slow.
#
#   cmake -DPROGRAM=path -DOUTPUT=path -P list_slow_tests.cmake
execute_process(COMMAND ${PROGRAM} --vexlor_list_slow_tests OUTPUT_VARIABLE names
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --vexlor_list_slow_tests failed: ${result}")
endif()
file(WRITE ${OUTPUT}.new "${names}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
