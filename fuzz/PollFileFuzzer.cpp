// Poll files are edited by hand: any text must give a poll within its limits or an error with
// its place, and any poll it gives, in any style, must draw inside its picture, and redraw in
// parts after a vote exactly as it draws whole.
#include "poll/PollLoader.h"
#include "render/FontSet.h"
#include "render/PollRenderer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const pollcompanion::PollLoadResult result = pollcompanion::ParsePoll(text, "poll.json");
    if (!result.poll && result.error.reason.empty())
        std::abort(); // a failure always says why
    if (result.poll) {
        // Drawn without fonts (every letter a box) and at most 320 x 240, so an input stays quick.
        pollcompanion::Poll poll = *result.poll;
        poll.width = std::min(poll.width, 320);
        poll.height = std::min(poll.height, 240);
        static const pollcompanion::FontSet noFonts;
        pollcompanion::PollRenderer renderer(noFonts);
        pollcompanion::LiveStatus status;
        status.live = size % 2 == 0;
        status.state = size % 3 == 0 ? pollcompanion::PollState::Closed : pollcompanion::PollState::Open;
        status.winners = {1};
        status.secondsLeft = 42;
        pollcompanion::Image image;
        renderer.Render(poll, status, image);
        if (image.Width() != poll.width || image.Height() != poll.height)
            std::abort();
        // A vote later, redrawn in parts: the same pixels as the picture drawn whole.
        if (!poll.options.empty()) {
            poll.options[size % poll.options.size()].votes += 1 + size % 7;
            status.secondsLeft = 41;
            renderer.RenderChanges(poll, status, image);
            pollcompanion::PollRenderer whole(noFonts);
            pollcompanion::Image expected;
            whole.Render(poll, status, expected);
            if (image.Pixels() != expected.Pixels())
                std::abort();
        }
    }
    return 0;
}
