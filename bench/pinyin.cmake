# ChStringToPinyin beside a bare flat-table lookup over the same dictionary,
# which the benchmark finds in its own program directory.
qv_add_bench(pinyin_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pinyin_bench.cpp LIBS QVLib)
if(TARGET pinyin_bench)
  configure_file(${PROJECT_SOURCE_DIR}/data/hanzi_pinyin.dict ${CMAKE_BINARY_DIR}/bench/hanzi_pinyin.dict COPYONLY)
endif()
