#pragma once
// Marks what the host library HostApi exports; a plugin sees the same names as imports.
#if defined(_WIN32)
#  if defined(HOSTAPI_BUILD)
#    define HOSTAPI __declspec(dllexport)
#  else
#    define HOSTAPI __declspec(dllimport)
#  endif
#else
#  define HOSTAPI __attribute__((visibility("default")))
#endif
