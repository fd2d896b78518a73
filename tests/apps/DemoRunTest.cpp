// The demo as a user runs it: the staged host on its built-in scene with the real sample
// companion, started by the plugin. The poll must appear at the item's place, upright.
#include "ombrel-host/HostRunFixture.h"
#include "companion/FrameChannel.h"

#include "engine/SharedView.h"
#include "render/PollLayout.h"
#include "poll/PollLoader.h"
#include "render/PollRenderer.h"
#include "hostkit/HostKit.h"
#include "os/Os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path DemoStage() { return fs::u8path(OMBREL_DEMO_STAGE); }

// For the children started after it (the host, and the companion its plugin starts); empty unsets.
void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    if (value.empty()) {
        unsetenv(name);
    } else {
        setenv(name, value.c_str(), 1);
    }
#endif
}

fs::path DemoHost() {
#if defined(_WIN32)
    return DemoStage() / "ombrel-host.exe";
#else
    return DemoStage() / "ombrel-host";
#endif
}

bool Near(std::uint32_t rgba, std::uint32_t argb, int tolerance) {
    const int channels[3][2] = {{int(rgba >> 24), int((argb >> 16) & 0xFF)},
                                {int((rgba >> 16) & 0xFF), int((argb >> 8) & 0xFF)},
                                {int((rgba >> 8) & 0xFF), int(argb & 0xFF)}};
    for (const auto& c : channels)
        if (std::abs(c[0] - c[1]) > tolerance)
            return false;
    return true;
}

// Anti-aliased white text over the black canvas: grey to white, its channels alike. The canvas
// is black and the bars coloured; neither lies in the text boxes checked.
bool TextLike(std::uint32_t rgba) {
    const int channels[] = {int(rgba >> 24), int((rgba >> 16) & 0xFF), int((rgba >> 8) & 0xFF)};
    const auto [low, high] = std::minmax_element(std::begin(channels), std::end(channels));
    return *low >= 96 && *high - *low <= 24;
}

int CountTextPixels(const Png& picture, int x0, int y0, const pollcompanion::Rect& box) {
    int count = 0;
    for (int y = y0 + box.y; y < y0 + box.y + box.height; ++y) {
        for (int x = x0 + box.x; x < x0 + box.x + box.width; ++x) {
            count += TextLike(picture.At(x, y)) ? 1 : 0;
        }
    }
    return count;
}

class DemoRunTest : public HostRunTest {};

