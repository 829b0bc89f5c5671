# Log writer lines/s (one and two processes) beside a bare flock append loop;
# YL_Log below the threshold; MD5 beside md5sum.
qv_add_bench(log_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp ${PROJECT_SOURCE_DIR}/testing/platform/flock_append_baseline.cpp
  LIBS QVLog QVLib qvplatform)
