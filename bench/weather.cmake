# Weather: reply parsing, and a full load against the loopback fake service
# beside its two bare GETs.
qv_add_bench(weather_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/weather_bench.cpp
  LIBS qvweather_core qv_fake_service_lib)
