#include "companion/SharedBitmapImage.h"

#include "companion/FrameChannel.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr std::uint32_t kRebuildIntervalMs = 1000;

} // namespace

SharedBitmapImage::SharedBitmapImage()
    : texture(nullptr),
      fullSize(0.0f, 0.0f),
      lastSequence(-1),
      view(nullptr),
      lastTextureTick(0),
      frameHeight(0),
      frameWidth(0),
      rebuiltOnce(false),
      sequenceKnown(true),
      warnedSizes{},
      warnedCount(0) {}

SharedBitmapImage::~SharedBitmapImage() {
    delete texture;
    texture = nullptr;
    if (view != nullptr) {
        os::UnmapBlock(view, kSharedBlockSize);
        view = nullptr;
    }
    // Without this every source added and removed would keep an 8 MiB block alive.
    os::CloseBlock(mapping);
    mapping = os::BlockHandle{};
}

void SharedBitmapImage::SetPath(String text) {
    if (!path.IsValid() && text.IsValid())
        path = text;
}

bool SharedBitmapImage::OpenMapping(Alloc& allocator) {
    const unsigned int pathLength = path.Length();
    const unsigned long long units = framechannel::BlockNameUnits(pathLength);
    auto* name = static_cast<wchar_t*>(allocator.Allocate(units * sizeof(wchar_t)));
    if (name == nullptr)
        return false;
    std::memset(name, 0, units * sizeof(wchar_t));
    framechannel::WriteBlockName(path.Array(), pathLength, name);
    const os::BlockResult opened = os::OpenOrCreateBlock(name, kSharedBlockSize);
    allocator.Free(name);
    mapping = opened.handle;
    return static_cast<bool>(mapping);
}

void SharedBitmapImage::Rebuild(const void* pixels) {
    delete texture;
    texture = nullptr;
    if (frameWidth <= 0 || frameHeight <= 0)
        return;
    const std::uint64_t bytes = static_cast<std::uint64_t>(frameWidth) * static_cast<std::uint64_t>(frameHeight) * 4u;
    if (bytes > kSharedPixelAreaSize) {
        // Reading it would run past the block. Said once per size, not on every rebuild.
        if (!WarnedAbout(frameWidth, frameHeight))
            AppWarning(L"SharedBitmapImage: frame %d x %d does not fit the shared block", frameWidth, frameHeight);
        return;
    }
    if (GS != nullptr)
        texture = GS->CreateTexture(static_cast<unsigned int>(frameWidth), static_cast<unsigned int>(frameHeight),
                                    GS_BGRA, pixels, false, false);
}

bool SharedBitmapImage::WarnedAbout(std::int32_t width, std::int32_t height) {
    const std::size_t known = warnedCount < kWarnedSizes ? warnedCount : kWarnedSizes;
    for (std::size_t i = 0; i < known; ++i) {
        if (warnedSizes[i].width == width && warnedSizes[i].height == height)
            return true;
    }
    warnedSizes[warnedCount % kWarnedSizes] = FrameSize{width, height};
    ++warnedCount;
    return false;
}

void SharedBitmapImage::Tick(float /*seconds*/) {
    if (!path.IsValid())
        return;
    Alloc* allocator = MainAllocator;
    if (allocator == nullptr)
        return;
    if (!mapping && !OpenMapping(*allocator))
        return; // neither opened nor created: the next tick tries again

    // One byte more than the header, always NUL, so the text never runs past the header.
    auto* header = static_cast<char*>(allocator->Allocate(kSharedHeaderSize + 1));
    if (header == nullptr)
        return;
    view = os::MapBlock(mapping, kSharedBlockSize);
    if (view == nullptr) {
        allocator->Free(header);
        AppWarning(L"SharedTexCapture::Init: Could not map view of file");
        return;
    }
    // The companion writes at any time: parse one snapshot, never the live bytes.
    std::memcpy(header, view, kSharedHeaderSize);
    header[kSharedHeaderSize] = '\0';
    const FrameHeader parsed = ParseFrameHeader(*reinterpret_cast<const char(*)[kSharedHeaderSize]>(header));
    allocator->Free(header);

    if (!parsed.lengthOk) {
        frameWidth = 0;
        frameHeight = 0;
        // A blank or torn header, or a companion starting over: whatever number comes next is taken.
        lastSequence = -1;
        sequenceKnown = false;
    } else if (parsed.taken && (!sequenceKnown || parsed.sequence != lastSequence)) {
        lastSequence = parsed.sequence;
        sequenceKnown = true;
        frameWidth = parsed.width;
        frameHeight = parsed.height;
    }

    // Unsigned difference: right across the counter's wrap and over any gap.
    const std::uint32_t now = os::TickCount();
    if (!rebuiltOnce || static_cast<std::uint32_t>(now - lastTextureTick) > kRebuildIntervalMs) {
        Rebuild(static_cast<const unsigned char*>(view) + kSharedHeaderSize);
        rebuiltOnce = true;
        lastTextureTick = now;
    }
    if (texture != nullptr)
        fullSize = Vect2(static_cast<float>(frameWidth), static_cast<float>(frameHeight));

    os::UnmapBlock(view, kSharedBlockSize);
    view = nullptr;
}
