# ChangeBmpSkin on a 1920 x 1080 bitmap beside a bare per-pixel loop.
qv_add_bench(color_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/color_bench.cpp LIBS QVLib)
