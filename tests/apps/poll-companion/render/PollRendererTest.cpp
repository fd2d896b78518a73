/*
 * Renders polls into BGRA images with PollRenderer and checks the pixels against the geometry
 * ComputeLayout gives for the same poll, so every pixel check depends on the renderer and the
 * layout agreeing. The fixture loads the bundled font before each test. Helpers build polls, strip
 * decorations so that inked pixels come only from text or bars, and measure a bar by scanning the
 * middle row of its track. A parameterised table covers bar lengths across sizes and vote counts.
 * Other tests cover labels, anti-aliasing, backgrounds, margins, fallback fonts, right-to-left
 * rows, font loading errors, number texts, layout order, live states and PNG round trips.
 */
#include "render/PollLayout.h"
#include "render/PollRenderer.h"
#include "render/PngEncoder.h"

#include "PollTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

#include <png.h>

using namespace pollcompanion;

namespace {

// Each test gets a fresh FontSet holding the bundled font.
class CompanionRenderer : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // An ASSERT in SetUp stops the test before its body runs and prints the loader's message.
        ASSERT_TRUE(fonts.Add(BundledFont(), error)) << error;
    }

    // Gives one option per vote count, labelled from 1. For example, votes {3, 1} give "Option 1"
    // with 3 votes and "Option 2" with 1. Style and background keep their defaults.
    static Poll MakePoll(int width, int height, const std::vector<std::uint64_t>& votes) {
        Poll poll;
        poll.title = "Which topic next?";
        poll.width = width;
        poll.height = height;
        for (std::size_t i = 0; i < votes.size(); ++i) {
            poll.options.push_back({"Option " + std::to_string(i + 1), votes[i]});
        }
        return poll;
    }

    // No panel, outline or shadow: every inked pixel is text or a bar, which the ink counts rely on.
    static Poll Plain(Poll poll) {
        poll.style.preset = StylePreset::Minimal;
        poll.style.textOutline = 0;
        poll.style.textShadow = false;
        return poll;
    }

    // Length of the run of the bar's exact colour from the track's left end, along its middle row.
    static int BarRun(const Image& image, const OptionLayout& row, std::uint32_t colour) {
        // Samples the middle row, away from the track's top and bottom edges.
        const int y = row.track.y + row.track.height / 2;
        int run = 0;
        // The run ends at the first pixel not exactly the bar colour, or at the track's width. A
        // blended or anti-aliased pixel therefore ends it early.
        while (run < row.track.width && image.Pixel(row.track.x + run, y) == colour) {
            ++run;
        }
        return run;
    }

    // Empty until SetUp adds the bundled font.
    FontSet fonts;
};

// One row of the bar table: the name becomes the instance's suffix and its printed form.
struct BarCase {
    const char* name;
    int width;
    int height;
    std::vector<std::uint64_t> votes;
};

// gtest calls this to show a failing case by its name instead of raw bytes.
void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

class CompanionBars : public CompanionRenderer, public testing::WithParamInterface<BarCase> {};

