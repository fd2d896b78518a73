/*
 * Runs up to pacing.frames frames, each clearing the canvas and passing the sources the real
 * seconds since the previous frame. When paced, frame k waits until start + k/fps, and the
 * observer may stop the run after any frame.
 */
#include "apps/ombrel-host/FrameLoop.h"

namespace ombrelhost {

int RunFrames(SourceSet& sources, hostkit::CpuGraphicsSystem& canvas, FrameClock& clock, const FramePacing& pacing,
              FrameObserver& observer) {
    // An fps of 0 or below turns pacing off even if paced is set, so no division by zero.
    const bool paced = pacing.paced && pacing.fps > 0.0;
    const double interval = paced ? 1.0 / pacing.fps : 0.0;
    double start = clock.Now();
    double previous = start;
    int run = 0;
    for (int frame = 0; frame < pacing.frames; ++frame) {
        if (paced) {
            // At fps 30, frame 3 is due 0.1 s after start.
            const double due = start + frame * interval;
            const double now = clock.Now();
            if (now < due) {
                clock.WaitUntil(due);
            } else if (now - due > interval) {
                // Fell behind (a slow frame, a stopped process): carry on from here, no burst.
                start = now - frame * interval;
            }
        }
        const double now = clock.Now();
        const float seconds = static_cast<float>(now - previous);
        previous = now;

        canvas.Clear(kCanvasBackground);
        sources.Frame(seconds);
        ++run;
        if (!observer.FrameDone(frame + 1)) {
            break;
        }
    }
    return run;
}

} // namespace ombrelhost
