# Configuration manager: SetInt beside a bare profile write, GetInt beside a
# locked map lookup, batched SaveDspParam beside 42 single writes.
qv_add_bench(config_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_bench.cpp LIBS QVConfig QVCore qvplatform)
