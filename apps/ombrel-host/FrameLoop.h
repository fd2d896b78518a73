#pragma once
// Runs the host's frames: paces them, clears the canvas and lets the sources tick and draw.
#include "apps/ombrel-host/FrameClock.h"
#include "apps/ombrel-host/SourceSet.h"
#include "hostkit/HostKit.h"

#include <cstdint>

namespace ombrelhost {

// The canvas colour behind the sources: opaque black.
constexpr std::uint32_t kCanvasBackground = 0xFF000000u;

struct FramePacing {
    int frames = 0;
    double fps = 30.0;
    bool paced = true; // false: no waiting between frames
};

// Told after each frame has been drawn; frame counts from 1. Returning false ends the run early.
class FrameObserver {
public:
    virtual ~FrameObserver() = default;
    virtual bool FrameDone(int frame) = 0;
};

// Frame k (from 0) is due k / fps seconds after the start; a frame that comes late is not made
// up for by running the next ones faster. Each source's Tick gets the real seconds since the
// previous frame (for the first, since the start). Returns the number of frames run.
int RunFrames(SourceSet& sources, hostkit::CpuGraphicsSystem& canvas, FrameClock& clock, const FramePacing& pacing,
              FrameObserver& observer);

} // namespace ombrelhost
