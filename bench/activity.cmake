# Activity reports on the caller's thread (refused, queued) beside a plain
# YL_Log line to act.log. The log objects are linked in for the test hook
# that empties the send queue.
qv_add_bench(activity_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/activity_bench.cpp $<TARGET_OBJECTS:QVLogObjects>
  LIBS QVLib qvplatform qv_loopback_http_server)
