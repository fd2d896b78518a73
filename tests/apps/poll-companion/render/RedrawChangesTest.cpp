// Redrawing only what changed: a picture redrawn in parts is, pixel for pixel, the picture drawn
// whole, in every look, through votes, the countdown, the close and changes of size and text.
#include "render/Image.h"
#include "render/PollRenderer.h"

#include "PollTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>

using namespace pollcompanion;

namespace {

FontSet& Fonts() { return AllBundledFontSet(); }

// "" when equal, else where they first differ.
std::string Difference(const Image& a, const Image& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) {
        return "sizes differ";
    }
    for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.Width(); ++x) {
            if (a.Pixel(x, y) != b.Pixel(x, y)) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d, %d): %08X in parts, %08X whole", x, y, a.Pixel(x, y), b.Pixel(x, y));
                return text;
            }
        }
    }
    return "";
}

long long Area(const std::vector<Image::Clip>& areas) {
    long long sum = 0;
    for (const auto& area : areas) {
        sum += static_cast<long long>(area.x1 - area.x0) * (area.y1 - area.y0);
    }
    return sum;
}

using RedrawCase = std::tuple<StylePreset, StyleLayout, std::uint32_t>;

class RedrawChanges : public testing::TestWithParam<RedrawCase> {};

// A poll through an evening: votes one at a time, the countdown, a longer label (in Arabic: its
// bar grows from the right), an option more, a smaller picture, the close with a winner. After
// every change the picture redrawn in parts equals the one a second renderer draws whole.
TEST_P(RedrawChanges, EqualTheWholePictureAfterEveryChange) {
    const auto [preset, layout, background] = GetParam();
    Poll poll;
    poll.title = "What do we play next? 🎮";
    poll.width = 640;
    poll.height = 360;
    poll.background = background;
    poll.style.preset = preset;
    poll.style.layout = layout;
    for (const char* label : {"Zelda", "Mario Kart", "Tetris 99", "Celeste"}) {
        poll.options.push_back({label, 0});
    }
    LiveStatus status;
    status.live = true;
    status.state = PollState::Open;
    status.secondsLeft = 90;
    status.hint = "type 1-4";

    PollRenderer inParts(Fonts());
    PollRenderer whole(Fonts());
    Image picture;
    Image expected;
    std::mt19937 random(11);
    for (int step = 0; step < 40; ++step) {
        std::string change = "a vote";
        if (step == 12) {
            change = "a longer label, right to left";
            poll.options[1].label = "ماريو كارت مع الأصدقاء";
        } else if (step == 18) {
            change = "an option more";
            poll.options.push_back({"Hades", 0});
            status.hint = "type 1-5";
        } else if (step == 24) {
            change = "a smaller picture";
            poll.width = 400;
            poll.height = 300;
        } else if (step == 30) {
            change = "the countdown";
            status.secondsLeft = *status.secondsLeft - 1;
        } else if (step == 36) {
            // A timed close: no count moves, yet the losing bars take their closed colour.
            change = "the close, with no count changed";
            status.state = PollState::Closed;
            status.secondsLeft.reset();
            std::uint32_t winner = 0;
            for (std::uint32_t i = 1; i < poll.options.size(); ++i) {
                winner = poll.options[i].votes > poll.options[winner].votes ? i : winner;
            }
            status.winners = {winner + 1};
        } else if (step > 36) {
            change = "nothing";
        } else {
            const std::size_t to = random() % poll.options.size();
            poll.options[to].votes += 1 + random() % 3;
            const std::size_t from = random() % poll.options.size();
            if (poll.options[from].votes > 0 && step % 3 == 0) {
                poll.options[from].votes -= 1; // a viewer changed their mind
            }
        }
        inParts.RenderChanges(poll, status, picture);
        whole.Render(poll, status, expected);
        ASSERT_EQ(Difference(picture, expected), "") << "after step " << step << ", " << change;
        if (step > 0 && step < 12) {
            // A vote redraws a few of the picture's parts, never the whole.
            EXPECT_LT(Area(inParts.Damage()), static_cast<long long>(poll.width) * poll.height / 2)
                << "after step " << step;
        }
        if (step == 24) {
            ASSERT_EQ(inParts.Damage().size(), 1u) << "a new size redraws everything";
            EXPECT_EQ(Area(inParts.Damage()), static_cast<long long>(poll.width) * poll.height);
        }
    }
    // Nothing changed: nothing is redrawn.
    inParts.RenderChanges(poll, status, picture);
    EXPECT_TRUE(inParts.Damage().empty());
    EXPECT_EQ(Difference(picture, expected), "");
}

