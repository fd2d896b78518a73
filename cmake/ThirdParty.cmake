# Header-only libraries from Debian's packages. They are copied into the build tree so the
# cross build sees them without the whole of /usr/include (which holds glibc's headers).
set(OMBREL_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)

find_path(OMBREL_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
find_path(OMBREL_STB_DIR stb_image_write.h PATHS /usr/include/stb NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT OMBREL_NLOHMANN_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install Debian's nlohmann-json3-dev")
endif()
if(NOT OMBREL_STB_DIR)
  message(FATAL_ERROR "stb_image_write.h not found: install Debian's libstb-dev")
endif()
file(COPY ${OMBREL_NLOHMANN_DIR}/nlohmann DESTINATION ${OMBREL_THIRD_PARTY_INCLUDE})
file(COPY ${OMBREL_STB_DIR}/stb_image_write.h ${OMBREL_STB_DIR}/stb_image.h
     DESTINATION ${OMBREL_THIRD_PARTY_INCLUDE}/stb)

add_library(ombrel_third_party INTERFACE)
target_include_directories(ombrel_third_party SYSTEM INTERFACE ${OMBREL_THIRD_PARTY_INCLUDE})

if(OMBREL_BUILD_TESTS)
  set(OMBREL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  if(NOT EXISTS ${OMBREL_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found at ${OMBREL_GTEST_SOURCE}: install Debian's googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${OMBREL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# Boost (header-only): Asio for the companion's event loop, CRC for its journal. Boost is too large to copy, so the
# build tree links to Debian's folder, again keeping the rest of /usr/include out of sight.
find_path(OMBREL_BOOST_DIR boost/asio.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT OMBREL_BOOST_DIR)
  message(FATAL_ERROR "boost/asio.hpp not found: install Debian's libboost1.74-dev")
endif()
set(OMBREL_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/third_party/boost-include)
file(MAKE_DIRECTORY ${OMBREL_BOOST_INCLUDE})
file(CREATE_LINK ${OMBREL_BOOST_DIR}/boost ${OMBREL_BOOST_INCLUDE}/boost SYMBOLIC)
add_library(ombrel_boost INTERFACE)
target_include_directories(ombrel_boost SYSTEM INTERFACE ${OMBREL_BOOST_INCLUDE})
target_compile_definitions(ombrel_boost INTERFACE BOOST_ASIO_NO_DEPRECATED)
if(WIN32)
  target_compile_definitions(ombrel_boost INTERFACE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN)
  target_link_libraries(ombrel_boost INTERFACE ws2_32 mswsock)
endif()

# The companion's text stack: FreeType (with libpng for colour emoji), HarfBuzz, FriBidi, utf8proc;
# libpng also writes the control page's pictures.
# Linux links Debian's libraries; Debian has no MinGW builds of them, so for Windows
# scripts/mingw-deps.sh builds static ones from Debian's sources of the same versions (cached
# outside the checkout). Only the companion links these; the plugin does not.
add_library(ombrel_text INTERFACE)
if(WIN32)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/mingw-deps.sh
                  OUTPUT_VARIABLE OMBREL_MINGW_DEPS RESULT_VARIABLE deps_result OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT deps_result EQUAL 0 OR NOT EXISTS "${OMBREL_MINGW_DEPS}/.complete")
    message(FATAL_ERROR "scripts/mingw-deps.sh could not build the Windows text libraries (see its messages above)")
  endif()
  message(STATUS "Windows text libraries: ${OMBREL_MINGW_DEPS}")
  set(deps ${OMBREL_MINGW_DEPS})
  target_include_directories(ombrel_text SYSTEM INTERFACE ${deps}/include ${deps}/include/freetype2
                             ${deps}/include/harfbuzz ${deps}/include/fribidi)
  target_link_libraries(ombrel_text INTERFACE ${deps}/lib/libharfbuzz.a ${deps}/lib/libfreetype.a
                        ${deps}/lib/libpng16.a ${deps}/lib/libz.a ${deps}/lib/libfribidi.a ${deps}/lib/libutf8proc.a)
  target_compile_definitions(ombrel_text INTERFACE UTF8PROC_STATIC FRIBIDI_LIB_STATIC)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(OMBREL_TEXT REQUIRED IMPORTED_TARGET freetype2 harfbuzz fribidi libutf8proc libpng)
  target_link_libraries(ombrel_text INTERFACE PkgConfig::OMBREL_TEXT)
endif()
