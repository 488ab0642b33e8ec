# Language-detector tables: trigram profiles and script ranges from franc's data files.
set(_franc_out "${CMAKE_BINARY_DIR}/generated/franc_data.h")
add_custom_command(
  OUTPUT "${_franc_out}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND "${NODE_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/scripts/franc_to_cpp.mjs"
          "${FRANC_DIR}/data.js" "${FRANC_DIR}/expressions.js" "${_franc_out}"
  DEPENDS "${PROJECT_SOURCE_DIR}/scripts/franc_to_cpp.mjs" "${PROJECT_SOURCE_DIR}/scripts/c_literal.mjs"
          "${FRANC_DIR}/data.js" "${FRANC_DIR}/expressions.js"
  COMMENT "Converting franc language profiles"
  VERBATIM)
list(APPEND TERSIFY_GENERATED_SOURCES "${_franc_out}")