TEST_P(CompanionBars, BarsAreAsLongAsTheirShareOfTheVotes) {
    const auto& c = GetParam();
    const Poll poll = MakePoll(c.width, c.height, c.votes);
    Image image;
    PollRenderer(fonts).Render(poll, image);
    ASSERT_EQ(image.Width(), c.width);
    ASSERT_EQ(image.Height(), c.height);

    // Computed separately from the same poll, to find where each track lies in the rendered image.
    const PollLayout layout = ComputeLayout(poll);
    std::uint64_t total = 0;
    for (auto v : c.votes) {
        total += v;
    }
    // Every option is measured against the first track's width.
    const int track = layout.options[0].track.width;
    // The track must exceed half a column's width. For example, at 640 wide with 2 columns it must
    // be longer than 160 pixels.
    EXPECT_GT(track, c.width / 2 / layout.columns);
    for (std::size_t i = 0; i < c.votes.size(); ++i) {
        const int run = BarRun(image, layout.options[i], BarColour(i));
        // For Doubling {10, 20, 40} the total is 70, so option 0 expects track*10/70. The
        // arithmetic is in double so the Huge counts near 10^12 don't overflow, and a zero total
        // expects empty bars.
        const double expected = total == 0 ? 0.0 : track * static_cast<double>(c.votes[i]) / static_cast<double>(total);
        EXPECT_NEAR(run, expected, 1.0) << "option " << i;
        // Past the bar the track shows: not the bar's colour.
        const int y = layout.options[i].track.y + layout.options[i].track.height / 2;
        // Only checked when the bar falls short, since otherwise x+run lies past the track.
        if (run < track) {
            EXPECT_NE(image.Pixel(layout.options[i].track.x + run, y), BarColour(i)) << "option " << i;
        }
    }
    // Bars compare as their votes do.
    for (std::size_t i = 1; i < c.votes.size(); ++i) {
        // Ratios need both counts nonzero, so zero-vote options are skipped.
        if (c.votes[0] > 0 && c.votes[i] > 0) {
            const double ratio = static_cast<double>(c.votes[i]) / static_cast<double>(c.votes[0]);
            const int first = BarRun(image, layout.options[0], BarColour(0));
            // The first bar's rounding error, up to a pixel, is scaled by the ratio, so the slack
            // grows with it. For example, a ratio of 4 allows 6 pixels.
            EXPECT_NEAR(BarRun(image, layout.options[i], BarColour(i)), first * ratio, 2.0 + ratio) << "option " << i;
        }
    }
}

// Covers doubling shares, a one-vote option beside 99, equal halves, all zeros, one option taking
// the whole track, sixteen options, and counts near 10^12.
INSTANTIATE_TEST_SUITE_P(
    Table, CompanionBars,
    testing::Values(BarCase{"Doubling", 640, 360, {10, 20, 40}}, BarCase{"Wide", 1280, 720, {1, 0, 99}},
                    BarCase{"Even", 300, 200, {5, 5}}, BarCase{"NoVotes", 640, 360, {0, 0, 0}},
                    BarCase{"Single", 320, 180, {7}},
                    BarCase{"SixteenOptions", 1920, 1080, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
                    BarCase{"Huge", 640, 360, {999999999999ULL, 333333333333ULL}}),
    [](const testing::TestParamInfo<BarCase>& info) { return std::string(info.param.name); });

TEST_F(CompanionRenderer, LabelTextInksTheLabelArea) {
    // The plain style means CountInked sees only glyph pixels in the box.
    Poll poll = Plain(MakePoll(640, 360, {3, 1}));
    const PollLayout layout = ComputeLayout(poll);
    const Rect box = layout.options[0].label.box;
    // The left third of the line: the label's place, clear of the count at the right.
    const int width = box.width / 3;

    Image labelled;
    PollRenderer(fonts).Render(poll, labelled);
    const int inked = CountInked(labelled, box.x, box.y, width, box.height);
    // The floor of 50 keeps a few stray pixels from passing as a drawn label.
    EXPECT_GT(inked, 50);

    // The layout and box stay those of the labelled poll, so the same area must come out wholly
    // uninked.
    poll.options[0].label.clear();
    Image unlabelled;
    PollRenderer(fonts).Render(poll, unlabelled);
    EXPECT_EQ(CountInked(unlabelled, box.x, box.y, width, box.height), 0);
}

TEST_F(CompanionRenderer, TextIsAntiAliased) {
    const Poll poll = MakePoll(640, 360, {3, 1});
    Image image;
    PollRenderer(fonts).Render(poll, image);
    const Rect box = ComputeLayout(poll).title.box;
    int partial = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) {
            // Alpha is the top byte. On the default transparent background, glyph edges show
            // values strictly between 0 and 255.
            const std::uint32_t alpha = image.Pixel(x, y) >> 24;
            partial += alpha > 0 && alpha < 255 ? 1 : 0;
        }
    }
    // More than 100 partially covered pixels means smoothed edges, not hard ones.
    EXPECT_GT(partial, 100);
}

