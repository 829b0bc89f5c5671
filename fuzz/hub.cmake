# Outside data of the call hub: request frames and reply heads from other
# processes, and the payloads that arrive with them.
qv_add_fuzzer(hub_frame_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/hub_frame_fuzz.cpp LIBS hubwire_core)
qv_add_fuzzer(hub_payload_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/hub_payload_fuzz.cpp LIBS hubwire_core)
