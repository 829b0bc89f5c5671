# Processes, registry store, images: the image decoder reads skins and
# downloaded pictures.
qv_add_fuzzer(fuzz_image_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_fuzz.cpp LIBS qvplatform)
# Cross-process windows: byte streams from another process.
qv_add_fuzzer(window_frame_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_frame_fuzz.cpp LIBS qvplatform)