TEST_F(CompanionRenderer, TransparentByDefaultAndSolidWhenAsked) {
    Poll poll = MakePoll(200, 120, {1, 1});
    Image image;
    PollRenderer renderer(fonts);
    renderer.Render(poll, image);
    // Both corners must be the background alone: zero, fully transparent, by default.
    EXPECT_EQ(image.Pixel(0, 0), 0u);
    EXPECT_EQ(image.Pixel(199, 119), 0u);

    // ARGB: alpha FF, red 20, green 40, blue 60. Reusing the renderer means the second Render must
    // repaint the whole picture.
    poll.background = 0xFF204060u;
    renderer.Render(poll, image);
    EXPECT_EQ(image.Pixel(0, 0), 0xFF204060u);
    EXPECT_EQ(image.Pixel(199, 119), 0xFF204060u);
    // Stored as B, G, R, A.
    EXPECT_EQ(image.Row(0)[0], 0x60);
    EXPECT_EQ(image.Row(0)[1], 0x40);
    EXPECT_EQ(image.Row(0)[2], 0x20);
    EXPECT_EQ(image.Row(0)[3], 0xFF);
}

TEST_F(CompanionRenderer, LongTextStaysInsideItsLine) {
    Poll poll = Plain(MakePoll(320, 180, {1, 1}));
    // 400 wide glyphs far exceed a 320-pixel line, so staying inside depends on the renderer
    // bounding the text.
    poll.title = std::string(400, 'W');
    poll.options[0].label = std::string(400, 'M');
    Image image;
    PollRenderer(fonts).Render(poll, image);
    const PollLayout layout = ComputeLayout(poll);
    // Nothing drawn in the side margins.
    const int margin = layout.title.box.x;
    ASSERT_GT(margin, 1);
    // Slack of one pixel on the left and two on the right allows for anti-aliased edges. The right
    // strip ends exactly at the image edge.
    EXPECT_EQ(CountInked(image, 0, 0, margin - 1, image.Height()), 0);
    EXPECT_EQ(CountInked(image, image.Width() - margin + 2, 0, margin - 2, image.Height()), 0);
}

TEST_F(CompanionRenderer, EverySizeAndOptionCountDrawsWithinThePicture) {
    // Extremes of the accepted ranges: the sanitizers catch any write outside the picture.
    for (int width : {16, 17, 100, 1920}) {
        for (int height : {16, 33, 1080}) {
            for (std::size_t options : {1u, 16u}) {
                Poll poll = MakePoll(width, height, std::vector<std::uint64_t>(options, 3));
                // Mixes multibyte UTF-8, a tab and a newline into a label.
                poll.options[0].label = "\xE4\xB8\xAD\xE6\x96\x87 \t\n label";
                Image image;
                PollRenderer(fonts).Render(poll, image);
                EXPECT_EQ(image.Width(), width);
                EXPECT_EQ(image.Height(), height);
            }
        }
    }
}

TEST_F(CompanionRenderer, WithoutAnyFontTheBarsStillShow) {
    // An empty set: nothing to draw text with.
    FontSet none;
    const Poll poll = Plain(MakePoll(320, 180, {1, 3}));
    Image image;
    PollRenderer(none).Render(poll, image);
    const PollLayout layout = ComputeLayout(poll);
    // Votes {1, 3} give option 1 three quarters of its track.
    EXPECT_NEAR(BarRun(image, layout.options[1], BarColour(1)), layout.options[1].track.width * 0.75, 1.0);
    // The title box must stay uninked without fonts.
    EXPECT_EQ(CountInked(image, layout.title.box.x, layout.title.box.y, layout.title.box.width, layout.title.box.height), 0);
}

