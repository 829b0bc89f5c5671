# Parsers of outside data in the data layers: XML text and encoded binaries.
foreach(target xml_load_fuzz sqlite_binary_fuzz)
  qv_add_fuzzer(${target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp LIBS QVLib)
endforeach()
