# Outside data read by the core: the module manifest "Module.xml".
qv_add_fuzzer(core_manifest_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_manifest_fuzz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../core/manifest.cpp LIBS QVLib)
