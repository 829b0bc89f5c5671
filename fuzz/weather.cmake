# Weather and constellation service replies of the calendar module.
qv_add_fuzzer(weather_reply_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/weather_fuzz.cpp LIBS qvweather_core)
qv_add_fuzzer(star_detail_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/star_detail_fuzz.cpp LIBS qvweather_core)
