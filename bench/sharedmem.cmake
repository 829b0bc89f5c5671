# Shared memory manager: 1 KiB Alloc+Free beside a bare mapped file + robust
# mutex + bump pointer; GetMemById over a full heap beside a linear scan of an
# array; both allocators with two processes contending.
qv_add_bench(sharedmem_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sharedmem_bench.cpp
    ${PROJECT_SOURCE_DIR}/testing/platform/bump_arena_baseline.cpp
    ${PROJECT_SOURCE_DIR}/testing/platform/flock_append_baseline.cpp
  LIBS QVLib qvplatform)
