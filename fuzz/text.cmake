# Decoders of outside text: UTF-8, Base64, URL escapes and GB18030.
foreach(target utf8_decode_fuzz base64_decode_fuzz url_decode_fuzz gb18030_fuzz)
  qv_add_fuzzer(${target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp LIBS QVLib)
endforeach()
