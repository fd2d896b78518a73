#pragma once
// Random bytes from the system's cryptographic source (getrandom, BCryptGenRandom), for secrets.
#include <cstddef>

namespace pollcompanion::platform {

// Fills size bytes at out; false when the system gave none.
bool RandomBytes(void* out, std::size_t size);

} // namespace pollcompanion::platform