TEST(CompanionFontSet, LaterFontDrawsWhatTheFirstLacks) {
    FontSet fonts;
    std::string error;
    // Adds every bundled font after the first, so later ones serve glyphs the first lacks.
    for (const auto& file : AllBundledFonts()) {
        ASSERT_TRUE(fonts.Add(file, error)) << error;
    }
    // A CJK label draws differently once the CJK font is there (not as missing-glyph boxes).
    Poll poll;
    // With an empty title, only the label can differ between the two pictures.
    poll.title = "";
    poll.options = {{"\xE4\xB8\xAD\xE6\x96\x87\xE6\xA0\x87\xE7\xAD\xBE", 1}}; // 中文标签
    Image withCjk;
    PollRenderer(fonts).Render(poll, withCjk);
    FontSet latinOnly;
    ASSERT_TRUE(latinOnly.Add(BundledFont(), error)) << error;
    Image withoutCjk;
    PollRenderer(latinOnly).Render(poll, withoutCjk);
    const Rect box = ComputeLayout(poll).options[0].label.box;
    // The left third of the label's box must hold ink.
    EXPECT_GT(CountInked(withCjk, box.x, box.y, box.width / 3, box.height), 50);
    // Compares the whole pixel buffers: the two font sets must not give identical pictures.
    EXPECT_NE(withCjk.Pixels(), withoutCjk.Pixels());
}

TEST(CompanionFontSet, ARightToLeftRowGrowsItsBarFromTheRight) {
    FontSet fonts;
    std::string error;
    for (const auto& file : AllBundledFonts()) {
        ASSERT_TRUE(fonts.Add(file, error)) << error;
    }
    Poll poll;
    poll.title = "\xd8\xb3\xd8\xa4\xd8\xa7\xd9\x84"; // سؤال
    poll.options = {{"\xd9\x86\xd8\xb9\xd9\x85", 1}, {"Yes", 3}}; // نعم, Yes
    Image image;
    PollRenderer(fonts).Render(poll, image);
    const PollLayout layout = ComputeLayout(poll);
    // Reads the pixel at x on the track's middle row.
    const auto barAt = [&](const OptionLayout& row, int x) {
        return image.Pixel(x, row.track.y + row.track.height / 2);
    };
    const OptionLayout& arabic = layout.options[0];
    const OptionLayout& latin = layout.options[1];
    // The Arabic option has 1 of 4 votes and fills a quarter of its track from the right. So two
    // pixels in from the right end are bar colour, and the left end is not.
    EXPECT_EQ(barAt(arabic, arabic.track.x + arabic.track.width - 2), BarColour(0));
    EXPECT_NE(barAt(arabic, arabic.track.x + 1), BarColour(0));
    // The Latin row, with 3 of 4 votes, starts at its track's left end.
    EXPECT_EQ(barAt(latin, latin.track.x + 1), BarColour(1));
    // The Arabic label starts at the right: ink in the right third of its line, none needed at the left's start.
    const Rect box = arabic.label.box;
    // Ink is required in the right third of the label's line.
    EXPECT_GT(CountInked(image, box.x + box.width * 2 / 3, box.y, box.width / 3, box.height), 30);
}

TEST(CompanionFontSet, RefusesWhatIsNoFont) {
    ScratchTree tree;
    const auto notFont = tree.Root() / "poll.ttf";
    // 4096 bytes of text with a font's file name must be refused by content.
    WriteTextFile(notFont, std::string(4096, 'x'));
    FontSet fonts;
    std::string error;
    EXPECT_FALSE(fonts.Add(notFont, error));
    // Checks the loader's wording first, then that a missing path is named in the error.
    EXPECT_NE(error.find("unknown file format"), std::string::npos) << error;
    EXPECT_FALSE(fonts.Add(tree.Root() / "missing.ttf", error));
    EXPECT_NE(error.find("missing.ttf"), std::string::npos) << error;
    // Failed adds leave the set empty.
    EXPECT_EQ(fonts.Count(), 0u);
}

TEST(CompanionTexts, CountsAndPercentagesAsPeopleReadThem) {
    EXPECT_EQ(GroupedNumber(0), "0");
    EXPECT_EQ(GroupedNumber(999), "999");
    EXPECT_EQ(GroupedNumber(1000), "1,000");
    EXPECT_EQ(GroupedNumber(999999999999ULL), "999,999,999,999");
    // 12 of 40 is 30%, and 2 of 3 rounds to 67%. A zero total gives 0%.
    EXPECT_EQ(CountText(12, 40), "12 (30%)");
    EXPECT_EQ(CountText(0, 0), "0 (0%)");
    EXPECT_EQ(CountText(2, 3), "2 (67%)");
    // The singular "vote" is used for exactly one.
    EXPECT_EQ(TotalText(1), "Total: 1 vote");
    EXPECT_EQ(TotalText(1234), "Total: 1,234 votes");
}

