#pragma once
// What each backend (os/win32/, os/posix/) gives the shared part of the OS layer (os/Hooks.cpp):
// the bare system calls, with no test override in front of them.
#include "os/Os.h"

#include <cstdint>

namespace os::backend {

// Milliseconds of a monotonic clock, modulo 2^32.
std::uint32_t SystemTickCount();
// The system's launch, as ShellOpen describes it.
LaunchResult SystemShellOpen(const char* file, const char* parameters);

} // namespace os::backend
