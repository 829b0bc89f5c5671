# holiday.xml loader of the calendar module.
qv_add_fuzzer(calendar_holidays_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/holidays_fuzz.cpp LIBS qvcalendar_core)
