// Windows: BCryptGenRandom with the system's preferred generator; nothing of POSIX.
#include "platform/Random.h"

#include <windows.h>

#include <bcrypt.h>

namespace pollcompanion::platform {

bool RandomBytes(void* out, std::size_t size) {
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

} // namespace pollcompanion::platform
