// Win32 process identity: GetCurrentProcessId; nothing about threads or other processes.
#include "os/Os.h"

#include <windows.h>

namespace os {

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

} // namespace os
