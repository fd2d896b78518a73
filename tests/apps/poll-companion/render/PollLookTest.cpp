// The overlay's looks: every preset in every layout, checked on its pixels, and its text
// readable over the pictures a game shows.
#include "render/Look.h"
#include "render/PngEncoder.h"
#include "render/PollLayout.h"
#include "render/PollRenderer.h"

#include "PollTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <tuple>

using namespace pollcompanion;

namespace {

FontSet& Fonts() { return AllBundledFontSet(); }

const char* const kShortLabels[] = {"Yes", "No", "Pizza", "Tacos", "Sushi", "Curry", "Ramen", "Pho",
                                    "Dosa", "Bao", "Paella", "Pierogi", "Falafel", "Ceviche", "Gyoza", "Poutine"};
const char* const kLongLabels[] = {
    "The long quest through the northern mountains and the frozen lakes beyond",
    "ゼルダの伝説 ティアーズ オブ ザ キングダム を最初からもう一度",
    "ماين كرافت مع الأصدقاء طوال الليل حتى الصباح",
    "🏎️ Mario Kart 8 Deluxe with every booster course pack and the 200cc cup",
};

Poll MakePoll(StylePreset preset, StyleLayout layout, std::size_t options, bool longLabels, int width = 1280,
              int height = 720) {
    Poll poll;
    poll.title = longLabels ? "Which of these very long and winding adventures should we play together on the "
                              "stream tonight, chat? Vote now!"
                            : "What do we eat?";
    poll.width = width;
    poll.height = height;
    poll.style.preset = preset;
    poll.style.layout = layout;
    for (std::size_t i = 0; i < options; ++i) {
        const std::string label = longLabels ? kLongLabels[i % 4] : kShortLabels[i];
        poll.options.push_back({label, 3 + 7 * ((i * 3) % options)});
    }
    return poll;
}

LiveStatus Live(PollState state, const Poll& poll) {
    LiveStatus status;
    status.live = true;
    status.state = state;
    status.secondsLeft = 42;
    status.hint = "type 1-" + std::to_string(poll.options.size());
    if (state == PollState::Closed) {
        std::uint64_t most = 0;
        for (const auto& option : poll.options) {
            most = std::max(most, option.votes);
        }
        for (std::size_t i = 0; i < poll.options.size(); ++i) {
            if (poll.options[i].votes == most) {
                status.winners.push_back(static_cast<std::uint32_t>(i + 1));
            }
        }
    }
    return status;
}

bool Overlap(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool Inside(const Rect& r, int width, int height) {
    return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= width && r.y + r.height <= height;
}

std::string Name(const Rect& r) {
    return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height) + ")";
}

// Every part's own box: text lines, bars, the footer.
std::vector<std::pair<std::string, Rect>> Boxes(const PollLayout& layout) {
    std::vector<std::pair<std::string, Rect>> boxes = {{"title", layout.title.box}};
    for (std::size_t i = 0; i < layout.options.size(); ++i) {
        const OptionLayout& option = layout.options[i];
        const std::string n = std::to_string(i + 1);
        boxes.emplace_back("label " + n, option.label.box);
        if (option.count.box.x != option.label.box.x || option.count.box.y != option.label.box.y) {
            boxes.emplace_back("count " + n, option.count.box);
        }
        boxes.emplace_back("bar " + n, option.track);
    }
    if (layout.footer.box.height > 1) {
        boxes.emplace_back("footer", layout.footer.box);
    }
    return boxes;
}

std::uint32_t Over(std::uint32_t top, std::uint32_t below) {
    // Straight-alpha source-over onto an opaque colour.
    const std::uint32_t a = top >> 24;
    const auto mix = [&](int shift) {
        const std::uint32_t t = (top >> shift) & 0xFF;
        const std::uint32_t b = (below >> shift) & 0xFF;
        return ((t * a + b * (255 - a) + 127) / 255) << shift;
    };
    return 0xFF000000u | mix(16) | mix(8) | mix(0);
}

bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16, 24}) {
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
            return false;
        }
    }
    return true;
}

