# The fuzz run CI makes: seed 1, RUNS inputs of at most MAX_LEN bytes, starting from the
# committed inputs, with an empty scratch folder for the inputs it finds, so that every
# run is the same run. Comparison tracing is off here: the values it feeds back include
# heap addresses (the library compares the segment-table pointer with NULL), which differ
# from run to run.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
separate_arguments(INPUTS)
execute_process(
    COMMAND ${FUZZER} -seed=1 -runs=${RUNS} -max_len=${MAX_LEN} -timeout=20 -use_cmp=0 -print_final_stats=1
            -artifact_prefix=${SCRATCH}/ ${SCRATCH} ${INPUTS}
    RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "the fuzz run failed (${Result}); the input that broke it is ${SCRATCH}/crash-*")
endif()