INSTANTIATE_TEST_SUITE_P(
    EveryLook, RedrawChanges,
    testing::Combine(testing::Values(StylePreset::Dark, StylePreset::Light, StylePreset::Glass, StylePreset::Minimal),
                     testing::Values(StyleLayout::Rows, StyleLayout::Columns, StyleLayout::Compact),
                     testing::Values(0x00000000u, 0xFF00FF00u)),
    [](const testing::TestParamInfo<RedrawCase>& info) {
        return std::string(PresetName(std::get<0>(info.param))) + "_" + LayoutName(std::get<1>(info.param)) +
               (std::get<2>(info.param) == 0 ? "_transparent" : "_key");
    });

// A new look, a new text size or new fonts change every part: drawn whole again, and equal.
TEST(RedrawChangesOfLook, ANewStyleOrNewFontsRedrawsEverything) {
    Poll poll;
    poll.title = "Snacks";
    poll.width = 320;
    poll.height = 200;
    poll.options = {{"Chips", 3}, {"Fruit", 5}};
    PollRenderer inParts(Fonts());
    PollRenderer whole(Fonts());
    Image picture;
    Image expected;
    inParts.RenderChanges(poll, {}, picture);
    poll.style.colors.panel = 0xFF203040u;
    inParts.RenderChanges(poll, {}, picture);
    EXPECT_EQ(Area(inParts.Damage()), 320LL * 200);
    whole.Render(poll, {}, expected);
    EXPECT_EQ(Difference(picture, expected), "");
    inParts.FontsChanged();
    inParts.RenderChanges(poll, {}, picture);
    EXPECT_EQ(Area(inParts.Damage()), 320LL * 200);
    EXPECT_EQ(Difference(picture, expected), "");
}

// Drawing inside a clip writes exactly the pixels a whole drawing writes there, and none
// elsewhere: shapes at fractional places, bars cut short, frames, text with outline and shadow.
TEST(ImageClip, DrawsInsideItTheSamePixelsAsUnclippedAndNothingOutside) {
    TextPainter painter(Fonts());
    const std::vector<std::pair<std::string, std::function<void(Image&)>>> drawings = {
        {"rounded rectangle", [](Image& image) { image.FillRoundedRect(10.3f, 7.6f, 101.4f, 41.2f, 12.5f, 0xC0FF8020u); }},
        {"bar cut short",
         [](Image& image) { image.FillRoundedRect(4.0f, 60.0f, 150.0f, 18.0f, 9.0f, 0xFF2080FFu, 20.5f, 97.25f); }},
        {"panel over one colour",
         [](Image& image) { image.FillRoundedRectOver(2.5f, 3.5f, 170.0f, 110.0f, 16.0f, 0xE0101820u, 0x00000000u); }},
        {"frame", [](Image& image) { image.StrokeRoundedRect(6.2f, 5.7f, 140.0f, 80.0f, 14.0f, 3.0f, 0xFFFFC83Du); }},
        {"text, outline and shadow",
         [&painter](Image& image) {
             painter.Draw(image, "Wählt jetzt! 🎉 مرحبا", 9, 52, 24.0f, 0x80000000u, true);
             painter.DrawOutline(image, "Wählt jetzt! 🎉 مرحبا", 8, 51, 24.0f, 2.5f, 0xFF000000u);
             painter.Draw(image, "Wählt jetzt! 🎉 مرحبا", 8, 51, 24.0f, 0xFFFFFFFFu);
         }},
    };
    const std::vector<Image::Clip> clips = {{0, 0, 180, 120}, {13, 9, 57, 33}, {0, 50, 180, 51}, {99, 0, 100, 120},
                                            {60, 40, 180, 120}, {170, 110, 180, 120}};
    for (const auto& [name, draw] : drawings) {
        Image base;
        base.Reset(180, 120, 0x00000000u);
        base.FillRoundedRect(30.0f, 20.0f, 90.0f, 70.0f, 6.0f, 0x90406080u); // something underneath
        Image whole = base;
        draw(whole);
        for (const Image::Clip& clip : clips) {
            Image clipped = base;
            clipped.SetClip(clip.x0, clip.y0, clip.x1 - clip.x0, clip.y1 - clip.y0);
            draw(clipped);
            clipped.ClearClip();
            for (int y = 0; y < 120; ++y) {
                for (int x = 0; x < 180; ++x) {
                    const bool inside = x >= clip.x0 && x < clip.x1 && y >= clip.y0 && y < clip.y1;
                    const std::uint32_t want = inside ? whole.Pixel(x, y) : base.Pixel(x, y);
                    ASSERT_EQ(clipped.Pixel(x, y), want)
                        << name << ", clip (" << clip.x0 << "," << clip.y0 << ")-(" << clip.x1 << "," << clip.y1
                        << "), pixel (" << x << ", " << y << ")" << (inside ? " inside" : " outside");
                }
            }
        }
    }
}

} // namespace