void Save(const Image& image, const std::string& name) {
    // For people to look at: the pictures land beside the tests.
    const std::filesystem::path folder = std::filesystem::current_path() / "test-output" / "looks";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::ofstream(folder / (name + ".png"), std::ios::binary) << EncodePng(image);
}

using LookCase = std::tuple<StylePreset, StyleLayout, std::size_t, bool>;

class EveryLook : public testing::TestWithParam<LookCase> {};

// Every preset in every layout with 2, 5 and 16 options, short and long labels: the parts sit
// inside the picture and apart, text is drawn only inside its own line (never cut by the picture's
// edge or over other text), and the colours asked for are where they belong.
TEST_P(EveryLook, PartsStayApartAndColoursAreWhereAsked) {
    const auto [preset, layoutKind, count, longLabels] = GetParam();
    Poll poll = MakePoll(preset, layoutKind, count, longLabels);
    // The text in a colour nothing else has, so its ink can be found.
    poll.style.colors.text = 0xFFFF00FFu;
    poll.style.textShadow = false;
    poll.style.textOutline = 0;
    PollRenderer renderer(Fonts());
    Image image;
    renderer.Render(poll, Live(PollState::Open, poll), image);
    ASSERT_EQ(image.Width(), poll.width);

    const Look look = ResolveLook(poll.style);
    const PollLayout& layout = renderer.LastLayout();
    EXPECT_EQ(layout.title.lines, longLabels ? 2 : 1) << "a question too long for one line takes two";
    ASSERT_EQ(layout.options.size(), count) << "1280 x 720 has room for every option";

    const auto boxes = Boxes(layout);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_TRUE(Inside(boxes[i].second, poll.width, poll.height)) << boxes[i].first << " " << Name(boxes[i].second);
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            EXPECT_FALSE(Overlap(boxes[i].second, boxes[j].second))
                << boxes[i].first << " " << Name(boxes[i].second) << " overlaps " << boxes[j].first << " "
                << Name(boxes[j].second);
        }
    }
    if (layout.panel.width > 0) {
        EXPECT_TRUE(Inside(layout.panel, poll.width, poll.height)) << "panel " << Name(layout.panel);
        for (const auto& [name, box] : boxes) {
            EXPECT_GE(box.x, layout.panel.x) << name;
            EXPECT_LE(box.x + box.width, layout.panel.x + layout.panel.width) << name;
            EXPECT_GE(box.y, layout.panel.y) << name;
            EXPECT_LE(box.y + box.height, layout.panel.y + layout.panel.height) << name;
        }
    }

    // Text ink (the magenta) only inside text lines: a glyph's pixels one past its line mean text
    // over a bar or over other text.
    std::vector<char> textArea(static_cast<std::size_t>(image.Width()) * static_cast<std::size_t>(image.Height()), 0);
    for (const auto& [name, box] : boxes) {
        if (name.rfind("bar", 0) == 0) {
            continue;
        }
        for (int y = std::max(0, box.y - 2); y <= std::min(image.Height() - 1, box.y + box.height + 1); ++y) {
            for (int x = std::max(0, box.x - 1); x <= std::min(image.Width() - 1, box.x + box.width); ++x) {
                textArea[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Width()) + static_cast<std::size_t>(x)] = 1;
            }
        }
    }
    int stray = 0;
    int inked = 0;
    std::string firstStray;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            const std::uint32_t pixel = image.Pixel(x, y);
            if ((pixel >> 24) < 128 || !Near(pixel | 0xFF000000u, 0xFFFF00FFu, 60)) {
                continue;
            }
            ++inked;
            if (!textArea[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.Width()) + static_cast<std::size_t>(x)] &&
                stray++ == 0) {
                firstStray = std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    EXPECT_GT(inked, 500) << "the text is drawn";
    EXPECT_EQ(stray, 0) << "text outside its line, first at " << firstStray;

    // Colours: the panel's behind the title's corner, each bar's own colour at its filled part.
    if (layout.panel.width > 0) {
        const int px = layout.panel.x + layout.panel.width / 2;
        const int py = layout.panel.y + std::max(2, static_cast<int>(layout.cornerRadius)) / 2 + 1;
        EXPECT_TRUE(Near(image.Pixel(px, py), look.panel, 2))
            << std::hex << image.Pixel(px, py) << " for panel " << look.panel;
    }
    for (std::size_t i = 0; i < layout.options.size(); ++i) {
        const OptionLayout& option = layout.options[i];
        if (option.fillLength < 6) {
            continue;
        }
        const int x = option.vertical ? option.track.x + option.track.width / 2 : option.track.x + 2;
        const int y = option.vertical ? option.track.y + option.track.height - 3 : option.track.y + option.track.height / 2;
        const std::uint32_t expected = layout.panel.width > 0 ? Over(look.OptionColour(i), Over(look.panel, 0xFF000000u))
                                                             : look.OptionColour(i);
        const std::uint32_t got = layout.panel.width > 0 ? Over(image.Pixel(x, y), 0xFF000000u) : image.Pixel(x, y);
        // A right-to-left row's bar grows from the right.
        const std::uint32_t other = layout.panel.width > 0
                                        ? Over(image.Pixel(option.track.x + option.track.width - 3, y), 0xFF000000u)
                                        : image.Pixel(option.track.x + option.track.width - 3, y);
        EXPECT_TRUE(Near(got, expected, 3) || (!option.vertical && Near(other, expected, 3)))
            << "bar " << i + 1 << " at " << x << "," << y << ": " << std::hex << got << " not " << expected;
    }

    // Closed: every winner's frame is in the accent colour, and only theirs.
    const LiveStatus closed = Live(PollState::Closed, poll);
    Image closedImage;
    renderer.Render(poll, closed, closedImage);
    for (std::size_t i = 0; i < layout.options.size(); ++i) {
        const Rect& row = layout.options[i].row;
        const std::uint32_t top = closedImage.Pixel(row.x + row.width / 2, row.y);
        const bool winner = std::find(closed.winners.begin(), closed.winners.end(), i + 1) != closed.winners.end();
        EXPECT_EQ(top == look.accent, winner) << "option " << i + 1 << ": " << std::hex << top;
    }

    if (count == 5) { // encoding every case's picture would take most of the test's time
        Save(image, std::string(PresetName(preset)) + "-" + LayoutName(layoutKind) + "-" + std::to_string(count) +
                        (longLabels ? "-long" : "-short"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Looks, EveryLook,
    testing::Combine(testing::ValuesIn(kPresets), testing::ValuesIn(kLayouts), testing::Values(2u, 5u, 16u),
                     testing::Bool()),
    [](const testing::TestParamInfo<LookCase>& info) {
        return std::string(PresetName(std::get<0>(info.param))) + "_" + LayoutName(std::get<1>(info.param)) + "_" +
               std::to_string(std::get<2>(info.param)) + (std::get<3>(info.param) ? "_long" : "_short");
    });

} // namespace

namespace {

// What a game may show behind the overlay: snow, a night, and a busy scene of bright patches.
enum class Backdrop { Snow, Night, Busy, Scene };

std::uint32_t BackdropAt(Backdrop backdrop, int x, int y) {
    switch (backdrop) {
    case Backdrop::Snow:
        return 0xFFF6F8FAu;
    case Backdrop::Night:
        return 0xFF040608u;
    case Backdrop::Scene: {
        // Sky over snow with a dark ridge between: bright and dark behind the same picture.
        const double ridge = 0.55 + 0.12 * std::sin(x * 0.013) + 0.05 * std::sin(x * 0.071);
        const double v = static_cast<double>(y) / 360.0;
        if (std::fabs(v - ridge) < 0.08) {
            return 0xFF1E2A26u;
        }
        if (v < ridge) {
            const auto t = static_cast<std::uint32_t>(std::clamp(v / ridge, 0.0, 1.0) * 120);
            return 0xFF000000u | ((0x4Bu + t) << 16) | ((0x8Fu + t / 2) << 8) | 0xE0u;
        }
        return 0xFFF2F5F8u;
    }
    case Backdrop::Busy:
        break;
    }
    static const std::uint32_t kPatches[] = {0xFFFFFFFFu, 0xFF000000u, 0xFFFFE14Du, 0xFF2E86DEu, 0xFFE84118u,
                                             0xFF44BD32u, 0xFFF5F6FAu, 0xFF8C7AE6u, 0xFF192A56u, 0xFFFBC531u};
    std::uint32_t h = static_cast<std::uint32_t>(x / 7) * 73856093u ^ static_cast<std::uint32_t>(y / 5) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return kPatches[(h >> 7) % 10];
}

Image Composite(const Image& overlay, Backdrop backdrop) {
    Image out;
    out.Resize(overlay.Width(), overlay.Height());
    for (int y = 0; y < overlay.Height(); ++y) {
        for (int x = 0; x < overlay.Width(); ++x) {
            out.Blend(x, y, BackdropAt(backdrop, x, y), 255);
            out.Blend(x, y, overlay.Pixel(x, y), 255);
        }
    }
    return out;
}

class LookOverGames : public testing::TestWithParam<StylePreset> {};

// The text stays readable over snow, night and a busy scene: where a glyph is fully drawn, its
// colour against what the same picture shows there without the text (panel, outline, game)
// reaches the contrast that WCAG asks of normal text (4.5:1) almost everywhere.
TEST_P(LookOverGames, TextContrastsWithWhatIsBehindIt) {
    const StylePreset preset = GetParam();
    Poll poll = MakePoll(preset, StyleLayout::Rows, 5, false);
    const Look look = ResolveLook(poll.style);
    PollRenderer renderer(Fonts());
    Image withText;
    renderer.Render(poll, Live(PollState::Open, poll), withText);
    Poll bare = poll;
    bare.style.colors.text = look.text & 0x00FFFFFFu; // the same look, the letters themselves left out
    Image withoutText;
    PollRenderer(Fonts()).Render(bare, Live(PollState::Open, poll), withoutText);

    for (const Backdrop backdrop : {Backdrop::Snow, Backdrop::Night, Backdrop::Busy, Backdrop::Scene}) {
        const Image seen = Composite(withText, backdrop);
        const Image behind = Composite(withoutText, backdrop);
        std::vector<double> ratios;
        for (int y = 0; y < seen.Height(); ++y) {
            for (int x = 0; x < seen.Width(); ++x) {
                if ((withText.Pixel(x, y) != withoutText.Pixel(x, y)) && Near(seen.Pixel(x, y), look.text | 0xFF000000u, 6)) {
                    ratios.push_back(ContrastRatio(seen.Pixel(x, y), behind.Pixel(x, y)));
                }
            }
        }
        ASSERT_GT(ratios.size(), 2000u) << "the text is drawn";
        std::sort(ratios.begin(), ratios.end());
        const double low = ratios[ratios.size() / 50]; // all but the lowest 2 %
        EXPECT_GE(low, 4.5) << PresetName(preset) << " over backdrop " << static_cast<int>(backdrop)
                            << ": median " << ratios[ratios.size() / 2];
        const char* names[] = {"snow", "night", "busy", "scene"};
        Save(seen, std::string("over-") + names[static_cast<int>(backdrop)] + "-" + PresetName(preset));
    }
}

INSTANTIATE_TEST_SUITE_P(Presets, LookOverGames, testing::ValuesIn(kPresets),
                         [](const testing::TestParamInfo<StylePreset>& info) { return std::string(PresetName(info.param)); });

} // namespace

namespace {

// On a transparent picture the host blends with the alpha: a pixel at a shape's edge must keep
// the shape's colour and carry the partial coverage in its alpha alone. A colour darkened towards
// the transparent black beneath would show as a dark fringe around every letter and bar.
TEST(TransparentEdges, KeepTheirColourAndCarryCoverageInAlpha) {
    Poll poll = MakePoll(StylePreset::Minimal, StyleLayout::Rows, 3, false, 640, 360);
    poll.style.textOutline = 0;
    poll.style.textShadow = false;
    poll.style.cornerRadius = 9;
    poll.style.colors.track = 0x00000000u;
    poll.style.colors.text = 0xFFFFEE88u;
    PollRenderer renderer(Fonts());
    Image image;
    renderer.Render(poll, image);
    const Look look = ResolveLook(poll.style);
    const PollLayout& layout = renderer.LastLayout();

    int textEdges = 0;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            const std::uint32_t pixel = image.Pixel(x, y);
            const std::uint32_t alpha = pixel >> 24;
            if (alpha == 0 || alpha == 255) {
                continue;
            }
            bool inBar = false;
            for (std::size_t i = 0; i < layout.options.size(); ++i) {
                const Rect& t = layout.options[i].track;
                if (x >= t.x && x < t.x + t.width && y >= t.y && y < t.y + t.height) {
                    inBar = true;
                    EXPECT_TRUE(Near(pixel | 0xFF000000u, look.OptionColour(i), 1))
                        << "bar " << i + 1 << " edge at " << x << "," << y << ": " << std::hex << pixel;
                }
            }
            if (!inBar) {
                ++textEdges;
                EXPECT_TRUE(Near(pixel | 0xFF000000u, 0xFFFFEE88u, 1)) << "text edge at " << x << "," << y << ": " << std::hex << pixel;
            }
        }
    }
    EXPECT_GT(textEdges, 300) << "the text is anti-aliased";

    // A panel's rounded corner over transparency: its colour, in part.
    poll.style = Style{};
    poll.style.cornerRadius = 20;
    renderer.Render(poll, image);
    const Rect panel = renderer.LastLayout().panel;
    const std::uint32_t panelColour = ResolveLook(poll.style).panel;
    int cornerEdges = 0;
    for (int y = panel.y; y < panel.y + 20; ++y) {
        for (int x = panel.x; x < panel.x + 20; ++x) {
            const std::uint32_t pixel = image.Pixel(x, y);
            if ((pixel >> 24) > 0 && (pixel >> 24) < (panelColour >> 24)) {
                ++cornerEdges;
                EXPECT_TRUE(Near(pixel | 0xFF000000u, panelColour | 0xFF000000u, 1)) << x << "," << y << ": " << std::hex << pixel;
            }
        }
    }
    EXPECT_GT(cornerEdges, 10) << "the corner is rounded and anti-aliased";
    EXPECT_EQ(image.Pixel(panel.x, panel.y), 0u) << "the corner's tip stays clear";
}

// The test above is no formality: a look with neither panel nor outline (white text, a shadow,
// as the overlay drew before looks) washes out over snow.
TEST(LookOverGamesWithoutPanel, WhiteTextWithOnlyAShadowFailsOverSnow) {
    Poll poll = MakePoll(StylePreset::Minimal, StyleLayout::Rows, 5, false);
    poll.style.textOutline = 0;
    PollRenderer renderer(Fonts());
    Image withText;
    renderer.Render(poll, withText);
    Poll bare = poll;
    bare.style.colors.text = 0x00FFFFFFu;
    Image withoutText;
    PollRenderer(Fonts()).Render(bare, withoutText);
    const Image seen = Composite(withText, Backdrop::Snow);
    const Image behind = Composite(withoutText, Backdrop::Snow);
    std::vector<double> ratios;
    for (int y = 0; y < seen.Height(); ++y) {
        for (int x = 0; x < seen.Width(); ++x) {
            if (withText.Pixel(x, y) != withoutText.Pixel(x, y) && Near(seen.Pixel(x, y), 0xFFFFFFFFu, 6)) {
                ratios.push_back(ContrastRatio(seen.Pixel(x, y), behind.Pixel(x, y)));
            }
        }
    }
    ASSERT_GT(ratios.size(), 500u);
    std::sort(ratios.begin(), ratios.end());
    EXPECT_LT(ratios[ratios.size() / 50], 1.5);
}

} // namespace

