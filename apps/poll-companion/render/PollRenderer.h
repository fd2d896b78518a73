#pragma once
// Draws a poll into a picture: title, per option its label, count, percentage and a bar as long
// as its share of the votes, then the total. Text is anti-aliased; the background is the poll's
// (transparent unless it names a colour).
#include "engine/PollEngine.h"
#include "render/FontSet.h"
#include "render/Image.h"
#include "render/PollLayout.h"
#include "poll/Poll.h"
#include "render/TextPainter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <optional>
#include <string>
#include <vector>

namespace pollcompanion {

// What a live poll adds to the picture: numbered options, the state, the countdown, the winners.
struct Look;

struct LiveStatus {
    bool live = false; // false: a plain poll picture (counts and bars only)
    PollState state = PollState::Ready;
    std::optional<std::int64_t> secondsLeft; // open with a deadline
    std::vector<std::uint32_t> winners;      // 1-based; shown when closed
    std::string hint;                        // how to vote ("type 1-4"), shown while open
    std::optional<std::uint64_t> voters;     // ballots cast; said beside the total when they differ (weights)

    bool operator==(const LiveStatus& o) const {
        return live == o.live && state == o.state && secondsLeft == o.secondsLeft && winners == o.winners &&
               hint == o.hint && voters == o.voters;
    }
    bool operator!=(const LiveStatus& o) const { return !(*this == o); }
};

// The live status of a snapshot at nowMs.
LiveStatus StatusOf(const PollSnapshot& snapshot, std::int64_t nowMs);

class PollRenderer {
public:
    explicit PollRenderer(const FontSet& fonts) : painter_(fonts) {}

    // Redraws image as poll.width x poll.height; the option votes are the poll's.
    void Render(const Poll& poll, Image& image) { Render(poll, LiveStatus{}, image); }
    void Render(const Poll& poll, const LiveStatus& status, Image& image) { Draw(poll, status, image, false); }
    // The same picture, redrawing only the parts that differ from this renderer's last one (a
    // vote changes a count, two bars and the total). image must hold that last picture, untouched.
    void RenderChanges(const Poll& poll, const LiveStatus& status, Image& image) { Draw(poll, status, image, true); }
    // Where the last Render or RenderChanges wrote: the whole picture, or the parts redrawn.
    const std::vector<Image::Clip>& Damage() const { return damage_; }

    // The fonts changed: forget cached glyphs.
    void FontsChanged() {
        painter_.ClearCache();
        fitted_.clear();
        lastParts_.clear();
    }
    // What the last picture had to cut short ("the question", "option 3"): the page warns of it.
    const std::vector<std::string>& Cut() const { return cut_; }
    // Where the last picture put its parts.
    const PollLayout& LastLayout() const { return layout_; }
    // What could not be drawn at all, each said once in the renderer's life (for the log).
    std::vector<std::string> TakeNotices() { return std::exchange(notices_, {}); }
    // Characters no font had, each once.
    std::vector<char32_t> TakeMissing() { return painter_.TakeMissing(); }
    // "Arab U+0633 NotoSansArabic-Regular.ttf": what the poll file's fonts lacked, each once.
    std::vector<std::string> TakeFallbacks() { return painter_.TakeFallbacks(); }
    TextPainter& Painter() { return painter_; }

private:
    // A text at its size, made smaller (down to the smallest readable size) and then cut until it fits.
    struct Fitted {
        std::vector<std::string> lines;
        float emPx = 0;
        bool cut = false;
    };
    const Fitted& FitBlock(const std::string& text, float emPx, float minEmPx, int width, std::size_t maxLines);
    void DrawText(Image& image, const struct Look& look, const std::string& text, int x, int baseline, float emPx);

    // One thing the picture is made of, drawn in order over the background: what it may touch,
    // and what it is (equal keys draw equal pixels in the same place).
    struct Part {
        Image::Clip ink;
        std::string key;
        std::function<void(Image&)> paint;
    };
    void Draw(const Poll& poll, const LiveStatus& status, Image& image, bool changesOnly);
    void AddText(std::vector<Part>& parts, const struct Look& look, const std::string& text, int x, int baseline, float emPx);
    static void AddShape(std::vector<Part>& parts, std::string key, float x, float y, float width, float height,
                         std::function<void(Image&)> paint);
    // The rectangles where the new parts differ from the last picture's.
    std::vector<Image::Clip> Changed(const std::vector<Part>& parts, int width, int height) const;

    TextPainter painter_;
    std::map<std::tuple<std::string, int, int, int, std::size_t>, Fitted> fitted_;
    std::vector<std::string> cut_;
    PollLayout layout_;
    std::vector<std::string> notices_;
    std::set<std::string> noticed_;
    std::vector<Part> lastParts_;   // what the last picture was made of; empty: draw it all
    std::uint32_t lastBackground_ = 0;
    Style lastStyle_;
    std::vector<Image::Clip> damage_;
};

// Opaque 0xAARRGGBB colour of the bar of the option at that index in the default look.
std::uint32_t BarColour(std::size_t option);

// "1,234": vote counts as people read them.
std::string GroupedNumber(std::uint64_t value);

// "12 (30%)"
std::string CountText(std::uint64_t votes, std::uint64_t total);
std::string CountPercentText(std::uint64_t votes, int percent);

// "1:05": the countdown of an open poll.
std::string CountdownText(std::int64_t seconds);

// What the footer says on the right of the total: the countdown, or the state.
std::string StatusText(const LiveStatus& status, std::uint64_t total);

// The highlight around a winning option in the default look.
constexpr std::uint32_t kWinnerFrame = 0xFFFFC83Du;

// "Total: 40 votes"; with voters that differ from the votes (weighted ballots), "Total: 52 votes
// from 40 voters".
std::string TotalText(std::uint64_t total, std::optional<std::uint64_t> voters = std::nullopt);

} // namespace pollcompanion
