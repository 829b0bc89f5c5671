# The reference host as a whole process: today's month, another month, a year.
qv_add_bench(qvcal_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/qvcal_bench.cpp LIBS qvplatform)
if(TARGET qvcal_bench)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/benchroot/qvcal)
  target_compile_definitions(qvcal_bench PRIVATE QV_QVCAL="$<TARGET_FILE:qvcal>"
                             QV_BENCH_ROOT="${CMAKE_BINARY_DIR}/benchroot/qvcal")
  add_dependencies(qvcal_bench qvcal)
endif()
