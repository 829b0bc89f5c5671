# The in-memory decompressors: one zlib stream, one zip archive.
foreach(target memzip_fuzz filezip_fuzz)
  qv_add_fuzzer(${target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp LIBS QVLib)
endforeach()
