/*
 * Draws a poll into an Image: background fill, centred title, then per option its label, count and
 * bar, then the total. ComputeLayout gives every box, baseline and bar length. painter_ measures
 * text and fits it to a width before drawing it. ThemeFor picks the text, shadow and track colours
 * from the background. The number helpers build the count and total strings.
 */
#include "PollRenderer.h"

#include "PollLayout.h"
#include "Utf8.h"

#include <algorithm>
#include <cmath>

namespace pollcompanion {

namespace {

struct Theme {
    std::uint32_t text;
    std::uint32_t shadow; // 0: none
    std::uint32_t track;
};

// Light text with a dark shadow reads on a transparent background over any scene; a light
// solid background gets dark text instead.
Theme ThemeFor(std::uint32_t background) {
    // Example: 0xFFFFFFFF has alpha 255 and luminance 255, so it gets dark text. The default 0 has
    // alpha 0, so it gets light text with a shadow.
    const std::uint32_t alpha = background >> 24;
    const double luminance = 0.2126 * ((background >> 16) & 0xFF) + 0.7152 * ((background >> 8) & 0xFF) +
                             0.0722 * (background & 0xFF);
    if (alpha >= 128 && luminance > 150) {
        return {0xFF1A1A1Au, 0, 0x30000000u};
    }
    return {0xFFFFFFFFu, 0xB0000000u, 0x50FFFFFFu};
}

} // namespace

std::uint32_t BarColour(std::size_t option) {
    static const std::uint32_t kPalette[] = {0xFF4E79A7u, 0xFFF28E2Bu, 0xFFE15759u, 0xFF76B7B2u, 0xFF59A14Fu,
                                             0xFFEDC948u, 0xFFB07AA1u, 0xFFFF9DA7u, 0xFF9C755Fu, 0xFFBAB0ACu};
    // The index wraps around the 10 colours: option 12 gets colour 2.
    return kPalette[option % (sizeof(kPalette) / sizeof(kPalette[0]))];
}

std::string GroupedNumber(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Commas go in from the right, which keeps earlier positions valid. Example: 1234567 becomes
    // "1234,567" at index 4, then "1,234,567" at index 1.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), ",");
    }
    return digits;
}

std::string CountText(std::uint64_t votes, std::uint64_t total) {
    // A zero total shows 0% instead of dividing by zero. Rounding is per option, so the shares may
    // not add up to 100.
    const long percent =
        total == 0 ? 0 : std::lround(100.0 * static_cast<double>(votes) / static_cast<double>(total));
    return GroupedNumber(votes) + " (" + std::to_string(percent) + "%)";
}

std::string TotalText(std::uint64_t total) {
    // Singular only for exactly 1: "Total: 1 vote".
    return "Total: " + GroupedNumber(total) + (total == 1 ? " vote" : " votes");
}

void PollRenderer::Render(const Poll& poll, Image& image) {
    image.Resize(poll.width, poll.height);
    image.Fill(poll.background);
    const Theme theme = ThemeFor(poll.background);
    const PollLayout layout = ComputeLayout(poll);

    const auto drawText = [&](const std::vector<char32_t>& text, int x, const TextLine& line) {
        if (theme.shadow != 0) {
            // Offset is em/18 rounded, at least 1: a 36 px em gives 2 px. The shadow goes down
            // first so the text covers it.
            const int offset = std::max(1, static_cast<int>(std::lround(line.emPx / 18.0f)));
            painter_.Draw(image, text, x + offset, line.baseline + offset, line.emPx, theme.shadow);
        }
        painter_.Draw(image, text, x, line.baseline, line.emPx, theme.text);
    };

    const auto title = painter_.Fit(DecodeUtf8(poll.title), layout.title.emPx, layout.title.box.width);
    const int titleWidth = painter_.Measure(title, layout.title.emPx);
    // Centred in the title box: a 600 px box holding 200 px of text starts 200 px in.
    drawText(title, layout.title.box.x + (layout.title.box.width - titleWidth) / 2, layout.title);

    const std::uint64_t total = TotalVotes(poll);
    // poll.options[i] is read for every layout row, so the layout must not have more rows than the
    // poll has options.
    for (std::size_t i = 0; i < layout.options.size(); ++i) {
        const OptionLayout& row = layout.options[i];
        const TextLine& line = row.label;
        const auto count = DecodeUtf8(CountText(poll.options[i].votes, total));
        const int countWidth = painter_.Measure(count, line.emPx);
        // The label gets what the count and a 0.6 em gap leave. Example: box 400, count 90, em 20
        // gives gap 12 and label width 298, clamped at 0.
        const int gap = static_cast<int>(std::lround(line.emPx * 0.6f));
        const auto label = painter_.Fit(DecodeUtf8(poll.options[i].label), line.emPx,
                                        std::max(0, line.box.width - countWidth - gap));
        drawText(label, line.box.x, line);
        drawText(count, line.box.x + line.box.width - countWidth, line);

        // The full track goes down first, then the bar is blended over its first fillWidth pixels.
        image.BlendRect(row.track.x, row.track.y, row.track.width, row.track.height, theme.track);
        image.BlendRect(row.track.x, row.track.y, row.fillWidth, row.track.height, BarColour(i));
    }

    const auto totalText = painter_.Fit(DecodeUtf8(TotalText(total)), layout.total.emPx, layout.total.box.width);
    drawText(totalText, layout.total.box.x, layout.total);
}

} // namespace pollcompanion
