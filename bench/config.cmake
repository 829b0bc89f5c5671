# Configuration manager: SetInt beside a bare profile write, GetInt beside a
# locked map lookup, batched SaveDspParam beside 42 single writes.
qv_add_bench(config_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_bench.cpp LIBS QVConfig QVCore qvplatform)

# A change from SetInt here to OnConfigChanged in another process, beside one
# bare call-hub round trip. The other processes are the test peer program.
qv_add_bench(config_hub_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_hub_bench.cpp
  LIBS QVConfig QVCore QVLib qvplatform hubwire)
if(TARGET config_hub_bench)
  target_compile_definitions(config_hub_bench PRIVATE
    QV_CONFIG_HUB_PEER="${CMAKE_BINARY_DIR}/tests/config_hub_peer" QV_HUB_LIBRARY="${QV_BIN_DIR}/libhubwire.so")
  if(TARGET config_hub_peer)
    add_dependencies(config_hub_bench config_hub_peer)
  endif()
endif()