TEST(CompanionLayout, RowsStayInsideThePictureAndInOrder) {
    // Heights run from cramped to very tall, each with 16 options, which the layout may split into
    // columns.
    for (int height : {16, 100, 360, 4096}) {
        Poll poll;
        poll.width = 640;
        poll.height = height;
        poll.options.assign(16, PollOption{"x", 1});
        const PollLayout layout = ComputeLayout(poll);
        // Rows are followed top to bottom, starting from the title's top.
        int previousBottom = layout.title.box.y;
        int previousX = layout.options.front().label.box.x;
        for (const auto& row : layout.options) {
            // A change of x marks the start of another column.
            if (row.label.box.x != previousX) {
                // The next column starts at the top again, right of the first.
                EXPECT_GT(row.label.box.x, previousX);
                previousBottom = layout.title.box.y;
                previousX = row.label.box.x;
            }
            // One pixel of overlap with the row above is tolerated.
            EXPECT_GE(row.label.box.y, previousBottom - 1);
            EXPECT_GE(row.track.y, row.label.box.y);
            EXPECT_LE(row.track.y + row.track.height, height);
            EXPECT_GE(row.track.x, 0);
            EXPECT_LE(row.track.x + row.track.width, poll.width);
            previousBottom = row.track.y + row.track.height;
        }
    }
    // 1 of 3 votes on a 300-pixel track gives 100, a zero total gives 0, and all votes fill the
    // track.
    EXPECT_EQ(BarLength(1, 3, 300), 100);
    EXPECT_EQ(BarLength(0, 0, 300), 0);
    EXPECT_EQ(BarLength(5, 5, 300), 300);
}

} // namespace

