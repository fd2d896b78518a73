#pragma once
// Plays the companion: writes frames into the shared block "PCV" + a scene's GUID text, pixels
// first, then the header, as a companion does.
#include "os/Os.h"

#include <cstdint>
#include <string>
#include <vector>

class FrameWriter {
public:
    explicit FrameWriter(const std::wstring& sceneGuid);
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    bool Ready() const { return view != nullptr; }

    // topFirst holds height rows of width pixels as shown (0xAARRGGBB, top row first). They are
    // stored bottom row first in the host's pixel format 4 (B, G, R, A), then the header
    // "sequence|0|width|height|0|0" is written.
    void Write(int sequence, int width, int height, const std::vector<std::uint32_t>& topFirst);
    void WriteHeader(const std::string& text);

private:
    std::wstring name;
    os::BlockHandle block;
    void* view = nullptr;
};

// A picture as shown: the top half in one colour, the bottom half in another.
std::vector<std::uint32_t> TwoBandPicture(int width, int height, std::uint32_t top, std::uint32_t bottom);
