#pragma once
// The frame channel's reading side for a host that calls its source every frame and keeps the
// picture itself (OBS Studio): the block stays mapped, a frame is copied out only when its
// sequence moved. Standard library and the OS layer only; nothing here throws.
#include "companion/FrameChannel.h"
#include "os/Os.h"

#include <cstdint>
#include <string>
#include <vector>

namespace framechannel {

class FrameReader {
public:
    FrameReader() = default;
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Opens (creating it when missing, as the companion would) and maps the block of the scene
    // text; keeps it until Close. False, holding nothing, when either fails: try again later.
    bool Open(const std::wstring& sceneText);
    void Close();
    bool IsOpen() const { return view_ != nullptr; }

    struct Frame {
        std::int32_t sequence = 0;
        int width = 0;
        int height = 0;
    };
    // When the block holds a frame whose sequence differs from the last one taken, copies it into
    // pixels (width x height, 4 bytes each as written, B G R A, top row first) and says so. A frame
    // the writer changes while it is copied is taken again on the next call.
    bool TakeNewFrame(std::vector<unsigned char>& pixels, Frame& frame);

    // What the header says now, copied first (the writer may be halfway through it).
    FrameHeader Peek() const;

private:
    os::BlockHandle block_;
    void* view_ = nullptr;
    bool taken_ = false;
    std::int32_t lastSequence_ = 0;
};

} // namespace framechannel
