# Runs the interrogation benchmark briefly and checks that what it writes on
# its standard output is one JSON document holding its figures.
# -DBENCH=<the benchmark program>
execute_process(
    COMMAND ${BENCH} --rounds=4 --busy_loops=0 --benchmark_format=json
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 240)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the benchmark ended with ${rc}\n${err}")
endif()
string(JSON count ERROR_VARIABLE bad LENGTH "${out}" benchmarks)
if(bad OR NOT count EQUAL 1)
    message(FATAL_ERROR "the output is not the JSON of one benchmark: ${bad}\n${out}\n${err}")
endif()
string(JSON skipped ERROR_VARIABLE noError GET "${out}" benchmarks 0 error_message)
if(NOT noError)
    message(FATAL_ERROR "the benchmark was skipped: ${skipped}\n${err}")
endif()
foreach(counter program_cpu_ms bare_cpu_ms cpu_ratio rate_ratio rate_ratio_tenth program_asdu_per_s bare_asdu_per_s)
    string(JSON value ERROR_VARIABLE missing GET "${out}" benchmarks 0 ${counter})
    if(missing OR NOT value GREATER 0)
        message(FATAL_ERROR "${counter} is missing or not positive\n${out}")
    endif()
endforeach()
message(STATUS "${err}")
