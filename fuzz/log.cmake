# INI profile files read by the configuration and the log facade.
qv_add_fuzzer(profile_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_fuzz.cpp LIBS qvplatform)
# The outside parts of an activity report through sampling and composition.
qv_add_fuzzer(activity_message_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/activity_message_fuzz.cpp
  $<TARGET_OBJECTS:QVLogObjects> LIBS QVLib)
