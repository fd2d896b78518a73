/*
 * Turns a poll and its live status into a list of parts, each an ink rectangle, a key and a paint
 * closure, placed by ComputeLayout's geometry, and then paints those parts over the background.
 * Draw adds parts in a fixed order: the panel, the title, then for each option its winner frame,
 * texts, track and bar, then the footer. FitBlock shrinks and cuts text and caches the result in
 * fitted_. In change-only mode, Changed compares the new keys with lastParts_ and repaints only
 * the areas that differ. Between calls the renderer keeps fitted_, lastParts_, lastBackground_,
 * lastStyle_ and noticed_, while cut_, damage_ and layout_ describe the last call only.
 */
#include "render/PollRenderer.h"

#include "engine/Percentages.h"
#include "render/PollLayout.h"
#include "render/Look.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pollcompanion {

std::uint32_t BarColour(std::size_t option) {
    // Built once, on the first call, as a function-local static, then shared by every later call.
    static const Look kDefault = PresetLook(StylePreset::Dark);
    return kDefault.OptionColour(option);
}

// Commas go in from the right. The loop walks positions downwards so that an insert never shifts
// the positions still to come. For 1234567: at 4 it gives "1234,567", at 1 it gives "1,234,567",
// then the index goes negative and the loop stops. For 999 the start index is 0, so no comma is
// added.
std::string GroupedNumber(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), ",");
    }
    return digits;
}

// Each share is rounded on its own, so shares of several options need not sum to 100. For 1 of 3:
// 33.33 rounds to 33, giving "1 (33%)". A total of 0 gives 0% rather than a division by zero.
std::string CountText(std::uint64_t votes, std::uint64_t total) {
    const long percent =
        total == 0 ? 0 : std::lround(100.0 * static_cast<double>(votes) / static_cast<double>(total));
    return GroupedNumber(votes) + " (" + std::to_string(percent) + "%)";
}

std::string CountPercentText(std::uint64_t votes, int percent) {
    return GroupedNumber(votes) + " (" + std::to_string(percent) + "%)";
}

