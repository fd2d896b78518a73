// What both backends share: the test clock's override and the launch hook, in front of each
// backend's own system call (os/Backend.h).
#include "os/Backend.h"
#include "os/TestHooks.h"

#include <atomic>
#include <cstdint>

namespace os {
namespace {

// Bit 32 says the override is set, the low 32 bits hold its value: one atomic, no torn pair.
constexpr std::uint64_t kOverrideSet = std::uint64_t{1} << 32;
std::atomic<std::uint64_t> testTick{0};
std::atomic<LaunchHook> launchHook{nullptr};

} // namespace

std::uint32_t TickCount() {
    const std::uint64_t forced = testTick.load(std::memory_order_acquire);
    if (forced & kOverrideSet)
        return static_cast<std::uint32_t>(forced);
    return backend::SystemTickCount();
}

void SetTestTickCount(std::uint32_t milliseconds) {
    testTick.store(kOverrideSet | milliseconds, std::memory_order_release);
}

void ClearTestTickCount() { testTick.store(0, std::memory_order_release); }

LaunchResult ShellOpen(const char* file, const char* parameters) {
    if (const LaunchHook hook = launchHook.load(std::memory_order_acquire))
        return hook(file, parameters);
    return backend::SystemShellOpen(file, parameters);
}

void SetLaunchHook(LaunchHook hook) { launchHook.store(hook, std::memory_order_release); }

} // namespace os
