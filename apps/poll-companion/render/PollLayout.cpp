#include "render/PollLayout.h"

#include <algorithm>
#include <cmath>

namespace pollcompanion {

namespace {

// Heights in units of u, the size everything scales with.
constexpr double kTitleUnits = 1.6;
constexpr double kLabelUnits = 1.25;
constexpr double kBarUnits = 0.75;
constexpr double kRowGapUnits = 0.35;
constexpr double kTotalUnits = 1.3;

int Round(double value) { return static_cast<int>(std::lround(value)); }

TextLine Line(int x, double top, int width, double height, double emPx, double baselineFromTop) {
    TextLine line;
    line.box = {x, Round(top), width, std::max(1, Round(height))};
    line.baseline = Round(top + baselineFromTop);
    line.emPx = static_cast<float>(std::max(1.0, emPx));
    return line;
}

} // namespace

std::uint64_t TotalVotes(const Poll& poll) {
    std::uint64_t total = 0;
    for (const auto& option : poll.options) {
        total += option.votes;
    }
    return total;
}

int BarLength(std::uint64_t votes, std::uint64_t total, int trackWidth) {
    if (total == 0 || trackWidth <= 0) {
        return 0;
    }
    const double share = static_cast<double>(votes) / static_cast<double>(total);
    return std::clamp(Round(share * trackWidth), 0, trackWidth);
}

PollLayout ComputeLayout(const Poll& poll) {
    const int width = poll.width;
    const int height = poll.height;
    const int margin = std::max(2, Round(std::min(width, height) * 0.04));
    const int innerWidth = std::max(1, width - 2 * margin);
    const int innerHeight = std::max(1, height - 2 * margin);
    const auto rows = static_cast<double>(poll.options.size());
    const double units = kTitleUnits + rows * (kLabelUnits + kBarUnits + kRowGapUnits) + kTotalUnits;
    // Fill the height, but keep text in proportion to the width when there are few options.
    const double u = std::min(innerHeight / units, innerWidth / 16.0);
    const double top = margin + (innerHeight - units * u) / 2;

    PollLayout layout;
    layout.title = Line(margin, top, innerWidth, kTitleUnits * u, 1.05 * u, 1.15 * u);
    const std::uint64_t total = TotalVotes(poll);
    double y = top + kTitleUnits * u;
    for (const auto& option : poll.options) {
        OptionLayout row;
        row.label = Line(margin, y, innerWidth, kLabelUnits * u, 0.8 * u, 0.95 * u);
        y += kLabelUnits * u;
        row.track = {margin, Round(y), innerWidth, std::max(1, Round(kBarUnits * u))};
        row.fillWidth = BarLength(option.votes, total, row.track.width);
        y += (kBarUnits + kRowGapUnits) * u;
        layout.options.push_back(row);
    }
    layout.total = Line(margin, y, innerWidth, kTotalUnits * u, 0.75 * u, 1.0 * u);
    return layout;
}

} // namespace pollcompanion
