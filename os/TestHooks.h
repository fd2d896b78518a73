#pragma once
// What only tests use of the OS layer: a clock they drive and a launch they take over. Plugin code
// never includes this header.
#include "os/Os.h"

namespace os {

// Replaces the clock with a fixed value until ClearTestTickCount.
void SetTestTickCount(std::uint32_t milliseconds);
void ClearTestTickCount();

// While set, ShellOpen calls the hook instead of the system.
using LaunchHook = LaunchResult (*)(const char* file, const char* parameters);
void SetLaunchHook(LaunchHook hook);

} // namespace os