TEST_F(DemoRunTest, TheBuiltInSceneShowsTheCompanionsPollUprightAtTheItem) {
    ASSERT_TRUE(fs::exists(DemoHost())) << DemoHost();
    const fs::path png = Scratch() / "demo.png";
    const fs::path saved = Scratch() / "scene.json";
    // The demo's poll from the start, as the demo script runs it: it opens, fills and closes.
    const fs::path demoPoll = DemoStage() / "plugins" / "QueltaOmbrel" / "demo-poll.json";
    const fs::path store = DemoStage() / "plugins" / "QueltaOmbrel" / "demo-poll.store";
    fs::remove_all(store);
    SetEnvironment("OMBREL_POLL_FILE", demoPoll.u8string());
    // Real time: the companion is a separate process, and textures follow it once a second.
    const ChildResult run = RunChild(DemoHost(),
                                     {"--frames", "300", "--fps", "30", "--out", png.u8string(), "--save",
                                      saved.u8string(), "--quiet"},
                                     Scratch(), Scratch());
    SetEnvironment("OMBREL_POLL_FILE", "");
    ASSERT_TRUE(run.started) << run.error;
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::string error;
    const auto scene = hostkit::ConfigTree::LoadFile(saved.u8string(), error);
    ASSERT_TRUE(scene) << error;
    XElement* item = scene->Root()->GetElement(L"Scene")->GetElement(L"Poll");
    ASSERT_NE(item, nullptr);
    const std::wstring sceneGuid = scene->Root()->GetElement(L"Scene")->GetString(L"sceneGuid", L"");
    // The companion may still be leaving; on Linux the block's name would outlive it.
    os::RemoveBlock(std::wstring(framechannel::kBlockPrefix) + sceneGuid);

    const auto poll = pollcompanion::LoadPollFile(demoPoll);
    ASSERT_TRUE(poll.poll) << poll.error.Text();
    EXPECT_EQ(item->GetInt(L"cx"), poll.poll->width) << "the item was not fitted to the companion's frame";
    EXPECT_EQ(item->GetInt(L"cy"), poll.poll->height);

    const Png picture = LoadPng(png);
    ASSERT_EQ(picture.width, 1280);
    ASSERT_EQ(picture.height, 720);
    const int x0 = item->GetInt(L"x"), y0 = item->GetInt(L"y");
    ASSERT_EQ(x0, 40);
    ASSERT_EQ(y0, 40);

    // The poll ran its course: closed, with its winners known to the store.
    const auto view = pollcompanion::DecodeView(ReadText(store / "view.json"));
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->poll.state, pollcompanion::PollState::Closed);
    EXPECT_EQ(view->poll.voters, poll.poll->simulate.viewers);
    ASSERT_FALSE(view->poll.winners.empty());

    // The bars sit where the companion's layout puts them, counted from the item's top-left
    // corner: a picture upside down would put other rows there. The winner's bar keeps its
    // colour and gets the frame; the others fade.
    const pollcompanion::PollLayout layout = pollcompanion::ComputeLayout(*poll.poll);
    for (std::size_t i = 0; i < layout.options.size(); ++i) {
        const bool winner = std::count(view->poll.winners.begin(), view->poll.winners.end(), i + 1) > 0;
        const pollcompanion::Rect& track = layout.options[i].track;
        // A left-to-right label's bar grows from the left, a right-to-left one's from the right.
        const int x = x0 + track.x + 1;
        const int xEnd = x0 + track.x + track.width - 2;
        const int y = y0 + track.y + track.height / 2;
        EXPECT_EQ(Near(picture.At(x, y), pollcompanion::BarColour(i), 8) ||
                      Near(picture.At(xEnd, y), pollcompanion::BarColour(i), 8),
                  winner)
            << "bar " << i << " at (" << x << ", " << y << ") is " << std::hex << picture.At(x, y);
        const pollcompanion::Rect& label = layout.options[i].label.box;
        int frame = 0;
        for (int fx = x0 + label.x - 8; fx < x0 + label.x; ++fx) {
            for (int fy = y0 + label.y; fy < y0 + track.y + track.height; ++fy) {
                frame += Near(picture.At(fx, fy), pollcompanion::kWinnerFrame, 8) ? 1 : 0;
            }
        }
        EXPECT_EQ(frame > 10, winner) << "winner frame around option " << i + 1;
    }
    // Text was drawn: a companion that found no usable font draws the bars alone. A line of
    // text at these sizes covers hundreds of pixels; a few dozen would already mean text.
    constexpr int kSomeText = 40;
    EXPECT_GE(CountTextPixels(picture, x0, y0, layout.title.box), kSomeText) << "no title text";
    for (std::size_t i = 0; i < layout.options.size(); ++i) {
        EXPECT_GE(CountTextPixels(picture, x0, y0, layout.options[i].label.box), kSomeText)
            << "no text on the label line of option " << i;
    }
    // Nothing text-like between the lines: the count above is of text, not of everything.
    const pollcompanion::Rect& firstTrack = layout.options[0].track;
    EXPECT_EQ(CountTextPixels(picture, x0, y0, {firstTrack.x, firstTrack.y, firstTrack.width, firstTrack.height}), 0);
    // The footer says it is closed, at its right end.
    const pollcompanion::Rect& footer = layout.footer.box;
    EXPECT_GE(CountTextPixels(picture, x0, y0, {footer.x + footer.width * 3 / 4, footer.y, footer.width / 4, footer.height}),
              kSomeText);

    // Around the item the canvas stays black.
    EXPECT_EQ(picture.At(20, 20), 0x000000FFu);
    EXPECT_EQ(picture.At(x0 + poll.poll->width + 20, y0 + 10), 0x000000FFu);
    EXPECT_EQ(picture.At(x0 + 10, y0 + poll.poll->height + 20), 0x000000FFu);
}

// The poll.json a streamer starts from has no simulated viewers and does not open by itself: a
// first real poll must not fill with fake votes. The demo's own poll has both.
TEST(DemoStagedPolls, TheStreamersPollIsRealAndTheDemosIsSimulated) {
    const auto poll = pollcompanion::LoadPollFile(DemoStage() / "plugins" / "QueltaOmbrel" / "poll.json");
    ASSERT_TRUE(poll.poll.has_value()) << poll.error.Text();
    EXPECT_EQ(poll.poll->simulate.votesPerSecond, 0.0);
    EXPECT_FALSE(poll.poll->autoOpen);
    const auto demo = pollcompanion::LoadPollFile(DemoStage() / "plugins" / "QueltaOmbrel" / "demo-poll.json");
    ASSERT_TRUE(demo.poll.has_value()) << demo.error.Text();
    EXPECT_GT(demo.poll->simulate.votesPerSecond, 0.0);
    EXPECT_TRUE(demo.poll->autoOpen);
}

} // namespace