namespace {

// The pictures the README shows: the demo's poll in each look, over a picture with bright sky,
// a dark ridge and snow (test-output/looks/gallery-*.png; scripts/docs-pictures.sh copies them).
TEST(LookGallery, EachPresetAndLayoutOverAScene) {
    Poll poll;
    poll.title = "What do we play next? \xF0\x9F\x8E\xAE";
    poll.width = 640;
    poll.height = 360;
    poll.options = {{"\xF0\x9F\x8D\x95 Pizza Tower", 41},
                    {"\xE3\x82\xBC\xE3\x83\xAB\xE3\x83\x80\xE3\x81\xAE\xE4\xBC\x9D\xE8\xAA\xAC", 28},
                    {"\xD9\x85\xD8\xA7\xD9\x8A\xD9\x86 \xD9\x83\xD8\xB1\xD8\xA7\xD9\x81\xD8\xAA", 17},
                    {"\xF0\x9F\x8F\x8E\xEF\xB8\x8F Mario Kart", 34}};
    const auto shoot = [&](const Poll& shown, const std::string& name) {
        PollRenderer renderer(Fonts());
        Image image;
        LiveStatus status = Live(PollState::Open, shown);
        status.secondsLeft = 37;
        status.hint = "type 1-4 in chat";
        renderer.Render(shown, status, image);
        EXPECT_TRUE(renderer.Cut().empty()) << name;
        Save(Composite(image, Backdrop::Scene), "gallery-" + name);
    };
    for (const StylePreset preset : kPresets) {
        Poll shown = poll;
        shown.style.preset = preset;
        shoot(shown, PresetName(preset));
    }
    for (const StyleLayout layout : {StyleLayout::Columns, StyleLayout::Compact}) {
        Poll shown = poll;
        shown.style.layout = layout;
        shoot(shown, LayoutName(layout));
    }
}

} // namespace

