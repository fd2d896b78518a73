// Win32 launching: ShellExecuteA with the verb "open", passed straight through; no waiting and no
// handle on the started process.
#include "os/Os.h"

#include <atomic>
#include <cstdint>

#include <windows.h>
#include <shellapi.h>

namespace os {
namespace {

std::atomic<LaunchHook> launchHook{nullptr};

} // namespace

LaunchResult ShellOpen(const char* file, const char* parameters) {
    if (const LaunchHook hook = launchHook.load(std::memory_order_acquire))
        return hook(file, parameters);
    HINSTANCE started = ShellExecuteA(nullptr, "open", file, parameters, nullptr, SW_SHOW);
    const DWORD lastError = GetLastError();
    LaunchResult result;
    result.result = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(started));
    result.lastError = lastError;
    return result;
}

void SetLaunchHook(LaunchHook hook) { launchHook.store(hook, std::memory_order_release); }

} // namespace os
