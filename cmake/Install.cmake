# Install rules: the public library, its two headers, a CMake package exporting
# tersify::tersify (with a version file), a pkg-config file and the notices of the
# third-party code and data compiled into the library. Nothing else of the build
# (engine archive, internal headers, tests, benchmarks) is installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

target_include_directories(tersify PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS tersify EXPORT tersifyTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES
  "${PROJECT_SOURCE_DIR}/include/tersify/tersify.h"
  "${PROJECT_SOURCE_DIR}/include/tersify/tersify.hpp"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/tersify")
# share/doc/tersify/ (CMAKE_INSTALL_DOCDIR follows the project name).
install(FILES "${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

set(tersify_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/tersify")
install(EXPORT tersifyTargets NAMESPACE tersify:: DESTINATION "${tersify_cmake_dir}")

# The static library's link interface names the system libraries' targets; the
# package finds them again on the consumer's side.
if(TERSIFY_SHARED)
  set(TERSIFY_PACKAGE_DEPENDENCIES "")
else()
  set(TERSIFY_PACKAGE_DEPENDENCIES [=[
include(CMakeFindDependencyMacro)
find_dependency(Boost 1.81 CONFIG COMPONENTS json)
find_dependency(ICU 72 COMPONENTS uc i18n)
find_dependency(tomlplusplus 3)
find_dependency(PNG)
find_dependency(JPEG)
find_dependency(TIFF)
find_dependency(PkgConfig)
if(NOT TARGET PkgConfig::PCRE2)
  pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
endif()
if(NOT TARGET tersify::stemmer)
  find_library(TERSIFY_STEMMER_LIBRARY stemmer)
  if(NOT TERSIFY_STEMMER_LIBRARY)
    set(tersify_FOUND FALSE)
    set(tersify_NOT_FOUND_MESSAGE "libstemmer (Snowball) not found")
    return()
  endif()
  add_library(tersify::stemmer UNKNOWN IMPORTED)
  set_target_properties(tersify::stemmer PROPERTIES IMPORTED_LOCATION "${TERSIFY_STEMMER_LIBRARY}")
endif()
]=])
endif()

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/tersifyConfig.cmake.in"
  "${CMAKE_BINARY_DIR}/package/tersifyConfig.cmake"
  INSTALL_DESTINATION "${tersify_cmake_dir}")
# 0.x releases: only the same minor version is compatible.
write_basic_package_version_file("${CMAKE_BINARY_DIR}/package/tersifyConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES
  "${CMAKE_BINARY_DIR}/package/tersifyConfig.cmake"
  "${CMAKE_BINARY_DIR}/package/tersifyConfigVersion.cmake"
  DESTINATION "${tersify_cmake_dir}")

# pkg-config: paths relative to the .pc file, so `cmake --install --prefix` anywhere works.
file(RELATIVE_PATH TERSIFY_PC_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" TERSIFY_PC_PREFIX "${TERSIFY_PC_PREFIX}")
if(TERSIFY_SHARED)
  set(TERSIFY_PC_REQUIRES "")
  set(TERSIFY_PC_LIBS_EXTRA "")
else()
  # A static library names what it needs in Requires and Libs, so that a plain
  # `pkg-config --libs tersify` links.
  set(TERSIFY_PC_REQUIRES "Requires: icu-uc icu-i18n libpcre2-8 libpng libjpeg libtiff-4 zlib tomlplusplus")
  set(TERSIFY_PC_LIBS_EXTRA " -lstemmer -lboost_json -lstdc++ -lm")
endif()
configure_file("${PROJECT_SOURCE_DIR}/cmake/tersify.pc.in" "${CMAKE_BINARY_DIR}/package/tersify.pc" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/package/tersify.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
