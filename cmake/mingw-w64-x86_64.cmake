# Cross-compiles for Windows x86-64 with MinGW-w64 (posix threads); tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

find_program(OMBREL_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(OMBREL_MINGW_CC x86_64-w64-mingw32-gcc-posix)
if(NOT OMBREL_MINGW_CXX OR NOT OMBREL_MINGW_CC)
  message(FATAL_ERROR "x86_64-w64-mingw32-g++-posix not found: install Debian's g++-mingw-w64-x86-64-posix")
endif()
set(CMAKE_C_COMPILER ${OMBREL_MINGW_CC})
set(CMAKE_CXX_COMPILER ${OMBREL_MINGW_CXX})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 has no wine64 on PATH; its loader lives here.
find_program(OMBREL_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(OMBREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OMBREL_WINE})
else()
  message(WARNING "wine64 not found: the Windows tests cannot run (install Debian's wine64)")
endif()