namespace {

// Panels and bars take fast paths through their inside: each shape, at fractional places and
// sizes, clipped or not, onto transparency or onto one known colour, covers every pixel as
// much as an 8 x 8 supersampling of the exact shape says (within the one pixel of ramp at edges).
TEST(RoundedShapes, CoverWhatTheExactShapeCovers) {
    struct Shape {
        float x, y, width, height, radius, clipLeft, clipRight;
    };
    const Shape shapes[] = {{3.3f, 2.7f, 90.4f, 40.2f, 12.0f, -1e9f, 1e9f}, {0.0f, 0.0f, 100.0f, 60.0f, 0.0f, -1e9f, 1e9f},
                            {10.5f, 5.5f, 70.0f, 20.0f, 10.0f, 10.5f, 47.25f}, {20.2f, 3.1f, 14.0f, 50.0f, 7.0f, -1e9f, 1e9f},
                            {-8.0f, -5.0f, 60.0f, 30.0f, 9.0f, 30.6f, 1e9f},   {5.0f, 5.0f, 2.5f, 2.5f, 4.0f, -1e9f, 1e9f}};
    for (const Shape& shape : shapes) {
        for (const bool over : {false, true}) {
            Image image;
            image.Reset(110, 64, over ? 0xFF204060u : 0u);
            if (over && shape.clipLeft < -1e8f && shape.clipRight > 1e8f) {
                image.FillRoundedRectOver(shape.x, shape.y, shape.width, shape.height, shape.radius, 0xFFFFFFFFu, 0xFF204060u);
            } else {
                image.FillRoundedRect(shape.x, shape.y, shape.width, shape.height, shape.radius, 0xFFFFFFFFu, shape.clipLeft,
                                      shape.clipRight);
            }
            const float r = std::min(shape.radius, std::min(shape.width, shape.height) / 2);
            for (int py = 0; py < image.Height(); ++py) {
                for (int px = 0; px < image.Width(); ++px) {
                    int inside = 0;
                    for (int sy = 0; sy < 8; ++sy) {
                        for (int sx = 0; sx < 8; ++sx) {
                            const float x = px + (sx + 0.5f) / 8;
                            const float y = py + (sy + 0.5f) / 8;
                            const float dx = std::max({shape.x + r - x, x - (shape.x + shape.width - r), 0.0f});
                            const float dy = std::max({shape.y + r - y, y - (shape.y + shape.height - r), 0.0f});
                            const bool in = x >= shape.x && x <= shape.x + shape.width && y >= shape.y &&
                                            y <= shape.y + shape.height && dx * dx + dy * dy <= r * r &&
                                            x >= shape.clipLeft && x <= shape.clipRight;
                            inside += in ? 1 : 0;
                        }
                    }
                    const double expected = inside / 64.0;
                    const std::uint32_t pixel = image.Pixel(px, py);
                    // Onto the blue, the drawn share shows in the red channel (0x20 to 0xFF).
                    const double drawn = over ? (((pixel >> 16) & 0xFF) - 0x20) / double(0xFF - 0x20) : (pixel >> 24) / 255.0;
                    ASSERT_NEAR(drawn, expected, 0.3) << "shape at " << shape.x << "," << shape.y << (over ? " over blue" : "")
                                                      << ", pixel " << px << "," << py;
                    if (expected == 0.0 || expected == 1.0) {
                        // Well outside or well inside: exact, unless the pixel is on the ramp at an edge.
                        const bool nearEdge = std::fabs(px - shape.x) < 2 || std::fabs(px + 1 - shape.x - shape.width) < 2 ||
                                              std::fabs(py - shape.y) < 2 || std::fabs(py + 1 - shape.y - shape.height) < 2 ||
                                              std::fabs(px - shape.clipLeft) < 2 || std::fabs(px + 1 - shape.clipRight) < 2;
                        const bool nearCorner = r > 0 && (std::fabs(px - shape.x) < r + 2 || std::fabs(px - shape.x - shape.width) < r + 2) &&
                                                (std::fabs(py - shape.y) < r + 2 || std::fabs(py - shape.y - shape.height) < r + 2);
                        if (!nearEdge && !nearCorner) {
                            ASSERT_EQ(drawn, expected) << "pixel " << px << "," << py;
                        }
                    }
                }
            }
        }
    }
}

} // namespace

