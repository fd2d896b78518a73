#pragma once
// Publishes pictures in the scene's shared block (the frame channel's contract, in
// companion/FrameChannel.h): pixels, then the header that announces them, with a new sequence
// number each time.
#include "companion/FrameChannel.h"
#include "render/Image.h"

#include "os/Os.h"

#include <cstdint>
#include <string>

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
    // Any pixels: a plain view, top row first.
    PublishResult Publish(const framechannel::PixelView& frame);

    const std::wstring& Name() const { return name_; }

private:
    bool Attach(std::string& error);
    void Detach();

    std::wstring name_;
    os::BlockHandle block_;
    void* view_ = nullptr;
    std::int32_t sequence_ = 0;
};

// Reads the sequence number at the start of a header text: its first run of decimal digits
// after any leading "|", or -1 when there is none or it does not fit 31 bits.
std::int32_t LeadingSequence(const char* header, std::size_t size);

} // namespace pollcompanion
