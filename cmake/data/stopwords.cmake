# Stop-word lists from stopwords-iso, compiled in as constant data.
set(_stopwords_out "${CMAKE_BINARY_DIR}/generated/stopword_data.h")
add_custom_command(
  OUTPUT "${_stopwords_out}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND "${NODE_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/scripts/stopwords_to_cpp.mjs"
          "${STOPWORDS_ISO_DIR}/stopwords-iso.json" "${_stopwords_out}"
  DEPENDS "${PROJECT_SOURCE_DIR}/scripts/stopwords_to_cpp.mjs" "${PROJECT_SOURCE_DIR}/scripts/c_literal.mjs"
          "${STOPWORDS_ISO_DIR}/stopwords-iso.json"
  COMMENT "Converting stop-word lists"
  VERBATIM)
list(APPEND TERSIFY_GENERATED_SOURCES "${_stopwords_out}")
