# Message manager deliveries beside bare hand-offs (run pinned: taskset -c 0).
qv_add_bench(core_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_manager_bench.cpp LIBS QVCore)
