# INI profile files read by the configuration and the log facade.
qv_add_fuzzer(profile_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_fuzz.cpp LIBS qvplatform)
