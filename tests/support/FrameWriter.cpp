/*
 * Plays the companion's side of the frame channel. The constructor opens or creates the block
 * named by the prefix plus the scene GUID and maps a view of it; if either step fails, Ready is
 * false and every write does nothing. Write turns 0xAARRGGBB pixels into bytes and hands them to
 * framechannel::WriteFrame. For sizes that WriteFrame refuses, it writes only a header. The
 * destructor unmaps, closes and removes the block by name.
 */
#include "tests/support/FrameWriter.h"
#include "companion/FrameChannel.h"

#include "companion/SharedBitmapImage.h"

#include <cstring>

FrameWriter::FrameWriter(const std::wstring& sceneGuid) : name(std::wstring(framechannel::kBlockPrefix) + sceneGuid) {
    const os::BlockResult opened = os::OpenOrCreateBlock(name, kSharedBlockSize);
    block = opened.handle;
    if (block) {
        view = os::MapBlock(block, kSharedBlockSize);
    }
}

FrameWriter::~FrameWriter() {
    if (view != nullptr) {
        os::UnmapBlock(view, kSharedBlockSize);
    }
    if (block) {
        os::CloseBlock(block);
    }
    // Removal by name runs even when the open failed.
    os::RemoveBlock(name);
}

void FrameWriter::Write(int sequence, int width, int height, const std::vector<std::uint32_t>& topFirst) {
    if (view == nullptr) {
        return;
    }
    // The picture in the host's format 4 (B, G, R, A), top row first, written as a companion writes it.
    std::vector<unsigned char> bgra(topFirst.size() * 4);
    // 0xFF112233 becomes the bytes 33, 22, 11, FF: blue, green, red, then alpha.
    for (std::size_t i = 0; i < topFirst.size(); ++i) {
        const std::uint32_t argb = topFirst[i];
        bgra[i * 4 + 0] = static_cast<unsigned char>(argb & 0xFF);
        bgra[i * 4 + 1] = static_cast<unsigned char>((argb >> 8) & 0xFF);
        bgra[i * 4 + 2] = static_cast<unsigned char>((argb >> 16) & 0xFF);
        bgra[i * 4 + 3] = static_cast<unsigned char>(argb >> 24);
    }
    // The row stride is width × 4, for example 2560 bytes for 640; a negative width gives a stride
    // of 0.
    if (!framechannel::WriteFrame(view, framechannel::PixelView{bgra.data(), width, height,
                                                                static_cast<std::size_t>(width > 0 ? width : 0) * 4},
                                  sequence)) {
        // Sizes a companion must not send (empty, too large): the header alone, as a faulty one would.
        char header[64];
        // The header alone lets tests feed the source a size with no pixels behind it, such as
        // 0×0.
        framechannel::FormatHeader(sequence, width, height, header, sizeof header);
        WriteHeader(header);
    }
}

void FrameWriter::WriteHeader(const std::string& text) {
    if (view == nullptr) {
        return;
    }
    // The whole header area is zeroed first, and text is cut to one byte less than the area, so
    // the last byte is always zero.
    char* header = static_cast<char*>(view) + framechannel::kHeaderOffset;
    std::memset(header, 0, kSharedHeaderSize);
    std::memcpy(header, text.data(), text.size() < kSharedHeaderSize ? text.size() : kSharedHeaderSize - 1);
}

// Rows with y < height / 2 take top; for a height of 5, rows 0 and 1 are top and rows 2 to 4 are
// bottom.
std::vector<std::uint32_t> TwoBandPicture(int width, int height, std::uint32_t top, std::uint32_t bottom) {
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture[static_cast<std::size_t>(y) * width + x] = y < height / 2 ? top : bottom;
        }
    }
    return picture;
}