// Negative input shows as "0:00". Minutes are not wrapped into hours: 65 gives "1:05" and 3725
// gives "62:05".
std::string CountdownText(std::int64_t seconds) {
    seconds = std::max<std::int64_t>(0, seconds);
    const std::int64_t s = seconds % 60;
    return std::to_string(seconds / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

// A non-live status says nothing. An open poll shows its countdown only when it has a deadline,
// and any hint goes before it after three spaces. The final return covers state values outside the
// cases listed.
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

// The hint stays empty here and is set by the caller. secondsLeft is taken from the snapshot at
// nowMs.
LiveStatus StatusOf(const PollSnapshot& snapshot, std::int64_t nowMs) {
    LiveStatus status;
    status.live = true;
    status.state = snapshot.state;
    status.secondsLeft = snapshot.SecondsLeft(nowMs);
    status.winners = snapshot.winners;
    status.voters = snapshot.voters;
    return status;
}

// For example, total 52 with 40 voters gives "Total: 52 votes from 40 voters". Voters equal to the
// total, or absent, add nothing.
std::string TotalText(std::uint64_t total, std::optional<std::uint64_t> voters) {
    std::string text = "Total: " + GroupedNumber(total) + (total == 1 ? " vote" : " votes");
    if (voters && *voters != total) {
        text += " from " + GroupedNumber(*voters) + (*voters == 1 ? " voter" : " voters");
    }
    return text;
}

const PollRenderer::Fitted& PollRenderer::FitBlock(const std::string& text, float emPx, float minEmPx, int width,
                                                    std::size_t maxLines) {
    // Sizes enter the key rounded to sixteenths of a pixel, so sizes that differ by rounding noise
    // share one entry.
    const auto key = std::make_tuple(text, static_cast<int>(std::lround(emPx * 16)), static_cast<int>(std::lround(minEmPx * 16)),
                                     width, maxLines);
    // The returned reference points into a std::map node, so later inserts leave it valid; only
    // clearing fitted_ ends it.
    if (const auto found = fitted_.find(key); found != fitted_.end()) {
        return found->second;
    }
    Fitted fitted;
    // The minimum is capped at the requested size, so the text is never tried larger than asked.
    minEmPx = std::min(minEmPx, emPx);
    // An attempt succeeds only when there is at least one line and the last line measures within
    // the width.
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
    // Each step is 0.92 of the one before. For 20 px with a 12 px minimum, the sizes tried are
    // 18.4, 16.93, 15.57, 14.33, 13.18 and 12.13; then 11.16 falls below the minimum and the loop
    // ends.
    for (float em = emPx * 0.92f; !done && em > minEmPx; em *= 0.92f) {
        done = tryAt(em);
    }
    // If even the minimum size fails, the text is laid out at the minimum, its last line is fitted
    // to the width, and the result is marked as cut.
    if (!done && !tryAt(minEmPx)) {
        fitted.emPx = minEmPx;
        fitted.lines = maxLines > 1 ? painter_.Wrap(text, minEmPx, width, maxLines)
                                    : std::vector<std::string>{painter_.Shape(text, minEmPx).text};
        fitted.lines.back() = painter_.Fit(fitted.lines.back(), minEmPx, width);
        fitted.cut = true;
    }
    return fitted_.emplace(key, std::move(fitted)).first->second;
}

// Shadow first, then outline, then fill, so the fill lands on top. The shadow offset is em/16
// rounded, at least 1 px: 24 px gives 2.
void PollRenderer::DrawText(Image& image, const Look& look, const std::string& text, int x, int baseline, float emPx) {
    if (text.empty()) {
        return;
    }
    if (look.shadowColour != 0) {
        const int offset = std::max(1, static_cast<int>(std::lround(emPx / 16.0f)));
        painter_.Draw(image, text, x + offset, baseline + offset, emPx, look.shadowColour, true);
    }
    // An explicit outline in pixels wins over outlineEms times the size. Outlines of 0.05 px or
    // less, or with colour 0, are skipped.
    const float outline = static_cast<float>(look.outline.value_or(look.outlineEms * emPx));
    if (outline > 0.05f && look.outlineColour != 0) {
        painter_.DrawOutline(image, text, x, baseline, emPx, outline, look.outlineColour);
    }
    painter_.Draw(image, text, x, baseline, emPx, look.text);
}

namespace {

// A float in a part's key, exactly.
std::string Bits(float value) {
    // The raw bit pattern lets the key tell floats apart exactly, so any change in size or
    // position changes the key.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return std::to_string(bits);
}

// For a live poll, the percent passed in is used as given. Otherwise each share is rounded on its
// own, as CountText does. With neither votes nor percentages shown, the result is empty.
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

// Centre uses integer halving. Text wider than the box starts left of the box when centred or
// right-aligned.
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

void PollRenderer::Draw(const Poll& poll, const LiveStatus& status, Image& image, bool changesOnly) {
    // Only a change-only call with earlier parts and the same size, background and style keeps the
    // old pixels; anything else redraws everything. Sizes are clamped at 0 to match what Reset
    // produces.
    const bool samePicture = changesOnly && !lastParts_.empty() && image.Width() == std::max(0, poll.width) &&
                             image.Height() == std::max(0, poll.height) && lastBackground_ == poll.background &&
                             lastStyle_ == poll.style;
    std::vector<Part> parts;
    cut_.clear();
    // Forgotten only between pictures: a picture holds on to the fitted texts it draws.
    if (fitted_.size() >= 512) {
        fitted_.clear();
    }
    const Look look = ResolveLook(poll.style);
    PollLayout& layout = layout_;
    // layout is layout_ itself, so LastLayout reports whichever layout is chosen below. minEm also
    // takes the first option's label size when that is smaller than the layout's minimum.
    layout = ComputeLayout(poll, look, 1);
    const float minEm = std::min(layout.minEmPx, layout.options.empty() ? layout.minEmPx : layout.options[0].label.emPx);
    // A question too long for one line takes two.
    if (painter_.Measure(poll.title, layout.title.emPx) > layout.title.box.width) {
        layout = ComputeLayout(poll, look, 2);
    }
    if (layout.panel.width > 0) {
        const Rect panel = layout.panel;
        const float radius = layout.cornerRadius;
        const std::uint32_t colour = look.panel;
        const std::uint32_t below = poll.background;
        // Drawn first, onto the background alone: its inside is written without reading it.
        AddShape(parts, "panel " + Bits(radius) + " " + std::to_string(colour), static_cast<float>(panel.x),
                 static_cast<float>(panel.y), static_cast<float>(panel.width), static_cast<float>(panel.height),
                 [=](Image& image) {
                     image.FillRoundedRectOver(static_cast<float>(panel.x), static_cast<float>(panel.y),
                                               static_cast<float>(panel.width), static_cast<float>(panel.height), radius,
                                               colour, below);
                 });
    }

    const TextLine& titleLine = layout.title;
    // Like a label, the question shrinks to a little more than half its size, never below the readable minimum.
    const float titleMin = std::min(titleLine.emPx, std::max(minEm, titleLine.emPx * 0.6f));
    const Fitted& title = FitBlock(poll.title, titleLine.emPx, titleMin, titleLine.box.width, static_cast<std::size_t>(titleLine.lines));
    if (title.cut) {
        cut_.push_back("the question");
    }
    {
        // Lines sit 1.24 em apart and the block is centred in the box. For 20 px, two lines and a
        // box at y 10 with height 60: the step is 24.8, the block is 49.6, the first baseline is
        // 10 + 5.2 + 19 = 34.2, rounded to 34, and the next is 59.
        const float step = title.emPx * 1.24f;
        const float block = step * static_cast<float>(title.lines.size());
        float baseline = static_cast<float>(titleLine.box.y) + (static_cast<float>(titleLine.box.height) - block) / 2 + 0.95f * title.emPx;
        for (const std::string& line : title.lines) {
            const int x = Aligned(titleLine.box.x, titleLine.box.width, painter_.Measure(line, title.emPx), look.titleAlign);
            AddText(parts, look, line, x, static_cast<int>(std::lround(baseline)), title.emPx);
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
    // Winners are numbered from 1, hence i + 1.
    const auto isWinner = [&](std::size_t i) {
        return std::find(status.winners.begin(), status.winners.end(), static_cast<std::uint32_t>(i + 1)) !=
               status.winners.end();
    };
    for (std::size_t i = 0; i < layout.options.size(); ++i) {
        const OptionLayout& row = layout.options[i];
        const TextLine& line = row.label;
        // A label shrinks to little more than half its size at most, never below the readable minimum.
        const float rowMin = std::min(line.emPx, std::max(minEm, line.emPx * 0.6f));
        // Every key for an option starts with its number, so Changed pairs each option's parts
        // with the same option's parts in the last picture.
        const std::string slot = "option " + std::to_string(i + 1) + " ";
        if (closed && isWinner(i)) {
            // A frame around the winner, label and bar: every tied winner gets one.
            const float thickness = std::max(2.0f, std::round(line.emPx * 0.12f));
            // The radius is 0.7 of the panel corner, but never more than half the row height, so
            // the frame cannot curve beyond its own height.
            const float radius = std::min(layout.cornerRadius * 0.7f, static_cast<float>(row.row.height) / 2);
            const Rect frame = row.row;
            const std::uint32_t accent = look.accent;
            AddShape(parts, slot + "frame " + Bits(radius) + " " + Bits(thickness) + " " + std::to_string(accent),
                     static_cast<float>(frame.x), static_cast<float>(frame.y), static_cast<float>(frame.width),
                     static_cast<float>(frame.height),
                     [=](Image& image) {
                         image.FillRoundedRect(static_cast<float>(frame.x), static_cast<float>(frame.y),
                                               static_cast<float>(frame.width), static_cast<float>(frame.height), radius,
                                               (accent & 0x00FFFFFFu) | 0x30000000u);
                         image.StrokeRoundedRect(static_cast<float>(frame.x), static_cast<float>(frame.y),
                                                 static_cast<float>(frame.width), static_cast<float>(frame.height), radius,
                                                 thickness, accent);
                     });
        }
        // percent[i] matters only for a live poll; CountFor recomputes it otherwise.
        const std::string count = CountFor(look.show, status.live, poll.options[i].votes, total, percent[i]);
        std::string labelText = poll.options[i].label;
        // Numbers are added only for a live poll, and they become part of the text that is fitted.
        if (look.show.numbers && status.live) {
            labelText = std::to_string(i + 1) + "  " + labelText;
        }
        // The number before it is no letter: the label's first letter decides. The line is
        // shaped at this size for the fitting anyway, so this costs no second layout.
        const bool rightToLeft = painter_.Shape(labelText, line.emPx).rightToLeft;
        bool cut = false;
        if (look.layout == StyleLayout::Columns) {
            // The count is fitted to its own box and centred in it.
            const Fitted& countFit = FitBlock(count, row.count.emPx, rowMin, row.count.box.width, 1);
            const int countWidth = painter_.Measure(countFit.lines.front(), countFit.emPx);
            AddText(parts, look, countFit.lines.front(), row.count.box.x + (row.count.box.width - countWidth) / 2,
                     row.count.baseline, countFit.emPx);
            // One line if a little smaller does it; else two lines (a word is not broken for a few pixels).
            const Fitted& oneLine = FitBlock(labelText, line.emPx, std::max(rowMin, line.emPx * 0.8f), line.box.width, 1);
            const Fitted& label = oneLine.cut ? FitBlock(labelText, line.emPx, rowMin, line.box.width, 2) : oneLine;
            cut = label.cut || countFit.cut;
            int baseline = line.baseline;
            for (const std::string& text : label.lines) {
                const int width = painter_.Measure(text, label.emPx);
                AddText(parts, look, text, line.box.x + (line.box.width - width) / 2, baseline, label.emPx);
                baseline += static_cast<int>(std::lround(label.emPx * 1.25f));
            }
        } else if (look.layout == StyleLayout::Compact) {
            // Label and count are fitted separately. The label starts at the box's left, or ends
            // at its right for right-to-left text, and the count is right-aligned in its own box.
            const Fitted& label = FitBlock(labelText, line.emPx, rowMin, line.box.width, 1);
            const Fitted& countFit = FitBlock(count, row.count.emPx, rowMin, row.count.box.width, 1);
            cut = label.cut || countFit.cut;
            const std::string& labelLine = label.lines.front();
            const int labelX = rightToLeft ? line.box.x + line.box.width - painter_.Measure(labelLine, label.emPx) : line.box.x;
            AddText(parts, look, labelLine, labelX, line.baseline, label.emPx);
            const std::string& countLine = countFit.lines.front();
            AddText(parts, look, countLine, row.count.box.x + row.count.box.width - painter_.Measure(countLine, countFit.emPx),
                     row.count.baseline, countFit.emPx);
        } else {
            // The count is drawn at full size and never fitted; the label gets what is left. For a
            // 400 px box, an 80 px count and 20 px text, the gap is 12 and the label gets 308 px.
            const int countWidth = painter_.Measure(count, line.emPx);
            const int gap = count.empty() ? 0 : static_cast<int>(std::lround(line.emPx * 0.6f));
            const Fitted& label = FitBlock(labelText, line.emPx, rowMin, std::max(0, line.box.width - countWidth - gap), 1);
            cut = label.cut;
            const std::string& labelLine = label.lines.front();
            // A right-to-left label (Arabic, Hebrew) reads from the right: it starts at the right
            // edge with its number, its count sits on the left, and its bar grows from the right.
            if (rightToLeft) {
                AddText(parts, look, labelLine, line.box.x + line.box.width - painter_.Measure(labelLine, label.emPx),
                         line.baseline, label.emPx);
                AddText(parts, look, count, line.box.x, line.baseline, line.emPx);
            } else {
                AddText(parts, look, labelLine, line.box.x, line.baseline, label.emPx);
                AddText(parts, look, count, line.box.x + line.box.width - countWidth, line.baseline, line.emPx);
            }
        }
        // Only the first mismatch is reported per option; Cut lists each cut option by its number.
        if (cut) {
            cut_.push_back("option " + std::to_string(i + 1));
        }

        const Rect track = row.track;
        const float barRadius = layout.barRadius;
        const std::uint32_t trackColour = look.track;
        // The track is added for every option, before its bar, so the bar paints over it.
        AddShape(parts, slot + "track " + Bits(barRadius) + " " + std::to_string(trackColour), static_cast<float>(track.x),
                 static_cast<float>(track.y), static_cast<float>(track.width), static_cast<float>(track.height),
                 [=](Image& image) {
                     image.FillRoundedRect(static_cast<float>(track.x), static_cast<float>(track.y),
                                           static_cast<float>(track.width), static_cast<float>(track.height), barRadius,
                                           trackColour);
                 });
        // Once closed, the losing bars fade so the winner stands out.
        const std::uint32_t colour = look.OptionColour(i);
        // Losing bars keep their colour at alpha 0x70. An open poll, or a winner, keeps the
        // colour's own alpha.
        const std::uint32_t bar = closed && !isWinner(i) ? ((colour & 0x00FFFFFFu) | 0x70000000u) : colour;
        // Colour, fill length and radius are all in the key, so a change to any of them repaints
        // the bar.
        const std::string barKey =
            slot + "bar " + std::to_string(bar) + " " + std::to_string(row.fillLength) + " " + Bits(barRadius) + " ";
        if (row.vertical) {
            if (row.fillLength > 0) {
                // Vertical bars grow up from the track's bottom: a track at y 100, 200 high, with
                // a fill of 50 starts at 250.
                const float top = static_cast<float>(track.y + track.height - row.fillLength);
                const float length = static_cast<float>(row.fillLength);
                AddShape(parts, barKey, static_cast<float>(track.x), top, static_cast<float>(track.width), length,
                         [=](Image& image) {
                             image.FillRoundedRect(static_cast<float>(track.x), top, static_cast<float>(track.width), length,
                                                   barRadius, bar);
                         });
            }
        } else if (row.fillLength > 0) {
            // Only the rows layout grows bars from the right; compact and other layouts grow them
            // from the left even for right-to-left labels.
            const bool fromRight = rightToLeft && look.layout == StyleLayout::Rows;
            const float from = static_cast<float>(fromRight ? track.x + track.width - row.fillLength : track.x);
            const float to = from + static_cast<float>(row.fillLength);
            // The ink is the from-to span clipped to the track. The closure gets the whole track
            // plus the span, and from joins the key so bars of equal length growing from opposite
            // sides differ.
            AddShape(parts, barKey + Bits(from), std::max(from, static_cast<float>(track.x)), static_cast<float>(track.y),
                     std::min(to, static_cast<float>(track.x + track.width)) - std::max(from, static_cast<float>(track.x)),
                     static_cast<float>(track.height), [=](Image& image) {
                         image.FillRoundedRect(static_cast<float>(track.x), static_cast<float>(track.y),
                                               static_cast<float>(track.width), static_cast<float>(track.height), barRadius,
                                               bar, from, to);
                     });
        }
    }
    // The log notice is kept only the first time this exact text appears in the renderer's life,
    // while the cut entry is added on every picture.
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

    // A height of 0 or 1 leaves the footer out.
    if (layout.footer.box.height > 1) {
        const TextLine& footer = layout.footer;
        LiveStatus shown = status;
        if (!look.show.howToVote) {
            shown.hint.clear();
        }
        std::string stateText = StatusText(shown, total);
        // With the countdown hidden, an open poll still shows its hint, and other states show
        // nothing, not even "Closed".
        if (!look.show.countdown) {
            stateText = status.live && status.state == PollState::Open ? shown.hint : "";
        }
        const int stateWidth = stateText.empty() ? 0 : painter_.Measure(stateText, footer.emPx);
        const int gap = stateText.empty() ? 0 : static_cast<int>(std::lround(footer.emPx * 0.6f));
        if (look.show.total) {
            // The total is fitted into the width the state text leaves, and it may shrink only as
            // far as minEm, never above its own size.
            const Fitted& totalFit = FitBlock(TotalText(total, status.voters), footer.emPx, std::min(footer.emPx, minEm),
                                              std::max(0, footer.box.width - stateWidth - gap), 1);
            AddText(parts, look, totalFit.lines.front(), footer.box.x, footer.baseline, totalFit.emPx);
            if (totalFit.cut) {
                cut_.push_back("the total");
            }
        }
        if (!stateText.empty()) {
            // Beside a total, the state is right-aligned; alone, it is centred.
            const int x = look.show.total ? footer.box.x + footer.box.width - stateWidth
                                           : footer.box.x + (footer.box.width - stateWidth) / 2;
            AddText(parts, look, stateText, x, footer.baseline, footer.emPx);
        }
    }

    // Without the kept picture, the damage is the whole picture, which Reset then fills.
    damage_ = samePicture ? Changed(parts, image.Width(), image.Height())
                          : std::vector<Image::Clip>{Image::Clip{0, 0, std::max(0, poll.width), std::max(0, poll.height)}};
    if (!samePicture) {
        image.Reset(poll.width, poll.height, poll.background);
    }
    for (const Image::Clip& area : damage_) {
        // Each area is clipped and, in change mode, refilled with the background. The test is on
        // half-open ranges, so parts that only touch an area's edge are skipped.
        image.SetClip(area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
        if (samePicture) {
            image.FillRect(area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0, poll.background);
        }
        // Every part that reaches into the area, in order: its pixels come out as in a whole redraw.
        for (const Part& part : parts) {
            if (part.ink.x0 < area.x1 && area.x0 < part.ink.x1 && part.ink.y0 < area.y1 && area.y0 < part.ink.y1) {
                part.paint(image);
            }
        }
    }
    image.ClearClip();
    for (Part& part : parts) {
        // The closures from AddText hold a pointer to Draw's local look. Only each part's key and
        // ink are needed later, by Changed.
        part.paint = nullptr; // it may hold the look of this picture only
    }
    lastParts_ = std::move(parts);
    lastBackground_ = poll.background;
    lastStyle_ = poll.style;
}

// Empty text, or text whose ink is empty, adds no part.
void PollRenderer::AddText(std::vector<Part>& parts, const Look& look, const std::string& text, int x, int baseline,
                           float emPx) {
    if (text.empty()) {
        return;
    }
    const float outline = static_cast<float>(look.outline.value_or(look.outlineEms * emPx));
    // The ink grows by the outline width only when the outline would be drawn, matching the test
    // in DrawText.
    Image::Clip ink = painter_.Ink(text, x, baseline, emPx, outline > 0.05f && look.outlineColour != 0 ? outline : 0);
    if (look.shadowColour != 0) {
        const int offset = std::max(1, static_cast<int>(std::lround(emPx / 16.0f)));
        const Image::Clip shadow = painter_.Ink(text, x + offset, baseline + offset, emPx);
        // The shadow's ink, shifted by the same offset DrawText uses, is joined with the text's
        // ink, so a redraw covers both.
        if (shadow.x1 > shadow.x0) {
            ink = ink.x1 > ink.x0 ? Image::Clip{std::min(ink.x0, shadow.x0), std::min(ink.y0, shadow.y0),
                                                std::max(ink.x1, shadow.x1), std::max(ink.y1, shadow.y1)}
                                  : shadow;
        }
    }
    if (ink.x1 <= ink.x0 || ink.y1 <= ink.y0) {
        return;
    }
    const Look* drawn = &look; // lives until the picture is painted; see Draw
    // Position, baseline, exact size and the text itself make up the key, so moving or changing
    // any of them makes a new part.
    parts.push_back({ink, "text " + std::to_string(x) + " " + std::to_string(baseline) + " " + Bits(emPx) + " " + text,
                     [this, drawn, text, x, baseline, emPx](Image& image) { DrawText(image, *drawn, text, x, baseline, emPx); }});
}

void PollRenderer::AddShape(std::vector<Part>& parts, std::string key, float x, float y, float width, float height,
                            std::function<void(Image&)> paint) {
    // Zero, negative and NaN sizes all fail these tests and add nothing.
    if (!(width > 0) || !(height > 0)) {
        return;
    }
    // The ink is rounded outwards: x 10.5 with width 20.2 covers 10 to 31.
    const Image::Clip ink{static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
                          static_cast<int>(std::ceil(x + width)), static_cast<int>(std::ceil(y + height))};
    // The exact geometry joins the caller's key, so a shape that moves gets a new key.
    key += " " + Bits(x) + " " + Bits(y) + " " + Bits(width) + " " + Bits(height);
    parts.push_back({ink, std::move(key), std::move(paint)});
}

std::vector<Image::Clip> PollRenderer::Changed(const std::vector<Part>& parts, int width, int height) const {
    // Parts are matched by key, whatever their order: a part is known by its place in the poll
    // (the key says "option 3 bar ..."), so matched parts keep their order among themselves.
    std::vector<const Part*> before;
    std::vector<const Part*> after;
    for (const Part& part : lastParts_) {
        before.push_back(&part);
    }
    for (const Part& part : parts) {
        after.push_back(&part);
    }
    const auto byKey = [](const Part* a, const Part* b) { return a->key < b->key; };
    // Both lists are sorted by key for a merge walk. A key in only one list marks that part's ink
    // as changed; equal keys pair off one to one and need no repaint.
    std::sort(before.begin(), before.end(), byKey);
    std::sort(after.begin(), after.end(), byKey);
    std::vector<Image::Clip> areas;
    const auto add = [&](const Image::Clip& ink) {
        // Each ink is clamped to the picture, and empty results are dropped.
        const Image::Clip area{std::max(0, ink.x0), std::max(0, ink.y0), std::min(width, ink.x1), std::min(height, ink.y1)};
        if (area.x0 < area.x1 && area.y0 < area.y1) {
            areas.push_back(area);
        }
    };
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < before.size() || b < after.size()) {
        if (b == after.size() || (a < before.size() && before[a]->key < after[b]->key)) {
            add(before[a++]->ink);
        } else if (a == before.size() || after[b]->key < before[a]->key) {
            add(after[b++]->ink);
        } else {
            ++a;
            ++b;
        }
    }
    // Areas that meet become one, so no pixel is drawn twice; many small ones become their sum.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < areas.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < areas.size() && !merged; ++j) {
                const Image::Clip& p = areas[i];
                const Image::Clip& q = areas[j];
                if (p.x0 <= q.x1 && q.x0 <= p.x1 && p.y0 <= q.y1 && q.y0 <= p.y1) {
                    areas[i] = {std::min(p.x0, q.x0), std::min(p.y0, q.y0), std::max(p.x1, q.x1), std::max(p.y1, q.y1)};
                    areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
            }
        }
    }
    // More than 16 areas become their one bounding box.
    if (areas.size() > 16) {
        Image::Clip all = areas.front();
        for (const Image::Clip& area : areas) {
            all = {std::min(all.x0, area.x0), std::min(all.y0, area.y0), std::max(all.x1, area.x1), std::max(all.y1, area.y1)};
        }
        areas.assign(1, all);
    }
    return areas;
}

} // namespace pollcompanion
