# Calendar arithmetic: lunar conversion of every day 1901..2050, month grids.
qv_add_bench(calendar_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/calendar_bench.cpp LIBS qvcalendar_core)
if(TARGET calendar_bench)
  target_compile_definitions(calendar_bench PRIVATE QV_BIN_DIR="${QV_BIN_DIR}")
endif()
