# Warnings, sanitizers and the runtime linking every target of the project shares.
add_library(ombrel_options INTERFACE)
target_compile_options(ombrel_options INTERFACE -Wall -Wextra)
if(OMBREL_WARNINGS_AS_ERRORS)
  target_compile_options(ombrel_options INTERFACE -Werror)
endif()

if(OMBREL_SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "The sanitizers are for the native build only")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(OMBREL_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
  # The staged tree must run under Wine with nothing else installed: no MinGW runtime DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()
