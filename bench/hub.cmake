# Call hub name tables: client Insert+Remove beside a bare named-mutex lock and
# copy of the same bytes; a NextSlot walk over 512 live records beside 512 bare
# liveness checks.
qv_add_bench(hub_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hub_bench.cpp
  LIBS hubwire_core qvplatform)

# Messages: cross-process send-with-reply beside a bare AF_UNIX round trip and
# a D-Bus method call, in-process send beside a virtual call, fan-out to 8
# clients in 4 processes.
qv_add_bench(hub_rpc_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hub_rpc_bench.cpp
  LIBS hubwire_core qvplatform qvtest_tray_watcher qvtest_dbus_echo)
