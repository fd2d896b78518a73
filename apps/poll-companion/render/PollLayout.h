#pragma once
// Where each part of a poll goes in its picture: title, one row per option (label line, then
// the bar), the total line. Pure geometry, so tests can check a drawing against it.
#include "poll/Poll.h"

#include <vector>

namespace pollcompanion {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct TextLine {
    Rect box;        // the line's room; text is clipped to box.width
    int baseline = 0;
    float emPx = 0;  // font em size in pixels
};

struct OptionLayout {
    TextLine label;  // label at the left, count and percentage right-aligned on the same line
    Rect track;      // the bar's full length
    int fillWidth = 0; // the bar: votes / total of track.width
};

struct PollLayout {
    TextLine title;
    std::vector<OptionLayout> options;
    TextLine total;
};

PollLayout ComputeLayout(const Poll& poll);

// The bar length for votes out of total on a track of trackWidth pixels, rounded to the nearest.
int BarLength(std::uint64_t votes, std::uint64_t total, int trackWidth);

std::uint64_t TotalVotes(const Poll& poll);

} // namespace pollcompanion
