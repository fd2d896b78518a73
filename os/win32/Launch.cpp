// Win32 launching: ShellExecuteA with the verb "open", passed straight through; no waiting and no
// handle on the started process.
#include "os/Backend.h"

#include <cstdint>

#include <windows.h>
#include <shellapi.h>

namespace os::backend {

LaunchResult SystemShellOpen(const char* file, const char* parameters) {
    HINSTANCE started = ShellExecuteA(nullptr, "open", file, parameters, nullptr, SW_SHOW);
    const DWORD lastError = GetLastError();
    LaunchResult result;
    result.result = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(started));
    result.lastError = lastError;
    return result;
}

} // namespace os::backend
