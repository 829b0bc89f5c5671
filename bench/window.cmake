# Cross-process window send round trip beside a bare socketpair request/reply
# between two processes (run pinned: taskset -c 0).
qv_add_bench(window_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp ${PROJECT_SOURCE_DIR}/testing/platform/socketpair_echo_baseline.cpp
  LIBS qvplatform)
