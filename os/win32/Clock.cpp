// Win32 tick count: GetTickCount, passed straight through; no wall-clock time.
#include "os/Backend.h"

#include <windows.h>

namespace os::backend {

std::uint32_t SystemTickCount() { return GetTickCount(); }

} // namespace os::backend
