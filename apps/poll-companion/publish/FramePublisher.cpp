#include "publish/FramePublisher.h"

#include "publish/SharedBlock.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>

namespace pollcompanion {

std::int32_t LeadingSequence(const char* header, std::size_t size) {
    std::size_t i = 0;
    while (i < size && header[i] == '|') {
        ++i;
    }
    std::int64_t value = 0;
    bool any = false;
    for (; i < size && header[i] >= '0' && header[i] <= '9'; ++i) {
        value = value * 10 + (header[i] - '0');
        any = true;
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return -1;
        }
    }
    return any ? static_cast<std::int32_t>(value) : -1;
}

FramePublisher::~FramePublisher() { Detach(); }

bool FramePublisher::Attach(std::string& error) {
    const os::BlockResult opened = os::OpenOrCreateBlock(name_, kBlockSize);
    if (!opened.handle) {
        error = "cannot open or create the shared block (system error " + std::to_string(opened.error) + ")";
        return false;
    }
    void* view = os::MapBlock(opened.handle, kBlockSize);
    if (view == nullptr) {
        os::CloseBlock(opened.handle);
        error = "cannot map the shared block: it may exist with fewer than " + std::to_string(kBlockSize) + " bytes";
        return false;
    }
    block_ = opened.handle;
    view_ = view;
    // Continue after the number already there, so a reader that saw the block before (an
    // earlier companion for the scene) takes the next header as new.
    char header[kHeaderSize];
    std::memcpy(header, view_, kHeaderSize);
    const std::int32_t existing = LeadingSequence(header, kHeaderSize);
    sequence_ = existing > 0 ? existing : 0;
    return true;
}

void FramePublisher::Detach() {
    if (view_ != nullptr) {
        os::UnmapBlock(view_, kBlockSize);
        view_ = nullptr;
    }
    if (block_) {
        os::CloseBlock(block_);
        block_ = {};
    }
}

PublishResult FramePublisher::Publish(const Image& image) {
    PublishResult result;
    const auto width = static_cast<std::uint64_t>(image.Width());
    const auto height = static_cast<std::uint64_t>(image.Height());
    const std::uint64_t bytes = width * height * 4;
    if (width == 0 || height == 0) {
        result.error = "refusing an empty frame";
        return result;
    }
    if (bytes > kFramePixelBytes) {
        result.error = "refusing a " + std::to_string(width) + " x " + std::to_string(height) + " frame: it needs " +
                       std::to_string(bytes) + " bytes of pixels, the shared block holds " +
                       std::to_string(kFramePixelBytes);
        return result;
    }
    if (image.Pixels().size() != bytes) {
        result.error = "refusing a frame whose pixels do not match its size";
        return result;
    }
    if (view_ == nullptr && !Attach(result.error)) {
        return result;
    }

    auto* pixels = static_cast<std::uint8_t*>(view_) + kHeaderSize;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    // Bottom row first: the host draws the texture's first row at the bottom.
    for (int row = 0; row < image.Height(); ++row) {
        std::memcpy(pixels + static_cast<std::size_t>(row) * rowBytes, image.Row(image.Height() - 1 - row), rowBytes);
    }

    sequence_ = sequence_ >= std::numeric_limits<std::int32_t>::max() ? 1 : sequence_ + 1;
    char header[64];
    const int length = std::snprintf(header, sizeof header, "%d|0|%d|%d|0|0", static_cast<int>(sequence_),
                                     image.Width(), image.Height());
    // The pixels must be in place before the header that announces them.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::memcpy(view_, header, static_cast<std::size_t>(length) + 1);
    std::atomic_thread_fence(std::memory_order_seq_cst);

    result.published = true;
    result.sequence = sequence_;
    return result;
}

} // namespace pollcompanion
