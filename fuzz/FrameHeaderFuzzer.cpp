// Feeds arbitrary bytes to the header parse as a companion (or any program of the session)
// could leave them in the shared block.
#include "companion/SharedBitmapImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly the 1024 bytes the reader copies: the input's bytes, the rest as a stale block might be.
    char header[kSharedHeaderSize];
    std::memset(header, size > 0 ? data[size - 1] : 0, sizeof header);
    std::memcpy(header, data, size < sizeof header ? size : sizeof header);

    const FrameHeader parsed = ParseFrameHeader(header);
    if (parsed.taken && !parsed.lengthOk)
        std::abort(); // a header that fails the length test is never taken
    return 0;
}
