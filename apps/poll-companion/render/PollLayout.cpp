/*
 * Places every part of a poll overlay in whole pixels from the poll's size, options and resolved
 * look. All sizes scale with one unit u, which is the largest value letting the content's height
 * in units and a fixed width in units fit inside the margin and padding. The rows and compact
 * layouts may switch to two columns, or drop options that do not fit, to keep option text at least
 * minEmPx. A cursor y then walks down from the panel's top through the title, the options with
 * bars filled by each option's share of the votes, and the footer.
 */
#include "render/PollLayout.h"

#include <algorithm>
#include <cmath>

namespace pollcompanion {

namespace {

// Heights in units of u, the size everything scales with; an option's text is 0.8 u.
constexpr double kLabelEm = 0.8;
constexpr double kTitleLineUnits = 1.3;
constexpr double kTitleGapUnits = 0.3;
// 1.25 + 0.75 + 0.35 = 2.35.
constexpr double kRowUnits = 2.35;     // rows: label line 1.25, bar 0.75, gap 0.35
constexpr double kCompactUnits = 1.5;  // compact: one line, its bar beside the text
constexpr double kFooterUnits = 1.3;
constexpr double kColumnCountUnits = 1.2; // columns: the count above each bar
constexpr double kColumnLabelUnits = 2.1; // columns: two lines of label under each bar
constexpr double kColumnBarUnits = 4.0;   // columns: the least bar height the scale is chosen for

// Halves round away from zero.
int Round(double value) { return static_cast<int>(std::lround(value)); }

Rect Edges(double x, double y, double width, double height) {
    return {Round(x), Round(y), std::max(1, Round(x + width) - Round(x)), std::max(1, Round(y + height) - Round(y))};
}

TextLine Line(double x, double top, double width, double height, double emPx, double baselineFromTop) {
    TextLine line;
    // Edges rounded, not sizes: two parts that meet in exact numbers meet in pixels too.
    line.box = {Round(x), Round(top), std::max(1, Round(x + width) - Round(x)), std::max(1, Round(top + height) - Round(top))};
    // The baseline is rounded from the exact top plus the offset, not from the rounded box edge.
    line.baseline = Round(top + baselineFromTop);
    line.emPx = static_cast<float>(std::max(1.0, emPx));
    return line;
}

// Without any of these the layout still keeps 0.2 u below the options.
bool HasFooter(const Look& look) { return look.show.total || look.show.countdown || look.show.howToVote; }

} // namespace

std::uint64_t TotalVotes(const Poll& poll) {
    std::uint64_t total = 0;
    for (const auto& option : poll.options) {
        total += option.votes;
    }
    return total;
}

// The share is rounded to pixels and clamped to the track: 1 of 3 votes on a 200 px track gives
// 67. No votes, or no track, gives no fill.
int BarLength(std::uint64_t votes, std::uint64_t total, int trackWidth) {
    if (total == 0 || trackWidth <= 0) {
        return 0;
    }
    const double share = static_cast<double>(votes) / static_cast<double>(total);
    return std::clamp(Round(share * trackWidth), 0, trackWidth);
}

// Uses the poll's own style and a one-line title.
PollLayout ComputeLayout(const Poll& poll) { return ComputeLayout(poll, ResolveLook(poll.style), 1); }

PollLayout ComputeLayout(const Poll& poll, const Look& look, int titleLines) {
    const double width = poll.width;
    const double height = poll.height;
    const std::size_t count = poll.options.size();
    titleLines = std::clamp(titleLines, 1, 2);
    const bool columnsLayout = look.layout == StyleLayout::Columns;
    const double rowUnits = look.layout == StyleLayout::Compact ? kCompactUnits : kRowUnits;
    const double titleUnits = titleLines * kTitleLineUnits + kTitleGapUnits;
    const double footerUnits = HasFooter(look) ? kFooterUnits : 0.2;
    const bool hasPanel = (look.panel >> 24) != 0;
    // The panel keeps off the picture's edge by a little; without one, the edge of the text's outline does.
    const double margin = std::max(hasPanel ? 1.0 : 2.0, std::round(std::min(width, height) * (hasPanel ? 0.02 : 0.03)));
    // Padding in units applies only with a panel and no fixed padding from the style.
    const double padUnits = look.padding ? 0.0 : (hasPanel ? look.paddingUnits : 0.0);
    // Padding past a quarter of the picture would leave no room for the poll: it stops there.
    const double padFixed = std::min(look.padding.value_or(0.0), std::max(0.0, (std::min(width, height) - 2 * margin) / 4));
    const double roomW = std::max(1.0, width - 2 * margin - 2 * padFixed);
    const double roomH = std::max(1.0, height - 2 * margin - 2 * padFixed);
    // At least 10 px, or 2% of the height: 21.6 px at 1080.
    const double minEm = std::max(10.0, height * 0.02);

    PollLayout layout;
    layout.minEmPx = static_cast<float>(minEm);
    std::size_t perColumn = std::max<std::size_t>(1, count);
    double u = 0;
    double contentUnits = 0;
    if (columnsLayout) {
        contentUnits = titleUnits + kColumnCountUnits + kColumnBarUnits + kColumnLabelUnits + footerUnits;
        const double slots = static_cast<double>(std::max<std::size_t>(count, 1));
        // u is the smallest of three fits: the full height, 16 units across, and 2.6 units per
        // option slot.
        u = std::min({roomH / (contentUnits + 2 * padUnits), roomW / (16 + 2 * padUnits), roomW / (slots * 2.6 + 2 * padUnits)});
    } else {
        const auto fit = [&](std::size_t columns, std::size_t rows) {
            const double units = titleUnits + static_cast<double>(rows) * rowUnits + footerUnits;
            const double wide = columns == 1 ? 16.0 : 26.0;
            return std::make_pair(roomH / (units + 2 * padUnits), roomW / (wide + 2 * padUnits));
        };
        auto [byHeight, byWidth] = fit(1, perColumn);
        // The split is tried only with at least four options, when the height forces text below
        // the minimum and the width alone would allow it.
        if (kLabelEm * std::min(byHeight, byWidth) < minEm && kLabelEm * byWidth >= minEm && count >= 4) {
            // Too many options for one column of readable text: two columns, side by side.
            const std::size_t half = (count + 1) / 2;
            const auto [h2, w2] = fit(2, half);
            // Two columns are kept only if they give a larger u than one.
            if (std::min(h2, w2) > std::min(byHeight, byWidth)) {
                layout.columns = 2;
                perColumn = half;
                byHeight = h2;
                byWidth = w2;
            }
        }
        u = std::min(byHeight, byWidth);
        if (kLabelEm * u < minEm && kLabelEm * byWidth >= minEm) {
            // Still too small: keep the text readable and leave out the options there is no room for.
            const double minU = minEm / kLabelEm;
            // With roomH 300, minEm 10 and no pad units, minU is 12.5, and (24 - 1.6 - 1.3) / 2.35
            // = 8.98 gives 8 rows. With less than one row of room, u stays below the minimum and
            // nothing is dropped.
            const double rowsRoom = (roomH / minU - 2 * padUnits - titleUnits - footerUnits) / rowUnits;
            if (rowsRoom >= 1) {
                u = minU;
                perColumn = std::min(perColumn, static_cast<std::size_t>(std::floor(rowsRoom)));
            }
        }
        contentUnits = titleUnits + static_cast<double>(perColumn) * rowUnits + footerUnits;
    }
    if (look.textSize) {
        // A set text size caps u: 16 px text allows u of at most 20.
        u = std::min(u, *look.textSize / kLabelEm);
    }
    // u never drops below 0.5, which keeps tiny pictures from collapsing to zero sizes.
    u = std::max(u, 0.5);
    const double pad = look.padding ? padFixed : padUnits * u;
    double contentH = contentUnits * u;
    if (columnsLayout) {
        contentH = std::max(contentH, height - 2 * margin - 2 * pad); // the bars take the height there is
    }
    // The panel never exceeds the room between the margins. It is centred vertically but never
    // starts above the margin.
    const double panelH = std::min(height - 2 * margin, contentH + 2 * pad);
    const double panelTop = std::max(margin, (height - panelH) / 2);
    const double left = margin + pad;
    const double inner = std::max(1.0, width - 2 * margin - 2 * pad);
    double y = panelTop + pad;
    if (hasPanel) {
        layout.panel = {Round(margin), Round(panelTop), std::max(1, Round(width - 2 * margin)), std::max(1, Round(panelH))};
    }
    // A corner radius from the style is in pixels; otherwise it is 0.45 u.
    const double corner = look.cornerRadius.value_or(look.cornerUnits * u);
    layout.cornerRadius = static_cast<float>(corner);
    const double emLabel = kLabelEm * u;
    layout.outlinePx = static_cast<float>(look.outline.value_or(look.outlineEms * emLabel));

    // The title box covers its lines plus half the gap below them.
    layout.title = Line(left, y, inner, titleLines * kTitleLineUnits * u + kTitleGapUnits * u * 0.5, 1.05 * u, 1.1 * u);
    layout.title.lines = titleLines;
    layout.title.lineStep = Round(kTitleLineUnits * u);
    y += titleUnits * u;
    const std::uint64_t total = TotalVotes(poll);

    if (columnsLayout) {
        const double footerH = footerUnits * u;
        // Bars take whatever height is left between the count line and the two label lines, above
        // the footer.
        const double barH = std::max(1.0, panelTop + panelH - pad - footerH - y - (kColumnCountUnits + kColumnLabelUnits) * u);
        const double slot = inner / static_cast<double>(std::max<std::size_t>(count, 1));
        // A bar is at most 60% of its slot and never wider than 2.5 u.
        const double barW = std::max(1.0, std::min(slot * 0.6, 2.5 * u));
        const double gap = std::min(0.15 * u, slot * 0.05);
        layout.barRadius = static_cast<float>(std::min(corner * 0.6, barW / 2));
        for (std::size_t i = 0; i < count; ++i) {
            OptionLayout option;
            const double x = left + slot * static_cast<double>(i);
            option.vertical = true;
            option.count = Line(x + gap, y, slot - 2 * gap, kColumnCountUnits * u, 0.65 * u, 0.9 * u);
            option.track = Edges(x + (slot - barW) / 2, y + kColumnCountUnits * u, barW, barH);
            option.label = Line(x + gap, y + kColumnCountUnits * u + barH + 0.1 * u, slot - 2 * gap, 2.0 * u, 0.75 * u, 0.85 * u);
            option.label.lines = 2;
            option.label.lineStep = Round(1.0 * u);
            // Column bars fill upward, so the share is measured against the track's height.
            option.fillLength = BarLength(poll.options[i].votes, total, option.track.height);
            // The row spans from the count's top to the label box's bottom, half a gap in from
            // each side of the slot.
            option.row = {Round(x + gap * 0.5), Round(y), std::max(1, Round(slot - gap)),
                          std::max(1, option.label.box.y + option.label.box.height - Round(y))};
            layout.options.push_back(option);
        }
        y += (kColumnCountUnits + kColumnLabelUnits) * u + barH;
    } else {
        const double columnGap = layout.columns == 2 ? 1.0 * u : 0.0;
        const double columnW = layout.columns == 2 ? (inner - columnGap) / 2 : inner;
        const double rowsTop = y;
        const double framePad = std::min(0.2 * u, std::max(1.0, pad * 0.6));
        for (std::size_t i = 0; i < count; ++i) {
            // Options go down a column first. Once perColumn was cut to fit, the first option past
            // the last column ends the loop, and every later option is left out as well.
            const std::size_t column = i / perColumn;
            if (column >= static_cast<std::size_t>(layout.columns)) {
                break; // no room left
            }
            const double x = left + static_cast<double>(column) * (columnW + columnGap);
            const double top = rowsTop + static_cast<double>(i % perColumn) * rowUnits * u;
            OptionLayout option;
            if (look.layout == StyleLayout::Compact) {
                // Label, bar, count on one line: the label gets the most room, the count what "1,234 (100%)" needs.
                const bool counts = look.show.votes || look.show.percentages;
                // The label gets 40% of the width with counts and 45% without, and the count gets
                // at most 22%, or 5.2 ems.
                const double labelW = columnW * (counts ? 0.4 : 0.45);
                const double countW = counts ? std::min(columnW * 0.22, 5.2 * emLabel) : 0.0;
                const double barGap = 0.4 * u;
                option.label = Line(x, top, labelW, 1.25 * u, emLabel, 0.95 * u);
                option.count = Line(x + columnW - countW, top, std::max(1.0, countW), 1.25 * u, emLabel, 0.95 * u);
                const double barThickness = 0.5 * u;
                const double barLeft = x + labelW + barGap;
                const double barRight = x + columnW - countW - (counts ? barGap : 0.0);
                // The bar is 0.5 u thick and centred 0.66 u below the row's top.
                option.track = Edges(barLeft, top + 0.66 * u - barThickness / 2, barRight - barLeft, barThickness);
                option.row = {Round(x - framePad), Round(top), std::max(1, Round(columnW + 2 * framePad)),
                              std::max(1, Round(1.32 * u))};
            } else {
                option.label = Line(x, top, columnW, 1.25 * u, emLabel, 0.95 * u);
                // In rows the count shares the label's line and box.
                option.count = option.label;
                option.track = Edges(x, top + 1.25 * u, columnW, 0.75 * u);
                option.row = {Round(x - framePad), Round(top), std::max(1, Round(columnW + 2 * framePad)),
                              std::max(1, Round(2.0 * u + framePad))};
            }
            option.fillLength = BarLength(poll.options[i].votes, total, option.track.width);
            layout.options.push_back(option);
        }
        // The radius is capped at half of the first track's height. With no options, the cap is
        // 0.5.
        layout.barRadius = static_cast<float>(std::min(corner * 0.6, (layout.options.empty() ? 1 : layout.options[0].track.height) / 2.0));
        // y moves past perColumn full rows even when the second column holds fewer.
        y = rowsTop + static_cast<double>(perColumn) * rowUnits * u;
    }
    if (HasFooter(look)) {
        layout.footer = Line(left, y, inner, kFooterUnits * u, 0.75 * u, 1.0 * u);
    }
    return layout;
}

} // namespace pollcompanion
