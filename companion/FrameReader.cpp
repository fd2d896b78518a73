#include "companion/FrameReader.h"

#include <cstring>

namespace framechannel {

FrameReader::~FrameReader() { Close(); }

bool FrameReader::Open(const std::wstring& sceneText) {
    Close();
    std::wstring name(kBlockPrefix);
    name += sceneText;
    const os::BlockResult opened = os::OpenOrCreateBlock(name, kBlockSize);
    if (!opened.handle)
        return false;
    void* view = os::MapBlock(opened.handle, kBlockSize);
    if (view == nullptr) {
        os::CloseBlock(opened.handle);
        return false;
    }
    block_ = opened.handle;
    view_ = view;
    taken_ = false;
    return true;
}

void FrameReader::Close() {
    if (view_ != nullptr)
        os::UnmapBlock(view_, kBlockSize);
    view_ = nullptr;
    // The last user of the block removes it: the companion, or this side if it outlives it.
    os::CloseBlock(block_);
    block_ = os::BlockHandle{};
    taken_ = false;
}

FrameHeader FrameReader::Peek() const {
    if (view_ == nullptr)
        return FrameHeader{};
    char header[kHeaderSize];
    std::memcpy(header, static_cast<const char*>(view_) + kHeaderOffset, kHeaderSize);
    header[kHeaderSize - 1] = '\0';
    return ParseFrameHeader(header);
}

bool FrameReader::TakeNewFrame(std::vector<unsigned char>& pixels, Frame& frame) {
    const FrameHeader header = Peek();
    if (!header.taken || !header.lengthOk || (taken_ && header.sequence == lastSequence_))
        return false;
    if (header.width <= 0 || header.height <= 0 ||
        static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height) * 4 > kPixelAreaSize)
        return false;
    const std::size_t rowBytes = static_cast<std::size_t>(header.width) * 4;
    pixels.resize(rowBytes * static_cast<std::size_t>(header.height));
    const auto* area = static_cast<const unsigned char*>(view_) + kPixelOffset;
    // Stored bottom row first.
    for (int row = 0; row < header.height; ++row)
        std::memcpy(pixels.data() + static_cast<std::size_t>(row) * rowBytes,
                    area + static_cast<std::size_t>(header.height - 1 - row) * rowBytes, rowBytes);
    // The sequence read before the copy is what was taken: if the writer moved on meanwhile, the
    // next call sees a new sequence and copies the finished frame.
    taken_ = true;
    lastSequence_ = header.sequence;
    frame = Frame{header.sequence, header.width, header.height};
    return true;
}

} // namespace framechannel
