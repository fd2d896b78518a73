#include "render/PollRenderer.h"

#include "engine/Percentages.h"
#include "render/PollLayout.h"
#include "render/Look.h"

#include <algorithm>
#include <cmath>

namespace pollcompanion {

std::uint32_t BarColour(std::size_t option) {
    static const Look kDefault = PresetLook(StylePreset::Dark);
    return kDefault.OptionColour(option);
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

const PollRenderer::Fitted& PollRenderer::FitBlock(const std::string& text, float emPx, float minEmPx, int width,
                                                    std::size_t maxLines) {
    const auto key = std::make_tuple(text, static_cast<int>(std::lround(emPx * 16)), static_cast<int>(std::lround(minEmPx * 16)),
                                     width, maxLines);
    if (const auto found = fitted_.find(key); found != fitted_.end()) {
        return found->second;
    }
    Fitted fitted;
    minEmPx = std::min(minEmPx, emPx);
    const auto tryAt = [&](float em) {
        std::vector<std::string> lines = maxLines > 1 ? painter_.Wrap(text, em, width, maxLines)
                                                      : std::vector<std::string>{painter_.Shape(text, em).text};
        if (!lines.empty() && painter_.Measure(lines.back(), em) <= width) {
            fitted.lines = std::move(lines);
            fitted.emPx = em;
            return true;
        }
        return false;
    };
    // As it is; else smaller, step by step, down to the smallest readable size; else cut there.
    bool done = tryAt(emPx);
    for (float em = emPx * 0.92f; !done && em > minEmPx; em *= 0.92f) {
        done = tryAt(em);
    }
    if (!done && !tryAt(minEmPx)) {
        fitted.emPx = minEmPx;
        fitted.lines = maxLines > 1 ? painter_.Wrap(text, minEmPx, width, maxLines)
                                    : std::vector<std::string>{painter_.Shape(text, minEmPx).text};
        fitted.lines.back() = painter_.Fit(fitted.lines.back(), minEmPx, width);
        fitted.cut = true;
    }
    return fitted_.emplace(key, std::move(fitted)).first->second;
}

void PollRenderer::DrawText(Image& image, const Look& look, const std::string& text, int x, int baseline, float emPx) {
    if (text.empty()) {
        return;
    }
    if (look.shadowColour != 0) {
        const int offset = std::max(1, static_cast<int>(std::lround(emPx / 16.0f)));
        painter_.Draw(image, text, x + offset, baseline + offset, emPx, look.shadowColour, true);
    }
    const float outline = static_cast<float>(look.outline.value_or(look.outlineEms * emPx));
    if (outline > 0.05f && look.outlineColour != 0) {
        painter_.DrawOutline(image, text, x, baseline, emPx, outline, look.outlineColour);
    }
    painter_.Draw(image, text, x, baseline, emPx, look.text);
}

namespace {

std::string CountFor(const StyleShow& show, bool live, std::uint64_t votes, std::uint64_t total, int percent) {
    if (!live) {
        const long share = total == 0 ? 0 : std::lround(100.0 * static_cast<double>(votes) / static_cast<double>(total));
        percent = static_cast<int>(share);
    }
    if (show.votes && show.percentages) {
        return CountPercentText(votes, percent);
    }
    if (show.votes) {
        return GroupedNumber(votes);
    }
    if (show.percentages) {
        return std::to_string(percent) + "%";
    }
    return "";
}

int Aligned(int boxX, int boxWidth, int textWidth, TitleAlign align) {
    switch (align) {
    case TitleAlign::Left:
        return boxX;
    case TitleAlign::Right:
        return boxX + boxWidth - textWidth;
    case TitleAlign::Center:
        break;
    }
    return boxX + (boxWidth - textWidth) / 2;
}

} // namespace

void PollRenderer::Render(const Poll& poll, const LiveStatus& status, Image& image) {
    image.Reset(poll.width, poll.height, poll.background);
    cut_.clear();
    // Forgotten only between pictures: a picture holds on to the fitted texts it draws.
    if (fitted_.size() >= 512) {
        fitted_.clear();
    }
    const Look look = ResolveLook(poll.style);
    PollLayout& layout = layout_;
    layout = ComputeLayout(poll, look, 1);
    const float minEm = std::min(layout.minEmPx, layout.options.empty() ? layout.minEmPx : layout.options[0].label.emPx);
    // A question too long for one line takes two.
    if (painter_.Measure(poll.title, layout.title.emPx) > layout.title.box.width) {
        layout = ComputeLayout(poll, look, 2);
    }
    if (layout.panel.width > 0) {
        image.FillRoundedRectOver(static_cast<float>(layout.panel.x), static_cast<float>(layout.panel.y),
                                  static_cast<float>(layout.panel.width), static_cast<float>(layout.panel.height),
                                  layout.cornerRadius, look.panel, poll.background);
    }

    const TextLine& titleLine = layout.title;
    // Like a label, the question shrinks to a little more than half its size, never below the readable minimum.
    const float titleMin = std::min(titleLine.emPx, std::max(minEm, titleLine.emPx * 0.6f));
    const Fitted& title = FitBlock(poll.title, titleLine.emPx, titleMin, titleLine.box.width, static_cast<std::size_t>(titleLine.lines));
    if (title.cut) {
        cut_.push_back("the question");
    }
    {
        const float step = title.emPx * 1.24f;
        const float block = step * static_cast<float>(title.lines.size());
        float baseline = static_cast<float>(titleLine.box.y) + (static_cast<float>(titleLine.box.height) - block) / 2 + 0.95f * title.emPx;
        for (const std::string& line : title.lines) {
            const int x = Aligned(titleLine.box.x, titleLine.box.width, painter_.Measure(line, title.emPx), look.titleAlign);
            DrawText(image, look, line, x, static_cast<int>(std::lround(baseline)), title.emPx);
            baseline += step;
        }
    }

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
        // A label shrinks to little more than half its size at most, never below the readable minimum.
        const float rowMin = std::min(line.emPx, std::max(minEm, line.emPx * 0.6f));
        if (closed && isWinner(i)) {
            // A frame around the winner, label and bar: every tied winner gets one.
            const float thickness = std::max(2.0f, std::round(line.emPx * 0.12f));
            const float radius = std::min(layout.cornerRadius * 0.7f, static_cast<float>(row.row.height) / 2);
            image.FillRoundedRect(static_cast<float>(row.row.x), static_cast<float>(row.row.y), static_cast<float>(row.row.width),
                                  static_cast<float>(row.row.height), radius, (look.accent & 0x00FFFFFFu) | 0x30000000u);
            image.StrokeRoundedRect(static_cast<float>(row.row.x), static_cast<float>(row.row.y),
                                    static_cast<float>(row.row.width), static_cast<float>(row.row.height), radius, thickness,
                                    look.accent);
        }
        const std::string count = CountFor(look.show, status.live, poll.options[i].votes, total, percent[i]);
        std::string labelText = poll.options[i].label;
        if (look.show.numbers && status.live) {
            labelText = std::to_string(i + 1) + "  " + labelText;
        }
        // The number before it is no letter: the label's first letter decides. The line is
        // shaped at this size for the fitting anyway, so this costs no second layout.
        const bool rightToLeft = painter_.Shape(labelText, line.emPx).rightToLeft;
        bool cut = false;
        if (look.layout == StyleLayout::Columns) {
            const Fitted& countFit = FitBlock(count, row.count.emPx, rowMin, row.count.box.width, 1);
            const int countWidth = painter_.Measure(countFit.lines.front(), countFit.emPx);
            DrawText(image, look, countFit.lines.front(), row.count.box.x + (row.count.box.width - countWidth) / 2,
                     row.count.baseline, countFit.emPx);
            // One line if a little smaller does it; else two lines (a word is not broken for a few pixels).
            const Fitted& oneLine = FitBlock(labelText, line.emPx, std::max(rowMin, line.emPx * 0.8f), line.box.width, 1);
            const Fitted& label = oneLine.cut ? FitBlock(labelText, line.emPx, rowMin, line.box.width, 2) : oneLine;
            cut = label.cut || countFit.cut;
            int baseline = line.baseline;
            for (const std::string& text : label.lines) {
                const int width = painter_.Measure(text, label.emPx);
                DrawText(image, look, text, line.box.x + (line.box.width - width) / 2, baseline, label.emPx);
                baseline += static_cast<int>(std::lround(label.emPx * 1.25f));
            }
        } else if (look.layout == StyleLayout::Compact) {
            const Fitted& label = FitBlock(labelText, line.emPx, rowMin, line.box.width, 1);
            const Fitted& countFit = FitBlock(count, row.count.emPx, rowMin, row.count.box.width, 1);
            cut = label.cut || countFit.cut;
            const std::string& labelLine = label.lines.front();
            const int labelX = rightToLeft ? line.box.x + line.box.width - painter_.Measure(labelLine, label.emPx) : line.box.x;
            DrawText(image, look, labelLine, labelX, line.baseline, label.emPx);
            const std::string& countLine = countFit.lines.front();
            DrawText(image, look, countLine, row.count.box.x + row.count.box.width - painter_.Measure(countLine, countFit.emPx),
                     row.count.baseline, countFit.emPx);
        } else {
            const int countWidth = painter_.Measure(count, line.emPx);
            const int gap = count.empty() ? 0 : static_cast<int>(std::lround(line.emPx * 0.6f));
            const Fitted& label = FitBlock(labelText, line.emPx, rowMin, std::max(0, line.box.width - countWidth - gap), 1);
            cut = label.cut;
            const std::string& labelLine = label.lines.front();
            // A right-to-left label (Arabic, Hebrew) reads from the right: it starts at the right
            // edge with its number, its count sits on the left, and its bar grows from the right.
            if (rightToLeft) {
                DrawText(image, look, labelLine, line.box.x + line.box.width - painter_.Measure(labelLine, label.emPx),
                         line.baseline, label.emPx);
                DrawText(image, look, count, line.box.x, line.baseline, line.emPx);
            } else {
                DrawText(image, look, labelLine, line.box.x, line.baseline, label.emPx);
                DrawText(image, look, count, line.box.x + line.box.width - countWidth, line.baseline, line.emPx);
            }
        }
        if (cut) {
            cut_.push_back("option " + std::to_string(i + 1));
        }

        const Rect& track = row.track;
        image.FillRoundedRect(static_cast<float>(track.x), static_cast<float>(track.y), static_cast<float>(track.width),
                              static_cast<float>(track.height), layout.barRadius, look.track);
        // Once closed, the losing bars fade so the winner stands out.
        const std::uint32_t colour = look.OptionColour(i);
        const std::uint32_t bar = closed && !isWinner(i) ? ((colour & 0x00FFFFFFu) | 0x70000000u) : colour;
        if (row.vertical) {
            if (row.fillLength > 0) {
                image.FillRoundedRect(static_cast<float>(track.x), static_cast<float>(track.y + track.height - row.fillLength),
                                      static_cast<float>(track.width), static_cast<float>(row.fillLength), layout.barRadius, bar);
            }
        } else {
            const bool fromRight = rightToLeft && look.layout == StyleLayout::Rows;
            const float from = static_cast<float>(fromRight ? track.x + track.width - row.fillLength : track.x);
            image.FillRoundedRect(static_cast<float>(track.x), static_cast<float>(track.y), static_cast<float>(track.width),
                                  static_cast<float>(track.height), layout.barRadius, bar, from,
                                  from + static_cast<float>(row.fillLength));
        }
    }
    if (layout.options.size() < poll.options.size()) {
        const std::string notice = "the picture (" + std::to_string(poll.width) + " x " + std::to_string(poll.height) +
                                   ") has room for " + std::to_string(layout.options.size()) + " of the " +
                                   std::to_string(poll.options.size()) +
                                   " options at the smallest readable text; the others are not drawn (make it taller, or "
                                   "use the compact layout)";
        if (noticed_.insert(notice).second) {
            notices_.push_back(notice);
        }
        cut_.push_back("options " + std::to_string(layout.options.size() + 1) + " to " + std::to_string(poll.options.size()));
    }

    if (layout.footer.box.height > 1) {
        const TextLine& footer = layout.footer;
        LiveStatus shown = status;
        if (!look.show.howToVote) {
            shown.hint.clear();
        }
        std::string stateText = StatusText(shown, total);
        if (!look.show.countdown) {
            stateText = status.live && status.state == PollState::Open ? shown.hint : "";
        }
        const int stateWidth = stateText.empty() ? 0 : painter_.Measure(stateText, footer.emPx);
        const int gap = stateText.empty() ? 0 : static_cast<int>(std::lround(footer.emPx * 0.6f));
        if (look.show.total) {
            const Fitted& totalFit = FitBlock(TotalText(total, status.voters), footer.emPx, std::min(footer.emPx, minEm),
                                              std::max(0, footer.box.width - stateWidth - gap), 1);
            DrawText(image, look, totalFit.lines.front(), footer.box.x, footer.baseline, totalFit.emPx);
            if (totalFit.cut) {
                cut_.push_back("the total");
            }
        }
        if (!stateText.empty()) {
            const int x = look.show.total ? footer.box.x + footer.box.width - stateWidth
                                           : footer.box.x + (footer.box.width - stateWidth) / 2;
            DrawText(image, look, stateText, x, footer.baseline, footer.emPx);
        }
    }
}

} // namespace pollcompanion
