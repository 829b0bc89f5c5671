# Memzip beside zlib; Filezip beside a bare minizip loop.
qv_add_bench(zip_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/zip_bench.cpp LIBS QVLib PkgConfig::QV_ZIP_LIBS)
