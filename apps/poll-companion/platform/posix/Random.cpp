// Linux: getrandom(2), the kernel's cryptographic source; nothing of Windows.
#include "platform/Random.h"

#include <cerrno>
#include <sys/random.h>

namespace pollcompanion::platform {

bool RandomBytes(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    // getrandom may return fewer bytes than asked, so the loop goes on until size reaches zero. An
    // interrupted call is retried; a size of zero returns true at once.
    while (size > 0) {
        const ssize_t got = ::getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace pollcompanion::platform
