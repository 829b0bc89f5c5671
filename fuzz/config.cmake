# Outside data of the configuration library: announcement payloads from other
# processes and the configuration files.
qv_add_fuzzer(config_announcement_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_announcement_fuzz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../config/announcement.cpp)
qv_add_fuzzer(config_cache_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_cache_fuzz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../config/config_text.cpp LIBS QVLib)