namespace {

// The live poll in each state: what only that state draws must be there, and nowhere else.
class CompanionLiveStates : public CompanionRenderer {
protected:
    // Pixels of the winner frame's exact colour along the left edge of the option's row.
    static int FramePixels(const Image& image, const OptionLayout& row) {
        // Scans a strip from 12 pixels left of the label box to 2 pixels into it, from the label's
        // top to the track's bottom. The left end is clamped at 0.
        int count = 0;
        for (int x = std::max(0, row.label.box.x - 12); x < row.label.box.x + 2; ++x) {
            for (int y = row.label.box.y; y < row.track.y + row.track.height; ++y) {
                // Only exact kWinnerFrame pixels count, so blended ones are ignored.
                count += image.Pixel(x, y) == kWinnerFrame;
            }
        }
        return count;
    }
    // Renders with a live status into a fresh image on each call.
    Image Draw(const Poll& poll, const LiveStatus& status) {
        Image image;
        PollRenderer(fonts).Render(poll, status, image);
        return image;
    }
};

TEST_F(CompanionLiveStates, ClosedMarksEveryWinnerAndFadesTheRest) {
    const Poll poll = MakePoll(640, 360, {5, 2, 5});
    const PollLayout layout = ComputeLayout(poll);
    LiveStatus status;
    status.live = true;
    status.state = PollState::Closed;
    // Winners are option numbers counted from 1: here the first and third, tied at 5 votes.
    status.winners = {1, 3};
    const Image closed = Draw(poll, status);
    EXPECT_GT(FramePixels(closed, layout.options[0]), 20);
    EXPECT_EQ(FramePixels(closed, layout.options[1]), 0);
    EXPECT_GT(FramePixels(closed, layout.options[2]), 20);
    EXPECT_GT(BarRun(closed, layout.options[0], BarColour(0)), 0) << "a winner's bar keeps its colour";
    // A zero run means the losing bar's first pixel is no longer its usual colour.
    EXPECT_EQ(BarRun(closed, layout.options[1], BarColour(1)), 0) << "a losing bar fades";

    // The winners stay listed, yet no frame may be drawn while the poll is open.
    status.state = PollState::Open;
    const Image open = Draw(poll, status);
    for (const auto& row : layout.options) {
        EXPECT_EQ(FramePixels(open, row), 0) << "no winner while the poll is open";
    }
}

TEST_F(CompanionLiveStates, TheFooterTellsTheCountdownOrTheState) {
    LiveStatus status;
    // With live unset the text is empty whatever the second argument.
    EXPECT_EQ(StatusText(status, 3), "") << "a plain picture has no state";
    status.live = true;
    EXPECT_EQ(StatusText(status, 0), "Opens soon");
    status.state = PollState::Open;
    EXPECT_EQ(StatusText(status, 0), "Open");
    status.secondsLeft = 65;
    // With seconds left, the footer shows minutes:seconds, so 65 becomes 1:05.
    EXPECT_EQ(StatusText(status, 0), "1:05");
    status.state = PollState::Closed;
    // Once the poll is closed, a second argument of 0 gives "Closed: No votes" and 4 gives plain
    // "Closed".
    EXPECT_EQ(StatusText(status, 0), "Closed: No votes");
    EXPECT_EQ(StatusText(status, 4), "Closed");
    EXPECT_EQ(CountdownText(0), "0:00");
    EXPECT_EQ(CountdownText(599), "9:59");
    // Minutes are not folded into hours: 3600 seconds shows as 60:00.
    EXPECT_EQ(CountdownText(3600), "60:00");

    // The countdown is drawn: the footer's right end has ink while open with a deadline, and
    // the picture changes when the second does.
    const Poll poll = Plain(MakePoll(640, 360, {1, 2}));
    const PollLayout layout = ComputeLayout(poll);
    const TextLine& footer = layout.footer;
    LiveStatus open;
    open.live = true;
    open.state = PollState::Open;
    open.secondsLeft = 42;
    const Image at42 = Draw(poll, open);
    open.secondsLeft = 41;
    const Image at41 = Draw(poll, open);
    // The right quarter of the footer is where the countdown must show ink.
    const int right = footer.box.x + footer.box.width * 3 / 4;
    EXPECT_GT(CountInked(at42, right, footer.box.y, footer.box.width / 4, footer.box.height), 20);
    // One second less must change the pixels.
    EXPECT_NE(at42.Pixels(), at41.Pixels());
    LiveStatus plain;
    // A default, non-live status leaves that quarter blank.
    EXPECT_EQ(CountInked(Draw(poll, plain), right, footer.box.y, footer.box.width / 4, footer.box.height), 0);
}

// The page's pictures: what a browser decodes is the picture, colour and transparency alike.
TEST(PngPictures, DecodeToThePicturesPixels) {
    // Sizes run from a single pixel to a full picture.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{640, 360}}) {
        Image image;
        image.Reset(width, height, 0x00000000);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Alpha steps through 0 to 255 across positions, and red and green carry x and y.
                // Exact equality then requires colour to survive even at alpha 0.
                const std::uint32_t a = static_cast<std::uint32_t>((x * 37 + y * 11) % 256);
                // A 1x1 fill sets exactly one pixel over the transparent start.
                image.FillRect(x, y, 1, 1, (a << 24) | (static_cast<std::uint32_t>(x % 256) << 16) |
                                               (static_cast<std::uint32_t>(y % 256) << 8) | 0x5A);
            }
        }
        const std::string png = EncodePng(image);
        // libpng's simplified API needs the struct zeroed and its version set before reading.
        png_image decoded{};
        decoded.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, png.data(), png.size())) << width << "x" << height;
        // BGRA matches Image's byte order, so the two buffers compare byte for byte.
        decoded.format = PNG_FORMAT_BGRA;
        std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(decoded));
        // Passes no background, a stride of 0 for packed rows, and no colormap.
        ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, pixels.data(), 0, nullptr)) << decoded.message;
        EXPECT_EQ(static_cast<int>(decoded.width), width);
        EXPECT_EQ(static_cast<int>(decoded.height), height);
        EXPECT_EQ(pixels, image.Pixels()) << width << "x" << height;
    }
    // A default Image has no size, so encoding gives an empty string.
    EXPECT_TRUE(EncodePng(Image{}).empty()) << "an empty picture has no PNG";
}

} // namespace
