# Process scans: CheckProcessExist over the whole process list, beside a bare
# read of /proc's directory (the floor any scan pays).
qv_add_bench(system_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_bench.cpp
  LIBS QVLib qvplatform)
