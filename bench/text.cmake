# Character sets against a bare iconv loop; Base64 and URL encoding throughput.
qv_add_bench(text_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_bench.cpp ${PROJECT_SOURCE_DIR}/testing/platform/iconv_baseline.cpp
  LIBS QVLib qvplatform)
