#pragma once
// The shared block a companion publishes into: 8 MiB, a 1024-byte text header, then the pixels.
#include <cstddef>
#include <cstdint>

namespace pollcompanion {

constexpr std::size_t kBlockSize = 8388608;
constexpr std::size_t kHeaderSize = 1024;
constexpr std::uint64_t kFramePixelBytes = kBlockSize - kHeaderSize;

} // namespace pollcompanion
