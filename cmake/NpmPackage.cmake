# Fetches a pinned npm tarball with `npm pack` into a git-ignored cache, checks its
# SHA-256 and unpacks it under the build tree. Packages are data or source only:
# nothing from them is ever run, and no install script is triggered.
#
#   tersify_npm_package(<name> <version> <sha256> <out-var>)
# sets <out-var> to the unpacked `package/` directory.
set(TERSIFY_NPM_CACHE "${PROJECT_SOURCE_DIR}/third_party/cache" CACHE PATH
    "Where npm tarballs are kept between builds")
find_program(NPM_EXECUTABLE npm)

function(tersify_npm_package name version sha256 out_var)
  string(REGEX REPLACE "^@" "" flat "${name}")
  string(REPLACE "/" "-" flat "${flat}")
  set(tarball "${TERSIFY_NPM_CACHE}/${flat}-${version}.tgz")
  if(EXISTS "${tarball}")
    file(SHA256 "${tarball}" have)
    if(NOT have STREQUAL sha256)
      message(STATUS "npm: ${tarball} has the wrong hash; fetching again")
      file(REMOVE "${tarball}")
    endif()
  endif()
  if(NOT EXISTS "${tarball}")
    if(NOT NPM_EXECUTABLE)
      message(FATAL_ERROR "npm is needed to fetch ${name}@${version} (run scripts/install-deps.sh)")
    endif()
    file(MAKE_DIRECTORY "${TERSIFY_NPM_CACHE}")
    execute_process(
      COMMAND "${NPM_EXECUTABLE}" pack "${name}@${version}" --silent --ignore-scripts
              --pack-destination "${TERSIFY_NPM_CACHE}"
      WORKING_DIRECTORY "${TERSIFY_NPM_CACHE}"
      RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0 OR NOT EXISTS "${tarball}")
      message(FATAL_ERROR "npm pack ${name}@${version} failed (${rc})")
    endif()
  endif()
  file(SHA256 "${tarball}" have)
  if(NOT have STREQUAL sha256)
    file(REMOVE "${tarball}")
    message(FATAL_ERROR "npm: ${name}@${version} hash mismatch: got ${have}, want ${sha256}")
  endif()
  set(dest "${CMAKE_BINARY_DIR}/npm/${flat}-${version}")
  if(NOT EXISTS "${dest}/.unpacked-${sha256}")
    file(REMOVE_RECURSE "${dest}")
    file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${dest}")
    file(TOUCH "${dest}/.unpacked-${sha256}")
  endif()
  set(${out_var} "${dest}/package" PARENT_SCOPE)
endfunction()
