# The reference host's cold start to the printed panel, and ShowMonth plus
# reading the 42 cells through the loaded calendar module.
qv_add_bench(module_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/module_bench.cpp LIBS QVCore QVLog)
if(TARGET module_bench)
  target_compile_definitions(module_bench PRIVATE QV_BIN_DIR="${QV_BIN_DIR}"
    QV_BENCH_DATA_DIR="${CMAKE_BINARY_DIR}/benchroot/module")
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/benchroot/module)
  add_dependencies(module_bench qvcal QVModCalendar)
endif()
