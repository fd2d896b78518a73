#include "render/PollRenderer.h"

#include "engine/Percentages.h"
#include "render/PollLayout.h"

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
    return kPalette[option % (sizeof(kPalette) / sizeof(kPalette[0]))];
}

std::string GroupedNumber(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), ",");
    }
    return digits;
}

std::string CountText(std::uint64_t votes, std::uint64_t total) {
    const long percent =
        total == 0 ? 0 : std::lround(100.0 * static_cast<double>(votes) / static_cast<double>(total));
    return GroupedNumber(votes) + " (" + std::to_string(percent) + "%)";
}

std::string CountPercentText(std::uint64_t votes, int percent) {
    return GroupedNumber(votes) + " (" + std::to_string(percent) + "%)";
}

std::string CountdownText(std::int64_t seconds) {
    seconds = std::max<std::int64_t>(0, seconds);
    const std::int64_t s = seconds % 60;
    return std::to_string(seconds / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

std::string StatusText(const LiveStatus& status, std::uint64_t total) {
    if (!status.live) {
        return "";
    }
    switch (status.state) {
    case PollState::Ready:
        return "Opens soon";
    case PollState::Open: {
        const std::string state = status.secondsLeft ? CountdownText(*status.secondsLeft) : "Open";
        return status.hint.empty() ? state : status.hint + "   " + state;
    }
    case PollState::Closed:
        return total == 0 ? "Closed: No votes" : "Closed";
    }
    return "";
}

LiveStatus StatusOf(const PollSnapshot& snapshot, std::int64_t nowMs) {
    LiveStatus status;
    status.live = true;
    status.state = snapshot.state;
    status.secondsLeft = snapshot.SecondsLeft(nowMs);
    status.winners = snapshot.winners;
    status.voters = snapshot.voters;
    return status;
}

std::string TotalText(std::uint64_t total, std::optional<std::uint64_t> voters) {
    std::string text = "Total: " + GroupedNumber(total) + (total == 1 ? " vote" : " votes");
    if (voters && *voters != total) {
        text += " from " + GroupedNumber(*voters) + (*voters == 1 ? " voter" : " voters");
    }
    return text;
}

void PollRenderer::Render(const Poll& poll, const LiveStatus& status, Image& image) {
    image.Resize(poll.width, poll.height);
    image.Fill(poll.background);
    const Theme theme = ThemeFor(poll.background);
    const PollLayout layout = ComputeLayout(poll);

    const auto drawText = [&](const std::string& text, int x, const TextLine& line) {
        if (theme.shadow != 0) {
            const int offset = std::max(1, static_cast<int>(std::lround(line.emPx / 18.0f)));
            painter_.Draw(image, text, x + offset, line.baseline + offset, line.emPx, theme.shadow, true);
        }
        painter_.Draw(image, text, x, line.baseline, line.emPx, theme.text);
    };

    const std::string title = painter_.Fit(poll.title, layout.title.emPx, layout.title.box.width);
    const int titleWidth = painter_.Measure(title, layout.title.emPx);
    drawText(title, layout.title.box.x + (layout.title.box.width - titleWidth) / 2, layout.title);

    const std::uint64_t total = TotalVotes(poll);
    std::vector<std::uint64_t> votes;
    for (const auto& option : poll.options) {
        votes.push_back(option.votes);
    }
    const std::vector<int> percent = Percentages(votes);
    const bool closed = status.live && status.state == PollState::Closed;
    const auto isWinner = [&](std::size_t i) {
        return std::find(status.winners.begin(), status.winners.end(), static_cast<std::uint32_t>(i + 1)) !=
               status.winners.end();
    };
    for (std::size_t i = 0; i < layout.options.size(); ++i) {
        const OptionLayout& row = layout.options[i];
        const TextLine& line = row.label;
        if (closed && isWinner(i)) {
            // A frame around the winner's row, label and bar: every tied winner gets one.
            const int pad = std::max(2, static_cast<int>(std::lround(line.emPx * 0.15f)));
            const int x = line.box.x - pad;
            const int y = line.box.y;
            const int w = line.box.width + 2 * pad;
            const int h = row.track.y + row.track.height + pad - y;
            const int t = std::max(2, pad / 2);
            image.BlendRect(x, y, w, h, 0x40FFC83Du);
            image.BlendRect(x, y, w, t, kWinnerFrame);
            image.BlendRect(x, y + h - t, w, t, kWinnerFrame);
            image.BlendRect(x, y, t, h, kWinnerFrame);
            image.BlendRect(x + w - t, y, t, h, kWinnerFrame);
        }
        const std::string count = status.live ? CountPercentText(poll.options[i].votes, percent[i])
                                              : CountText(poll.options[i].votes, total);
        const int countWidth = painter_.Measure(count, line.emPx);
        const int gap = static_cast<int>(std::lround(line.emPx * 0.6f));
        // A right-to-left label (Arabic, Hebrew) reads from the right: it starts at the right
        // edge with its number, its count sits on the left, and its bar grows from the right.
        const std::string labelText =
            status.live ? std::to_string(i + 1) + "  " + poll.options[i].label : poll.options[i].label;
        // The number before it is no letter: the label's first letter decides. The line is
        // shaped at this size for the fitting anyway, so this costs no second layout.
        const bool rightToLeft = painter_.Shape(labelText, line.emPx).rightToLeft;
        const std::string label =
            painter_.Fit(labelText, line.emPx, std::max(0, line.box.width - countWidth - gap));
        if (rightToLeft) {
            drawText(label, line.box.x + line.box.width - painter_.Measure(label, line.emPx), line);
            drawText(count, line.box.x, line);
        } else {
            drawText(label, line.box.x, line);
            drawText(count, line.box.x + line.box.width - countWidth, line);
        }

        image.BlendRect(row.track.x, row.track.y, row.track.width, row.track.height, theme.track);
        // Once closed, the losing bars fade so the winner stands out.
        const std::uint32_t bar = closed && !isWinner(i) ? ((BarColour(i) & 0x00FFFFFFu) | 0x70000000u) : BarColour(i);
        const int barX = rightToLeft ? row.track.x + row.track.width - row.fillWidth : row.track.x;
        image.BlendRect(barX, row.track.y, row.fillWidth, row.track.height, bar);
    }

    const std::string stateText = StatusText(status, total);
    const int stateWidth = stateText.empty() ? 0 : painter_.Measure(stateText, layout.total.emPx);
    const int gap = stateText.empty() ? 0 : static_cast<int>(std::lround(layout.total.emPx * 0.6f));
    const std::string totalText =
        painter_.Fit(TotalText(total, status.voters), layout.total.emPx, std::max(0, layout.total.box.width - stateWidth - gap));
    drawText(totalText, layout.total.box.x, layout.total);
    if (!stateText.empty()) {
        drawText(stateText, layout.total.box.x + layout.total.box.width - stateWidth, layout.total);
    }
}

} // namespace pollcompanion
