# Byte-pair vocabularies of tiktoken@1.0.22, converted at build time into compact
# rank blobs embedded through an assembler .incbin (fast to build, no giant arrays to
# compile), plus a header with each encoding's pattern and special tokens.
set(_tk_out "${CMAKE_BINARY_DIR}/generated/tiktoken")
set(_tk_script "${CMAKE_CURRENT_LIST_DIR}/tiktoken_blob.js")
set(_tk_inputs "")
foreach(_e gpt2 r50k_base p50k_base p50k_edit cl100k_base o200k_base)
  list(APPEND _tk_inputs "${TIKTOKEN_DIR}/encoders/${_e}.json")
endforeach()
set(_tk_blobs "${_tk_out}/r50k.bin" "${_tk_out}/p50k.bin" "${_tk_out}/cl100k.bin" "${_tk_out}/o200k.bin")
add_custom_command(
  OUTPUT "${_tk_out}/tiktoken_vocab.S" "${_tk_out}/tiktoken_meta.inc" ${_tk_blobs}
  COMMAND "${NODE_EXECUTABLE}" "${_tk_script}" "${TIKTOKEN_DIR}/encoders" "${_tk_out}"
  DEPENDS "${_tk_script}" ${_tk_inputs}
  COMMENT "Converting the tiktoken vocabularies"
  VERBATIM)
set_source_files_properties("${_tk_out}/tiktoken_vocab.S" PROPERTIES
  GENERATED TRUE OBJECT_DEPENDS "${_tk_blobs}")
set_source_files_properties("${PROJECT_SOURCE_DIR}/src/vocab.cpp" PROPERTIES
  OBJECT_DEPENDS "${_tk_out}/tiktoken_meta.inc")
list(APPEND TERSIFY_GENERATED_SOURCES "${_tk_out}/tiktoken_vocab.S")
