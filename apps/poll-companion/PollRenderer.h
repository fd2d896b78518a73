#pragma once
// Draws a poll into a picture: title, per option its label, count, percentage and a bar as long
// as its share of the votes, then the total. Text is anti-aliased; the background is the poll's
// (transparent unless it names a colour).
#include "FontSet.h"
#include "Image.h"
#include "Poll.h"
#include "TextPainter.h"

#include <cstdint>
#include <string>

namespace pollcompanion {

class PollRenderer {
public:
    explicit PollRenderer(const FontSet& fonts) : painter_(fonts) {}

    // Redraws image as poll.width x poll.height.
    void Render(const Poll& poll, Image& image);

    // The fonts changed: forget cached glyphs.
    void FontsChanged() { painter_.ClearCache(); }

private:
    TextPainter painter_;
};

// Opaque 0xAARRGGBB colour of the bar of the option at that index.
std::uint32_t BarColour(std::size_t option);

// "1,234": vote counts as people read them.
std::string GroupedNumber(std::uint64_t value);

// "12 (30%)"
std::string CountText(std::uint64_t votes, std::uint64_t total);

// "Total: 40 votes"
std::string TotalText(std::uint64_t total);

} // namespace pollcompanion
