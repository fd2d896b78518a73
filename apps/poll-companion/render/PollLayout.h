#pragma once
// Where each part of a poll goes in its picture, for each layout: the panel, the title, per option
// its label, count and bar, the footer. Pure geometry, so tests can check a drawing against it.
#include "poll/Poll.h"
#include "render/Look.h"

#include <cstddef>
#include <vector>

namespace pollcompanion {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct TextLine {
    Rect box;        // the line's room; text stays inside it
    int baseline = 0;
    float emPx = 0;  // font em size in pixels
    int lines = 1;   // lines of this size the box holds, one under the other
    int lineStep = 0; // pixels from one line's baseline to the next's
};

struct OptionLayout {
    TextLine label;  // rows: label at the left, count at the right of the same line; columns: under the bar
    TextLine count;  // rows: the label's line; compact: right of the bar; columns: above the bar
    Rect track;      // the bar's full length
    bool vertical = false; // columns: the bar grows upwards
    int fillLength = 0;    // the bar: votes / total of the track's length
    Rect row;        // all of the option (the winner's frame goes around it)
};

struct PollLayout {
    Rect panel;           // width 0: no panel
    float cornerRadius = 0;
    float barRadius = 0;
    TextLine title;
    std::vector<OptionLayout> options; // the options there is room for, in order
    TextLine footer;      // box height 0: no footer
    float minEmPx = 0;    // the smallest text still readable in this picture
    int columns = 1;      // rows and compact flow into two columns when one is too small
    float outlinePx = 0;
};

// The layout for the poll's look; the title takes titleLines lines.
PollLayout ComputeLayout(const Poll& poll, const Look& look, int titleLines = 1);
PollLayout ComputeLayout(const Poll& poll);

// The bar length for votes out of total on a track of trackWidth pixels, rounded to the nearest.
int BarLength(std::uint64_t votes, std::uint64_t total, int trackWidth);

std::uint64_t TotalVotes(const Poll& poll);

} // namespace pollcompanion
