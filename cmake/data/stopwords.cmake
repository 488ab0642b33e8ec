# Stop-word lists of the stopword package, less the words of stopword_exclusions.txt,
# compiled in as constant data.
set(_stopwords_out "${CMAKE_BINARY_DIR}/generated/stopword_data.h")
set(_stopwords_exclusions "${CMAKE_CURRENT_LIST_DIR}/stopword_exclusions.txt")
file(GLOB _stopwords_lists "${STOPWORD_DIR}/src/stopwords_*.js")
add_custom_command(
  OUTPUT "${_stopwords_out}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND "${NODE_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/scripts/stopwords_to_cpp.mjs"
          "${STOPWORD_DIR}/src" "${_stopwords_exclusions}" "${_stopwords_out}"
  DEPENDS "${PROJECT_SOURCE_DIR}/scripts/stopwords_to_cpp.mjs" "${PROJECT_SOURCE_DIR}/scripts/c_literal.mjs"
          "${_stopwords_exclusions}" ${_stopwords_lists}
  COMMENT "Converting stop-word lists"
  VERBATIM)
list(APPEND TERSIFY_GENERATED_SOURCES "${_stopwords_out}")
