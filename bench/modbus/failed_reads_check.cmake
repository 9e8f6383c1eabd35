# Runs the polling benchmark's libmodbus client with a read failing in every
# run, the last repetition's too, and checks that the program ends normally
# with the figures of every repetition, the failed reads among them.
# -DBENCH=<the benchmark program>
execute_process(
    COMMAND ${BENCH} --fail_first_read --benchmark_filter=BM_LibmodbusClient --benchmark_repetitions=3
            --benchmark_min_time=0.05 --benchmark_format=json
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 240)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the benchmark ended with ${rc}\n${err}")
endif()
string(JSON count LENGTH "${out}" benchmarks)
set(repetitions 0)
set(aggregates 0)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON type GET "${out}" benchmarks ${i} run_type)
    if(type STREQUAL "aggregate")
        math(EXPR aggregates "${aggregates} + 1")
        continue()
    endif()
    math(EXPR repetitions "${repetitions} + 1")
    string(JSON failed ERROR_VARIABLE noCounter GET "${out}" benchmarks ${i} failed_reads)
    string(JSON rate ERROR_VARIABLE noRate GET "${out}" benchmarks ${i} items_per_second)
    if(noCounter OR NOT failed GREATER_EQUAL 1)
        message(FATAL_ERROR "repetition ${repetitions} does not count its failed read\n${out}")
    endif()
    if(noRate OR NOT rate GREATER 0)
        message(FATAL_ERROR "repetition ${repetitions} has no rate\n${out}")
    endif()
endforeach()
if(NOT repetitions EQUAL 6 OR aggregates LESS 3)
    message(FATAL_ERROR "${repetitions} repetitions and ${aggregates} aggregates, not 2 x 3 and their statistics\n${out}")
endif()
message(STATUS "${repetitions} repetitions, each with its failed reads counted, and ${aggregates} aggregates")