namespace {

// The style's extremes in the smallest and oddest pictures: padding larger than the picture,
// corners rounder than it, the largest text and outline, one option or sixteen. Each draws
// without a write outside the picture (the sanitizers watch) and keeps its parts inside.
TEST(ExtremeStyles, DrawInsideEveryPicture) {
    for (const StylePreset preset : kPresets) {
        for (const StyleLayout layout : kLayouts) {
            for (const auto& [width, height] : {std::pair{16, 16}, std::pair{100, 40}, std::pair{40, 300}, std::pair{1920, 16}}) {
                for (const std::size_t options : {1u, 16u}) {
                    Poll poll = MakePoll(preset, layout, options, true, width, height);
                    poll.style.padding = 400;
                    poll.style.cornerRadius = 400;
                    poll.style.textSize = 200;
                    poll.style.textOutline = 8;
                    poll.style.textShadow = true;
                    PollRenderer renderer(Fonts());
                    Image image;
                    renderer.Render(poll, Live(PollState::Closed, poll), image);
                    ASSERT_EQ(image.Width(), width);
                    ASSERT_EQ(image.Height(), height);
                    for (const auto& [name, box] : Boxes(renderer.LastLayout())) {
                        EXPECT_GE(box.x + box.width, 0) << name;
                        EXPECT_LE(box.x, width) << name;
                    }
                }
            }
        }
    }
}

} // namespace

