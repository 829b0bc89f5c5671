# Call hub name tables: client Insert+Remove beside a bare named-mutex lock and
# copy of the same bytes; a NextSlot walk over 512 live records beside 512 bare
# liveness checks.
qv_add_bench(hub_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hub_bench.cpp
  LIBS hubwire_core qvplatform)
