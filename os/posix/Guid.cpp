// POSIX GUIDs: version 4 (random) from the kernel's random source; no time- or host-based GUIDs.
#include "os/Os.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace os {
namespace {

bool FillFromKernel(std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = getrandom(bytes + done, count - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    if (done == count)
        return true;

    // O_CLOEXEC keeps this descriptor from leaking into programs the host starts at the same
    // moment.
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    done = 0;
    while (done < count) {
        const ssize_t got = read(fd, bytes + done, count - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    return done == count;
}

// Last resort when the kernel gives no randomness: distinct within the process and unlikely to
// repeat across processes, though not unpredictable.
void FillFallback(std::uint8_t* bytes, std::size_t count) {
    // The counter gives each call a distinct offset, so two calls in the same nanosecond still
    // start from different states.
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t state = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                          static_cast<std::uint64_t>(now.tv_nsec);
    state ^= static_cast<std::uint64_t>(getpid()) << 40;
    state += counter.fetch_add(1) * 0x9E3779B97F4A7C15u;
    // Each round yields eight bytes, lowest byte first. Sixteen bytes take two full rounds, and
    // the inner bound stops a partial last round.
    for (std::size_t i = 0; i < count; i += 8) {
        state += 0x9E3779B97F4A7C15u; // SplitMix64
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        for (std::size_t j = 0; j < 8 && i + j < count; ++j)
            bytes[i + j] = static_cast<std::uint8_t>(z >> (8 * j));
    }
}

} // namespace

Guid NewGuid() {
    std::uint8_t bytes[16];
    if (!FillFromKernel(bytes, sizeof bytes))
        FillFallback(bytes, sizeof bytes);
    Guid guid{};
    // The fields take the random bytes in host byte order.
    std::memcpy(&guid.data1, bytes, 4);
    std::memcpy(&guid.data2, bytes + 4, 2);
    std::memcpy(&guid.data3, bytes + 6, 2);
    std::memcpy(guid.data4, bytes + 8, 8);
    // For example, 0xABCD becomes 0x4BCD, and a data4[0] of 0xFF becomes 0xBF.
    guid.data3 = static_cast<std::uint16_t>((guid.data3 & 0x0FFF) | 0x4000); // version 4
    guid.data4[0] = static_cast<std::uint8_t>((guid.data4[0] & 0x3F) | 0x80); // RFC 4122 variant
    return guid;
}

} // namespace os
