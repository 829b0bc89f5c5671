# Activity reports on the caller's thread (refused, queued) beside a plain
# YL_Log line to act.log.
qv_add_bench(activity_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/activity_bench.cpp
  LIBS QVLog QVLib qv_loopback_http_server)
