/*
 * Writes pictures into a named shared block, attaching on first use and again after a failed
 * attach. Every Publish overload ends in Write, which checks the frame against the pixel area and
 * then has framechannel write either the whole picture or only listed areas under the next
 * sequence number. lastWidth_, lastHeight_ and sinceWhole_ decide when a partial write is allowed.
 * That needs a whole picture of the same size written by this publisher, and allows at most
 * kWholeEvery-1 partial ones in a row. Attach resumes numbering from the header already in the
 * block.
 */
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
    // Checking after each digit keeps value at most ten times the int32 maximum plus 9, far inside
    // int64, so a long run of digits cannot overflow. For example, "||42|" gives 42 and "|x" gives
    // -1.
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
    // Zero sizes mark the block's contents as unknown, so the first picture after attaching is
    // written whole.
    lastWidth_ = 0;
    lastHeight_ = 0;
    // Continue after the number already there, so a reader that saw the block before (an
    // earlier companion for the scene) takes the next header as new.
    char header[framechannel::kHeaderSize];
    std::memcpy(header, static_cast<const char*>(view_) + framechannel::kHeaderOffset, sizeof header);
    const std::int32_t existing = LeadingSequence(header, sizeof header);
    // A zero or unreadable (-1) number starts from 0, so the first header written then carries 1.
    sequence_ = existing > 0 ? existing : 0;
    return true;
}

void FramePublisher::Detach() {
    if (view_ != nullptr) {
        os::UnmapBlock(view_, framechannel::kBlockSize);
        view_ = nullptr;
    }
    // Both members are reset, so a second Detach, or the destructor after one, does nothing.
    if (block_) {
        os::CloseBlock(block_);
        block_ = {};
    }
}

PublishResult FramePublisher::Publish(const Image& image) {
    return Publish(framechannel::PixelView{image.Pixels().data(), image.Width(), image.Height(),
                                           static_cast<std::size_t>(image.Width()) * 4});
}

PublishResult FramePublisher::Publish(const Image& image, const std::vector<Image::Clip>& changed) {
    const framechannel::PixelView frame{image.Pixels().data(), image.Width(), image.Height(),
                                        static_cast<std::size_t>(image.Width()) * 4};
    // The picture is written whole when nothing is mapped yet, when the size changed, or when the
    // count is due. With kWholeEvery 16, sinceWhole_ 15 gives 15+1 >= 16, so the 16th picture
    // after a whole one is whole again.
    if (view_ == nullptr || image.Width() != lastWidth_ || image.Height() != lastHeight_ ||
        sinceWhole_ + 1 >= kWholeEvery) {
        return Write(frame, nullptr);
    }
    std::vector<framechannel::FrameArea> areas;
    for (const Image::Clip& area : changed) {
        areas.push_back({area.x0, area.y0, area.x1, area.y1});
    }
    return Write(frame, &areas);
}

PublishResult FramePublisher::Publish(const framechannel::PixelView& frame) { return Write(frame, nullptr); }

PublishResult FramePublisher::Write(const framechannel::PixelView& frame,
                                    const std::vector<framechannel::FrameArea>* areas) {
    PublishResult result;
    // Negative sizes clamp to 0 before the unsigned conversion, so they are refused as empty
    // rather than wrapping to huge values.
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
    // The size checks come first, so a refused frame never opens or creates the block.
    if (view_ == nullptr && !Attach(result.error)) {
        return result;
    }
    // At the int32 maximum the number wraps to 1, not 0, so it stays positive and a later Attach
    // resumes after it.
    const std::int32_t next = sequence_ >= std::numeric_limits<std::int32_t>::max() ? 1 : sequence_ + 1;
    const bool written = areas != nullptr
                             ? framechannel::WriteFrameAreas(view_, frame, next, areas->data(), areas->size())
                             : framechannel::WriteFrame(view_, frame, next);
    if (!written) {
        result.error = "the frame could not be written";
        return result;
    }
    // State moves only after a successful write, so a failed write's number is reused by the next
    // attempt. A whole write restarts the partial count.
    sinceWhole_ = areas != nullptr ? sinceWhole_ + 1 : 0;
    lastWidth_ = frame.width;
    lastHeight_ = frame.height;
    sequence_ = next;
    result.published = true;
    result.sequence = sequence_;
    return result;
}

} // namespace pollcompanion
