# The shared heap: random allocations, frees, look-ups, killed operations and
# scribbled metadata against the reference model, every invariant checked
# after each step (the region is written by every process of the user).
qv_add_fuzzer(fuzz_shared_heap SOURCES ${CMAKE_CURRENT_LIST_DIR}/shared_heap_fuzz.cpp LIBS qvsharedheap)
