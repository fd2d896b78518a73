#include "publish/FramePublisher.h"

#include "companion/FrameChannel.h"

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
    const os::BlockResult opened = os::OpenOrCreateBlock(name_, framechannel::kBlockSize);
    if (!opened.handle) {
        error = "cannot open or create the shared block (system error " + std::to_string(opened.error) + ")";
        return false;
    }
    void* view = os::MapBlock(opened.handle, framechannel::kBlockSize);
    if (view == nullptr) {
        os::CloseBlock(opened.handle);
        error = "cannot map the shared block: it may exist with fewer than " + std::to_string(framechannel::kBlockSize) + " bytes";
        return false;
    }
    block_ = opened.handle;
    view_ = view;
    // Continue after the number already there, so a reader that saw the block before (an
    // earlier companion for the scene) takes the next header as new.
    char header[framechannel::kHeaderSize];
    std::memcpy(header, static_cast<const char*>(view_) + framechannel::kHeaderOffset, sizeof header);
    const std::int32_t existing = LeadingSequence(header, sizeof header);
    sequence_ = existing > 0 ? existing : 0;
    return true;
}

void FramePublisher::Detach() {
    if (view_ != nullptr) {
        os::UnmapBlock(view_, framechannel::kBlockSize);
        view_ = nullptr;
    }
    if (block_) {
        os::CloseBlock(block_);
        block_ = {};
    }
}

PublishResult FramePublisher::Publish(const Image& image) {
    return Publish(framechannel::PixelView{image.Pixels().data(), image.Width(), image.Height(),
                                           static_cast<std::size_t>(image.Width()) * 4});
}

PublishResult FramePublisher::Publish(const framechannel::PixelView& frame) {
    PublishResult result;
    const auto width = static_cast<std::uint64_t>(frame.width > 0 ? frame.width : 0);
    const auto height = static_cast<std::uint64_t>(frame.height > 0 ? frame.height : 0);
    const std::uint64_t bytes = width * height * 4;
    if (width == 0 || height == 0 || frame.pixels == nullptr) {
        result.error = "refusing an empty frame";
        return result;
    }
    if (bytes > framechannel::kPixelAreaSize) {
        result.error = "refusing a " + std::to_string(width) + " x " + std::to_string(height) + " frame: it needs " +
                       std::to_string(bytes) + " bytes of pixels, the shared block holds " +
                       std::to_string(framechannel::kPixelAreaSize);
        return result;
    }
    if (frame.stride < width * 4) {
        result.error = "refusing a frame whose rows are shorter than its width";
        return result;
    }
    if (view_ == nullptr && !Attach(result.error)) {
        return result;
    }
    const std::int32_t next = sequence_ >= std::numeric_limits<std::int32_t>::max() ? 1 : sequence_ + 1;
    if (!framechannel::WriteFrame(view_, frame, next)) {
        result.error = "the frame could not be written";
        return result;
    }
    sequence_ = next;
    result.published = true;
    result.sequence = sequence_;
    return result;
}

} // namespace pollcompanion
