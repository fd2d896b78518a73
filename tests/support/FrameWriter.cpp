#include "tests/support/FrameWriter.h"

#include "companion/SharedBitmapImage.h"

#include <cstring>

FrameWriter::FrameWriter(const std::wstring& sceneGuid) : name(L"PCV" + sceneGuid) {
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
    os::RemoveBlock(name);
}

void FrameWriter::Write(int sequence, int width, int height, const std::vector<std::uint32_t>& topFirst) {
    if (view == nullptr) {
        return;
    }
    auto* pixels = static_cast<unsigned char*>(view) + kSharedHeaderSize;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (int row = 0; row < height; ++row) {
        const std::uint32_t* shown = topFirst.data() + static_cast<std::size_t>(height - 1 - row) * width;
        unsigned char* out = pixels + static_cast<std::size_t>(row) * rowBytes;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t argb = shown[x];
            out[x * 4 + 0] = static_cast<unsigned char>(argb & 0xFF);
            out[x * 4 + 1] = static_cast<unsigned char>((argb >> 8) & 0xFF);
            out[x * 4 + 2] = static_cast<unsigned char>((argb >> 16) & 0xFF);
            out[x * 4 + 3] = static_cast<unsigned char>(argb >> 24);
        }
    }
    WriteHeader(std::to_string(sequence) + "|0|" + std::to_string(width) + "|" + std::to_string(height) + "|0|0");
}

void FrameWriter::WriteHeader(const std::string& text) {
    if (view == nullptr) {
        return;
    }
    char* header = static_cast<char*>(view);
    std::memset(header, 0, kSharedHeaderSize);
    std::memcpy(header, text.data(), text.size() < kSharedHeaderSize ? text.size() : kSharedHeaderSize - 1);
}

std::vector<std::uint32_t> TwoBandPicture(int width, int height, std::uint32_t top, std::uint32_t bottom) {
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture[static_cast<std::size_t>(y) * width + x] = y < height / 2 ? top : bottom;
        }
    }
    return picture;
}