namespace {

// Sixteen options in a picture too short for them even in two columns at the smallest readable
// text: the ones with no room are left out, said once for the log, and named for the page.
TEST(TooManyOptions, AreLeftOutSaidOnceAndNamed) {
    Poll poll = MakePoll(StylePreset::Dark, StyleLayout::Rows, 16, false, 640, 200);
    PollRenderer renderer(Fonts());
    Image image;
    renderer.Render(poll, Live(PollState::Open, poll), image);
    const PollLayout& layout = renderer.LastLayout();
    ASSERT_LT(layout.options.size(), 16u);
    EXPECT_GE(layout.options.size(), 4u);
    EXPECT_EQ(layout.columns, 2);
    EXPECT_GE(layout.options[0].label.emPx, layout.minEmPx - 0.01f) << "the text stays readable";
    const auto notices = renderer.TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("has room for " + std::to_string(layout.options.size()) + " of the 16 options"), std::string::npos)
        << notices[0];
    const std::string named = "options " + std::to_string(layout.options.size() + 1) + " to 16";
    EXPECT_NE(std::find(renderer.Cut().begin(), renderer.Cut().end(), named), renderer.Cut().end());
    const std::size_t inRows = layout.options.size();
    renderer.Render(poll, Live(PollState::Open, poll), image);
    EXPECT_TRUE(renderer.TakeNotices().empty()) << "said once";
    // The compact layout, a line an option, has room for more.
    poll.style.layout = StyleLayout::Compact;
    renderer.Render(poll, Live(PollState::Open, poll), image);
    EXPECT_GT(renderer.LastLayout().options.size(), inRows);
}

} // namespace
