#pragma once
#include "companion/FrameChannel.h"
#include "host/HostApi.h"
#include "os/Os.h"

#include <cstddef>
#include <cstdint>

// The block's layout, as this side names it.
constexpr std::uint32_t kSharedBlockSize = framechannel::kBlockSize;
constexpr std::uint32_t kSharedHeaderSize = framechannel::kHeaderSize;
constexpr std::uint32_t kSharedPixelAreaSize = framechannel::kPixelAreaSize;
using framechannel::FrameHeader;
using framechannel::ParseFrameHeader;

// The reading side of the frame channel: opens the block named "PCV" + path, follows its header
// and rebuilds a texture from its pixels at most once a second.
class SharedBitmapImage {
public:
    SharedBitmapImage();
    ~SharedBitmapImage();
    SharedBitmapImage(const SharedBitmapImage&) = delete;
    SharedBitmapImage& operator=(const SharedBitmapImage&) = delete;

    // Keeps the first non-empty text it is given.
    void SetPath(String text);
    void Tick(float seconds);

    String path;
    Texture* texture;
    Vect2 fullSize;
    std::int32_t lastSequence;
    os::BlockHandle mapping;
    void* view;
    std::uint32_t lastTextureTick;
    std::int32_t frameHeight;
    std::int32_t frameWidth;

private:
    bool OpenMapping(Alloc& allocator);
    void Rebuild(const void* pixels);

    bool WarnedAbout(std::int32_t width, std::int32_t height);

    // Sizes of frames too large for the block that were already reported. A few are enough: a
    // writer cycling through more of them gets one warning a rebuild at the most.
    static constexpr std::size_t kWarnedSizes = 8;
    struct FrameSize {
        std::int32_t width;
        std::int32_t height;
    };

    bool rebuiltOnce;    // the first tick with a mapping rebuilds at once
    bool sequenceKnown;  // false after a header failed the length test: any number is taken next
    FrameSize warnedSizes[kWarnedSizes];
    std::size_t warnedCount; // how many sizes have been reported, ever; the last 8 are kept
};
