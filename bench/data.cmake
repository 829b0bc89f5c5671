# The SQLite layer beside the bare SQLite C API; XmlNode beside TinyXML alone.
find_package(SQLite3 REQUIRED)
qv_add_bench(data_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_bench.cpp
  LIBS QVLib SQLite::SQLite3 PkgConfig::TINYXML)
