#pragma once
// Publishes pictures in the scene's shared block (the frame channel's contract, in
// companion/FrameChannel.h): pixels, then the header that announces them, with a new sequence
// number each time.
#include "companion/FrameChannel.h"
#include "render/Image.h"

#include "os/Os.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pollcompanion {

struct PublishResult {
    bool published = false;
    std::int32_t sequence = 0; // the number the header carries, when published
    std::string error;         // why not, otherwise
};

class FramePublisher {
public:
    explicit FramePublisher(std::wstring blockName) : name_(std::move(blockName)) {}
    ~FramePublisher();
    FramePublisher(const FramePublisher&) = delete;
    FramePublisher& operator=(const FramePublisher&) = delete;

    // Opens the block, or creates it, on first use (and again after a failure). A frame whose
    // pixels would not fit behind the header is refused and nothing is written.
    PublishResult Publish(const Image& image);
    // The image, when only the areas changed since the last picture published: only they are
    // copied if the block holds that picture (same size, this publisher's). Every
    // kWholeEvery-th picture is still written whole, which puts right whatever else wrote there.
    PublishResult Publish(const Image& image, const std::vector<Image::Clip>& changed);
    // Any pixels: a plain view, top row first.
    PublishResult Publish(const framechannel::PixelView& frame);

    static constexpr int kWholeEvery = 16;

    const std::wstring& Name() const { return name_; }

private:
    bool Attach(std::string& error);
    void Detach();
    PublishResult Write(const framechannel::PixelView& frame, const std::vector<framechannel::FrameArea>* areas);

    std::wstring name_;
    os::BlockHandle block_;
    void* view_ = nullptr;
    std::int32_t sequence_ = 0;
    int lastWidth_ = 0;  // of the last picture written, 0 when the block may hold another's
    int lastHeight_ = 0;
    int sinceWhole_ = 0; // pictures written in part since the last whole one
};

// Reads the sequence number at the start of a header text: its first run of decimal digits
// after any leading "|", or -1 when there is none or it does not fit 31 bits.
std::int32_t LeadingSequence(const char* header, std::size_t size);

} // namespace pollcompanion
