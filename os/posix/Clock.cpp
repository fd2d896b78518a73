// POSIX tick count: CLOCK_MONOTONIC milliseconds modulo 2^32; no wall-clock time and no sleeping.
#include "os/Backend.h"

#include <cstdint>

#include <time.h>

namespace os::backend {

std::uint32_t SystemTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

} // namespace os::backend
