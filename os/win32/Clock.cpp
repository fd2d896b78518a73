// Win32 tick count: GetTickCount, with a process-wide override for tests; no wall-clock time.
#include "os/Os.h"

#include <atomic>
#include <cstdint>

#include <windows.h>

namespace os {
namespace {

// Bit 32 says the override is set, the low 32 bits hold its value: one atomic, no torn pair.
constexpr std::uint64_t kOverrideSet = std::uint64_t{1} << 32;
std::atomic<std::uint64_t> testTick{0};

} // namespace

std::uint32_t TickCount() {
    const std::uint64_t forced = testTick.load(std::memory_order_acquire);
    if (forced & kOverrideSet)
        return static_cast<std::uint32_t>(forced);
    return GetTickCount();
}

void SetTestTickCount(std::uint32_t milliseconds) {
    testTick.store(kOverrideSet | milliseconds, std::memory_order_release);
}

void ClearTestTickCount() { testTick.store(0, std::memory_order_release); }

} // namespace os
