#include "app/Companion.h"
#include "render/PollLayout.h"
#include "companion/FrameChannel.h"
#include "poll/Utf8.h"
#include "poll/PollLoader.h"
#include "app/PreviewDrawer.h"
#include "render/PngEncoder.h"

#include "PollTestSupport.h"
#include "platform/DurableFile.h"

#include "companion/SharedBitmapImage.h"
#include "os/Os.h"
#include "os/TestHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <sstream>

using namespace pollcompanion;

namespace {

// One companion over a scratch tree, its clock driven through the OS layer.
class CompanionTest : public testing::Test {
protected:
    explicit CompanionTest(const std::string& sceneText = UniqueScene("companion"))
        : scene(sceneText), name(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(scene)), cleanup(name),
          reporter(out, err, tree.Root() / "Ombrel.log", scene) {
        os::SetTestTickCount(now);
    }
    ~CompanionTest() override { os::ClearTestTickCount(); }

    Companion& Make() {
        CompanionSettings settings;
        settings.sceneText = scene;
        settings.pollRoots = {tree.Root()};
        settings.defaultFonts = AllBundledFonts();
        settings.hostAlive = [this] { return hostAlive; };
        settings.wallClockMs = [this] { return wall; };
        publisher = std::make_unique<FramePublisher>(name);
        companion = std::make_unique<Companion>(std::move(settings), *publisher, reporter);
        return *companion;
    }

    // Moves the driven clock on and takes one turn.
    bool StepAfter(std::uint32_t milliseconds) {
        now += milliseconds;
        wall += milliseconds;
        os::SetTestTickCount(now);
        return companion->Step();
    }

    // The control page's preview of the poll with that look, drawn here and now.
    bool DrawPreview(const Style& style, Image& image) {
        PreviewRequest request;
        if (!companion->PreviewOf(style, request)) {
            return false;
        }
        previews.Draw(request, image);
        return true;
    }

    std::string Header() {
        const auto block = ReadBlock(name, 0);
        return block ? block->header : std::string("(no block)");
    }

    std::vector<std::uint8_t> BlockPixels(std::size_t bytes) {
        const auto block = ReadBlock(name, bytes);
        return block ? block->pixels : std::vector<std::uint8_t>();
    }

    ScratchTree tree;
    std::string scene;
    std::wstring name;
    BlockCleanup cleanup;
    std::ostringstream out;
    std::ostringstream err;
    Reporter reporter;
    std::unique_ptr<FramePublisher> publisher;
    std::unique_ptr<Companion> companion;
    PreviewPainter previews;
    bool hostAlive = true;
    std::uint32_t now = 5000;
    std::int64_t wall = 1765551600000; // 2025-12-12 15:00 UTC
};

TEST_F(CompanionTest, PublishesThePollAndANewNumberOnlyWhenThePictureChanges) {
    WriteTextFile(tree.PollJson(), PollText("Q", {{"a", 1}, {"b", 3}}, 320, 180));
    Make();
    ASSERT_TRUE(StepAfter(0));
    EXPECT_EQ(Header(), "1|0|320|180|0|0");
    EXPECT_EQ(companion->LastSequence(), 1);

    // Turns without a change publish nothing new, also when the file is looked at again.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(StepAfter(100));
    }
    EXPECT_EQ(Header(), "1|0|320|180|0|0");

    // Rewritten with the same poll (other spacing): the picture is the same, the number stays.
    WriteTextFile(tree.PollJson(), " " + PollText("Q", {{"a", 1}, {"b", 3}}, 320, 180) + "\n");
    StepAfter(Companion::kFileCheckMs);
    EXPECT_EQ(Header(), "1|0|320|180|0|0");

    // New votes: a new picture and number.
    WriteTextFile(tree.PollJson(), PollText("Q", {{"a", 2}, {"b", 3}}, 320, 180));
    StepAfter(Companion::kFileCheckMs);
    EXPECT_EQ(Header(), "2|0|320|180|0|0");
    ASSERT_TRUE(companion->CurrentPoll().has_value());
    EXPECT_EQ(companion->CurrentPoll()->options[0].votes, 2u);

    // A new size reaches the header with the next number.
    WriteTextFile(tree.PollJson(), PollText("Q", {{"a", 2}, {"b", 3}}, 400, 100));
    StepAfter(Companion::kFileCheckMs);
    EXPECT_EQ(Header(), "3|0|400|100|0|0");
}

TEST_F(CompanionTest, FileIsLookedAtAgainOnlyAfterAQuarterSecond) {
    WriteTextFile(tree.PollJson(), PollText("Q", {{"a", 1}}));
    Make();
    StepAfter(0);
    WriteTextFile(tree.PollJson(), PollText("Q", {{"a", 5}}));
    StepAfter(Companion::kFileCheckMs - 1);
    EXPECT_EQ(companion->LastSequence(), 1);
    StepAfter(1);
    EXPECT_EQ(companion->LastSequence(), 2);
}

TEST_F(CompanionTest, PublishedPixelsAreThePictureBottomRowFirst) {
    WriteTextFile(tree.PollJson(), PollText("Rows", {{"a", 1}, {"b", 2}}, 64, 48, ", \"background\": \"#102030\""));
    Make();
    StepAfter(0);
    const Image& picture = companion->Picture();
    ASSERT_EQ(picture.Width(), 64);
    ASSERT_EQ(picture.Height(), 48);
    const auto pixels = BlockPixels(64 * 48 * 4);
    ASSERT_EQ(pixels.size(), 64u * 48u * 4u);
    for (int row = 0; row < 48; ++row) {
        ASSERT_EQ(0, std::memcmp(pixels.data() + row * 64 * 4, picture.Row(47 - row), 64 * 4)) << "block row " << row;
    }
    // The title is near the top of the picture, so at the end of the block's rows.
    const PollLayout layout = ComputeLayout(*companion->CurrentPoll());
    EXPECT_LT(layout.title.box.y + layout.title.box.height, 24);
}

TEST_F(CompanionTest, BadFileKeepsTheLastGoodPictureAndTheErrorNamesTheFile) {
    WriteTextFile(tree.PollJson(), PollText("Good", {{"a", 1}, {"b", 2}}, 120, 80));
    Make();
    StepAfter(0);
    const std::string goodHeader = Header();
    const auto goodPixels = BlockPixels(120 * 80 * 4);
    ASSERT_EQ(goodHeader, "1|0|120|80|0|0");

    WriteTextFile(tree.PollJson(), "{\"title\": \"Broken\",\n \"options\": [{\"label\": \"a\", \"votes\": -1}]}");
    StepAfter(Companion::kFileCheckMs);
    EXPECT_EQ(Header(), goodHeader);
    EXPECT_EQ(BlockPixels(120 * 80 * 4), goodPixels);
    const std::string file = tree.PollJson().generic_u8string();
    const std::string errors = err.str();
    EXPECT_NE(errors.find(file + ":2:"), std::string::npos) << errors;
    EXPECT_NE(errors.find("votes"), std::string::npos) << errors;
    EXPECT_NE(errors.find("keeping the last good picture"), std::string::npos) << errors;
    // And in the log file, with the scene.
    const std::string log = ReadTextFile(tree.Root() / "Ombrel.log");
    EXPECT_NE(log.find(file + ":2:"), std::string::npos) << log;
    EXPECT_NE(log.find("[" + scene + "]"), std::string::npos) << log;

    // Unchanged, the bad file is not read (nor reported) again.
    const std::size_t reported = err.str().size();
    StepAfter(Companion::kFileCheckMs);
    EXPECT_EQ(err.str().size(), reported);

    // Syntax errors too; then a good file brings a new picture.
    WriteTextFile(tree.PollJson(), "{\"title\": ");
    StepAfter(Companion::kFileCheckMs);
    EXPECT_EQ(Header(), goodHeader);
    EXPECT_NE(err.str().find(file + ":1:"), std::string::npos) << err.str();

    WriteTextFile(tree.PollJson(), PollText("Good again", {{"a", 1}, {"b", 2}}, 120, 80));
    StepAfter(Companion::kFileCheckMs);
    EXPECT_EQ(Header(), "2|0|120|80|0|0");
}

TEST_F(CompanionTest, VanishedFileKeepsThePicture) {
    WriteTextFile(tree.PollJson(), PollText("Q", {{"a", 1}}));
    Make();
    StepAfter(0);
    std::filesystem::remove(tree.PollJson());
    StepAfter(Companion::kFileCheckMs);
    EXPECT_EQ(Header(), "1|0|320|180|0|0");
    EXPECT_NE(err.str().find("no poll file"), std::string::npos) << err.str();
    // Said once, not on every look.
    const std::size_t reported = err.str().size();
    StepAfter(Companion::kFileCheckMs);
    EXPECT_EQ(err.str().size(), reported);
}

TEST_F(CompanionTest, ALivePollOpensFillsClosesWithItsWinnerAndComesBackWhole) {
    WriteTextFile(tree.PollJson(),
                  PollText("Sim", {{"a", 0}, {"b", 0}}, 320, 180,
                           ", \"autoOpen\": true, \"duration\": 10, \"graceSeconds\": 1,"
                           " \"simulate\": {\"votesPerSecond\": 4, \"seed\": 9, \"viewers\": 30}"));
    Make();
    StepAfter(0);
    ASSERT_TRUE(companion->Owner());
    ASSERT_TRUE(companion->Shown().has_value());
    EXPECT_EQ(companion->Shown()->state, PollState::Open);
    EXPECT_EQ(companion->Shown()->Total(), 1u) << "the first viewer votes as the poll opens";
    const std::int32_t first = companion->LastSequence();

    StepAfter(200);
    EXPECT_EQ(companion->LastSequence(), first) << "nothing new: no new picture";
    StepAfter(800); // one second in: five viewers
    EXPECT_EQ(companion->Shown()->Total(), 5u);
    EXPECT_GT(companion->LastSequence(), first);

    for (int i = 0; i < 90; ++i) { // to the deadline, then past the grace
        StepAfter(100);
    }
    const PollSnapshot closed = *companion->Shown();
    EXPECT_EQ(closed.state, PollState::Closed);
    EXPECT_EQ(closed.voters, 30u) << "every viewer voted once by 7.5 s";
    EXPECT_EQ(closed.Total(), 30u);
    EXPECT_FALSE(closed.winners.empty());
    StepAfter(1000);
    const auto historyFile = HistoryFileOf(tree.PollJson());
    const std::string history = ReadTextFile(historyFile);
    EXPECT_NE(history.find("\"how\":\"closed\""), std::string::npos) << history;

    // A new companion (the old one killed or ended) finds the same closed poll and keeps it
    // closed: autoOpen opens only a ready poll.
    companion.reset();
    Make();
    StepAfter(0);
    ASSERT_TRUE(companion->Shown().has_value());
    EXPECT_EQ(companion->Shown()->state, PollState::Closed);
    EXPECT_EQ(companion->Shown()->tallies, closed.tallies);
    EXPECT_EQ(companion->Shown()->voters, 30u);
    EXPECT_EQ(ReadTextFile(historyFile), history) << "kept once";
}

TEST_F(CompanionTest, ANewQuestionWithTheSameOptionsStartsANewPoll) {
    // What the page's Save and chat's "!poll new" do: rewrite the poll file.
    WriteTextFile(tree.PollJson(), PollText("Pizza or pasta?", {{"Yes", 0}, {"No", 0}}, 320, 180));
    Make();
    StepAfter(0);
    PollEngine* engine = companion->Engine();
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->Open(wall).accepted);
    ASSERT_TRUE(engine->Vote("viewer", 1, wall).accepted);
    ASSERT_TRUE(engine->Close(wall).accepted);
    StepAfter(100);
    ASSERT_EQ(companion->Shown()->tallies, (std::vector<std::uint64_t>{1, 0}));

    WriteTextFile(tree.PollJson(), PollText("Stream tomorrow?", {{"Yes", 0}, {"No", 0}}, 320, 180));
    StepAfter(Companion::kFileCheckMs);
    ASSERT_TRUE(companion->Shown().has_value());
    EXPECT_EQ(companion->Shown()->state, PollState::Ready);
    EXPECT_EQ(companion->Shown()->tallies, (std::vector<std::uint64_t>{0, 0})) << "the old result under the new question";
    EXPECT_TRUE(companion->Shown()->winners.empty());
    const std::string history = ReadTextFile(HistoryFileOf(tree.PollJson()));
    EXPECT_NE(history.find("Pizza or pasta?"), std::string::npos) << history;

    // The same after a restart: the journal says it was a new poll.
    companion.reset();
    Make();
    StepAfter(0);
    EXPECT_EQ(companion->Shown()->state, PollState::Ready);
    EXPECT_EQ(companion->Shown()->tallies, (std::vector<std::uint64_t>{0, 0}));
}

// Votes publish only the parts of the picture they changed: after every step the block still
// holds exactly the picture drawn, also after a picture the block could not take.
TEST_F(CompanionTest, TheBlockHoldsThePictureAfterEveryVote) {
    WriteTextFile(tree.PollJson(), PollText("Pizza or pasta?", {{"Yes", 0}, {"No", 0}, {"Both", 0}}, 320, 180));
    Make();
    StepAfter(0);
    PollEngine* engine = companion->Engine();
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->Open(wall).accepted);
    const auto blockMatches = [&](const std::string& when) {
        const Image& picture = companion->Picture();
        const std::size_t row = static_cast<std::size_t>(picture.Width()) * 4;
        const std::vector<std::uint8_t> block = BlockPixels(row * static_cast<std::size_t>(picture.Height()));
        ASSERT_EQ(block.size(), row * static_cast<std::size_t>(picture.Height())) << when;
        for (int y = 0; y < picture.Height(); ++y) {
            // The block's rows are the picture's, bottom first.
            ASSERT_EQ(0, std::memcmp(block.data() + static_cast<std::size_t>(picture.Height() - 1 - y) * row,
                                     picture.Row(y), row))
                << when << ": row " << y;
        }
    };
    for (int k = 0; k < 20; ++k) {
        ASSERT_TRUE(engine->Vote("viewer" + std::to_string(k % 7), static_cast<std::uint32_t>(1 + k % 3), wall).accepted);
        StepAfter(100);
        blockMatches("after vote " + std::to_string(k));
    }
    // A companion started again writes its first picture whole, then goes on in parts.
    companion.reset();
    Make();
    StepAfter(0);
    ASSERT_TRUE(companion->Engine()->Vote("late", 2, wall).accepted);
    StepAfter(100);
    blockMatches("after a restart and a vote");
}

// While the block cannot be opened (here: another, smaller block holds its name), the redrawn areas
// do not pile up with every vote; once it can, it takes the whole picture.
TEST_F(CompanionTest, WhileTheBlockCannotBeOpenedChangesFoldIntoTheWholePicture) {
    const os::BlockResult squatter = os::OpenOrCreateBlock(name, 4096);
    ASSERT_TRUE(squatter.handle);
    WriteTextFile(tree.PollJson(), PollText("Pizza or pasta?", {{"Yes", 0}, {"No", 0}, {"Both", 0}}, 320, 180));
    Make();
    StepAfter(0);
    ASSERT_TRUE(companion->Engine()->Open(wall).accepted);
    for (int k = 0; k < 200; ++k) {
        ASSERT_TRUE(companion->Engine()->Vote("viewer" + std::to_string(k), static_cast<std::uint32_t>(1 + k % 3), wall).accepted);
        StepAfter(100);
        ASSERT_LE(companion->PendingAreas(), Companion::kMaxChangedAreas + 8u) << "after vote " << k;
    }
    EXPECT_EQ(companion->LastSequence(), 0) << "nothing was published meanwhile";
    os::CloseBlock(squatter.handle); // its last user: the name is free again
    StepAfter(1000);
    ASSERT_GT(companion->LastSequence(), 0);
    const Image& picture = companion->Picture();
    const std::size_t row = static_cast<std::size_t>(picture.Width()) * 4;
    const std::vector<std::uint8_t> block = BlockPixels(row * static_cast<std::size_t>(picture.Height()));
    ASSERT_EQ(block.size(), row * static_cast<std::size_t>(picture.Height()));
    for (int y = 0; y < picture.Height(); ++y) {
        ASSERT_EQ(0, std::memcmp(block.data() + static_cast<std::size_t>(picture.Height() - 1 - y) * row, picture.Row(y), row))
            << "row " << y;
    }
}

TEST_F(CompanionTest, ANewLookWhileOpenChangesThePictureNeverTheVotes) {
    WriteTextFile(tree.PollJson(), PollText("Pizza or pasta?", {{"Yes", 0}, {"No", 0}}, 320, 180));
    Make();
    StepAfter(0);
    PollEngine* engine = companion->Engine();
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->Open(wall).accepted);
    ASSERT_TRUE(engine->Vote("ann", 1, wall).accepted);
    ASSERT_TRUE(engine->Vote("bob", 2, wall).accepted);
    StepAfter(100);
    const std::vector<std::uint8_t> before = companion->Picture().Pixels();
    const auto sequence = companion->LastSequence();

    WriteTextFile(tree.PollJson(), PollText("Pizza or pasta?", {{"Yes", 0}, {"No", 0}}, 320, 180,
                                            ", \"style\": {\"preset\": \"light\", \"layout\": \"columns\"}"));
    StepAfter(Companion::kFileCheckMs);
    EXPECT_EQ(companion->CurrentPoll()->style.preset, StylePreset::Light);
    EXPECT_NE(companion->Picture().Pixels(), before) << "the new look is drawn";
    EXPECT_NE(companion->LastSequence(), sequence) << "and published";
    EXPECT_EQ(companion->Shown()->state, PollState::Open);
    EXPECT_EQ(companion->Shown()->tallies, (std::vector<std::uint64_t>{1, 1}));
    EXPECT_EQ(companion->Shown()->voters, 2u);
}

TEST_F(CompanionTest, TheCountdownIgnoresTheSystemClockWhileItRuns) {
    WriteTextFile(tree.PollJson(), PollText("Timed", {{"a", 0}, {"b", 0}}, 320, 180, ", \"duration\": 600"));
    Make();
    StepAfter(0);
    ASSERT_TRUE(companion->Engine()->Open(companion->NowMs()).accepted);
    StepAfter(1000);
    EXPECT_EQ(companion->Shown()->SecondsLeft(companion->NowMs()), 599);

    wall -= 3600 * 1000; // the system clock set back an hour
    StepAfter(1000);
    EXPECT_EQ(companion->Shown()->SecondsLeft(companion->NowMs()), 598) << "not 4,198";
    wall += 2 * 3600 * 1000; // and forward an hour past where it was
    StepAfter(1000);
    ASSERT_EQ(companion->Shown()->state, PollState::Open) << "closed by a clock jump";
    EXPECT_EQ(companion->Shown()->SecondsLeft(companion->NowMs()), 597);
    const std::int64_t deadline = companion->Shown()->closesAtMs;

    // After a restart the system clock is read again: past the deadline, the poll closes at it.
    companion.reset();
    wall = deadline + 3600 * 1000;
    Make();
    StepAfter(0);
    EXPECT_EQ(companion->Shown()->state, PollState::Closed);
    StepAfter(3000); // past the grace: the results go to the history
    const std::string history = ReadTextFile(HistoryFileOf(tree.PollJson()));
    EXPECT_NE(history.find("\"endMs\":" + std::to_string(deadline)), std::string::npos) << history;
}

TEST_F(CompanionTest, AnIdleCompanionWritesAndSyncsNothing) {
    // Every append, sync and file replacement the store and the view make, counted through the
    // platform layer's hook, over a minute of driven time with the poll open and nobody voting.
    WriteTextFile(tree.PollJson(), PollText("Quiet", {{"a", 0}, {"b", 0}}, 320, 180, ", \"duration\": 600"));
    Make();
    StepAfter(0);
    ASSERT_TRUE(companion->Engine()->Open(companion->NowMs()).accepted);
    ASSERT_TRUE(companion->Engine()->Vote("early", 1, companion->NowMs()).accepted);
    for (int i = 0; i < 10; ++i) {
        StepAfter(100); // the vote and the view reach the disk
    }
    std::vector<std::string> steps;
    platform::SetFileFaultsForTests([&steps](platform::FileStep step, const std::filesystem::path& path) {
        steps.push_back(std::to_string(static_cast<int>(step)) + " " + path.filename().u8string());
        return false;
    });
    const std::int32_t before = companion->LastSequence();
    for (int i = 0; i < 600; ++i) {
        StepAfter(100);
    }
    platform::SetFileFaultsForTests(nullptr);
    EXPECT_TRUE(steps.empty()) << steps.size() << " disk steps, the first on " << steps.front();
    EXPECT_GE(companion->LastSequence() - before, 55) << "the countdown is still drawn every second";
}

TEST_F(CompanionTest, TwoScenesOnOnePollFileShowOnePollCountedOnce) {
    WriteTextFile(tree.PollJson(),
                  PollText("Shared", {{"a", 0}, {"b", 0}, {"c", 0}}, 320, 180,
                           ", \"autoOpen\": true, \"simulate\": {\"votesPerSecond\": 20, \"viewers\": 50, \"changeShare\": 0}"));
    Make();
    StepAfter(0);
    ASSERT_TRUE(companion->Owner());

    // A second scene's companion over the same tree.
    const std::string otherScene = UniqueScene("companion-other");
    BlockCleanup otherCleanup(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(otherScene));
    CompanionSettings settings;
    settings.sceneText = otherScene;
    settings.pollRoots = {tree.Root()};
    settings.defaultFonts = AllBundledFonts();
    settings.wallClockMs = [this] { return wall; };
    FramePublisher otherPublisher(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(otherScene));
    auto other = std::make_unique<Companion>(std::move(settings), otherPublisher, reporter);
    other->Step();
    EXPECT_FALSE(other->Owner()) << "one owner per poll file";
    EXPECT_EQ(other->Engine(), nullptr);

    // Every simulated viewer has voted by 3 s, so nothing changes while the poll changes hands.
    for (int i = 0; i < 40; ++i) {
        StepAfter(100);
        other->Step();
    }
    ASSERT_TRUE(other->Shown().has_value());
    EXPECT_EQ(companion->Shown()->voters, 50u);
    EXPECT_EQ(other->Shown()->tallies, companion->Shown()->tallies);
    EXPECT_GT(other->Shown()->Total(), 0u);
    EXPECT_EQ(other->Picture().Pixels(), companion->Picture().Pixels()) << "both pictures show the same counts";

    // The owner goes; the other takes over from the store with nothing lost.
    const PollSnapshot last = *companion->Shown();
    companion.reset();
    now += Companion::kOwnerRetryMs;
    os::SetTestTickCount(now);
    other->Step();
    ASSERT_TRUE(other->Owner());
    EXPECT_EQ(other->Engine()->Snapshot().tallies, last.tallies);
    EXPECT_EQ(other->Engine()->Voters(), last.voters);
}

TEST_F(CompanionTest, EndsWhenTheHostHasEnded) {
    WriteTextFile(tree.PollJson(), PollText("Q", {{"a", 1}}));
    Make();
    EXPECT_TRUE(StepAfter(0));
    hostAlive = false;
    // Looked at every kHostCheckMs, not at every step (a read of /proc each time was 4 % of the
    // companion's work while votes came in).
    int steps = 0;
    while (steps < 20 && StepAfter(100)) {
        ++steps;
    }
    EXPECT_LT(steps * 100, static_cast<int>(Companion::kHostCheckMs)) << "noticed within kHostCheckMs";
}

TEST_F(CompanionTest, TheScenesOwnPollFileWins) {
    WriteTextFile(tree.PollJson(), PollText("Shared", {{"a", 1}}));
    Make();
    StepAfter(0);
    EXPECT_EQ(companion->CurrentPoll()->title, "Shared");
    WriteTextFile(tree.ScenePoll(scene), PollText("Own", {{"a", 1}}));
    StepAfter(Companion::kFileCheckMs);
    EXPECT_EQ(companion->CurrentPoll()->title, "Own");
    EXPECT_EQ(companion->LastSequence(), 2);
}

// The poll file's fonts come first; one that cannot be used is said in the log with FreeType's
// reason, and the next font draws.
struct NamedFontCase {
    const char* name;
    const char* font;      // the poll file's "font" value (JSON)
    const char* contents;  // written as plugins/QueltaOmbrel/named.ttf; null: no such file; "crafted": the header below
    std::size_t fontCount; // fonts held afterwards: the usable named ones and the bundled ones
    const char* logged;    // a part of the log; empty: nothing logged
};

void PrintTo(const NamedFontCase& c, std::ostream* os) { *os << c.name; }

class CompanionNamedFont : public CompanionTest, public testing::WithParamInterface<NamedFontCase> {};

TEST_P(CompanionNamedFont, IsUsedOrRefusedWithItsReason) {
    const auto& c = GetParam();
    const auto folder = tree.Root() / "plugins" / "QueltaOmbrel";
    if (c.contents != nullptr) {
        std::string bytes = c.contents;
        if (bytes == "crafted") {
            // TrueType's tag and 65535 tables in 64 bytes.
            bytes.assign(64, '\0');
            bytes[1] = '\x01';
            bytes[4] = bytes[5] = '\xFF';
        }
        WriteTextFile(folder / "named.ttf", bytes);
    }
    std::filesystem::create_directories(folder / "fonts");
    std::filesystem::copy_file(BundledFont(), folder / "fonts" / "Mine.ttf");
    WriteTextFile(tree.PollJson(), PollText("Q", {{"a", 1}}, 320, 180, std::string(", \"font\": ") + c.font));
    Make();
    StepAfter(0);
    EXPECT_EQ(companion->LastSequence(), 1);
    const std::size_t bundled = AllBundledFonts().size();
    EXPECT_EQ(companion->FontCount(), bundled + c.fontCount);
    if (std::string(c.logged).empty()) {
        EXPECT_TRUE(err.str().empty()) << err.str();
    } else {
        EXPECT_NE(err.str().find(c.logged), std::string::npos) << err.str();
        EXPECT_NE(ReadTextFile(tree.Root() / "Ombrel.log").find(c.logged), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompanionNamedFont,
    testing::Values(NamedFontCase{"Usable", "\"fonts/Mine.ttf\"", nullptr, 1, ""},
                    NamedFontCase{"NoFont", "\"named.ttf\"", "not a font", 0,
                                  "named.ttf: not a usable font: invalid stream operation; using the next font"},
                    NamedFontCase{"TablesOutsideTheFile", "\"named.ttf\"", "crafted", 0, "named.ttf: not a usable font: "},
                    NamedFontCase{"Missing", "\"gone.ttf\"", nullptr, 0, "gone.ttf: cannot read the font"},
                    NamedFontCase{"ListWithADamagedOne", "[\"named.ttf\", \"fonts/Mine.ttf\"]", "not a font", 1,
                                  "named.ttf: not a usable font"}),
    [](const testing::TestParamInfo<NamedFontCase>& info) { return std::string(info.param.name); });

TEST_F(CompanionTest, ScriptsTheNamedFontLacksAreDrawnWithABundledOneAndSaidOnce) {
    const auto cff = CffFont();
    if (!cff) {
        GTEST_SKIP() << "no CFF font on this machine (Debian's fonts-lobstertwo)";
    }
    const std::string font = "\"" + cff->generic_u8string() + "\"";
    WriteTextFile(tree.PollJson(), PollText("Q", {{"\xd9\x86\xd8\xb9\xd9\x85", 1}, {"Pizza \xf0\x9f\x8d\x95", 2}}, 320,
                                            180, ", \"font\": " + font));
    Make();
    StepAfter(0);
    EXPECT_EQ(companion->FontCount(), AllBundledFonts().size() + 1);
    const std::string log = ReadTextFile(tree.Root() / "Ombrel.log");
    EXPECT_NE(log.find("no glyph for the script Arab (U+0646); it is drawn with the bundled NotoSansArabic-Regular.ttf"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("no glyph for emoji"), std::string::npos) << log;
    EXPECT_TRUE(err.str().empty()) << err.str();
}

// A previewed look draws with the fonts it names, as the look will once saved.
TEST_F(CompanionTest, APreviewDrawsWithTheFontsItsLookNames) {
    const auto cff = CffFont();
    if (!cff) {
        GTEST_SKIP() << "no CFF font on this machine (Debian's fonts-lobstertwo)";
    }
    const std::string look = "{\"font\": \"" + cff->generic_u8string() + "\"}";
    WriteTextFile(tree.PollJson(), PollText("Pizza or pasta?", {{"Yes", 1}, {"No", 2}}, 320, 180));
    Make();
    StepAfter(0);
    const std::vector<std::uint8_t> saved = companion->Picture().Pixels();
    Style named;
    ASSERT_EQ(ParseStyle(look, named), std::nullopt);
    Style missing;
    ASSERT_EQ(ParseStyle("{\"font\": \"nowhere.ttf\"}", missing), std::nullopt);

    Image plain, withFont, withMissing;
    ASSERT_TRUE(DrawPreview(Style{}, plain));
    ASSERT_TRUE(DrawPreview(named, withFont));
    ASSERT_TRUE(DrawPreview(missing, withMissing));
    EXPECT_EQ(plain.Pixels(), saved) << "the saved look previews as it is drawn";
    EXPECT_NE(withFont.Pixels(), saved) << "the named font is drawn";
    EXPECT_EQ(withMissing.Pixels(), saved) << "a font that is not there falls back to the bundled ones";

    WriteTextFile(tree.PollJson(), PollText("Pizza or pasta?", {{"Yes", 1}, {"No", 2}}, 320, 180, ", \"style\": " + look));
    StepAfter(Companion::kFileCheckMs);
    EXPECT_EQ(companion->Picture().Pixels(), withFont.Pixels()) << "the preview was the saved look's picture";
    Image back;
    ASSERT_TRUE(DrawPreview(Style{}, back));
    EXPECT_EQ(back.Pixels(), saved) << "a look naming no font previews without the saved look's";
    const std::string log = ReadTextFile(tree.Root() / "Ombrel.log");
    EXPECT_EQ(log.find("nowhere.ttf"), std::string::npos) << "a preview's font is the page's to show: " << log;
}

// The page's previews are drawn on a thread of their own: the same picture the companion would draw.
TEST_F(CompanionTest, APreviewDrawerDrawsOnItsOwnThreadWhatTheCompanionWould) {
    WriteTextFile(tree.PollJson(), PollText("Pizza or pasta?", {{"Yes", 1}, {"No", 2}}, 320, 180));
    Make();
    StepAfter(0);
    Style light;
    ASSERT_EQ(ParseStyle(R"({"preset": "light", "layout": "columns"})", light), std::nullopt);
    Image here;
    ASSERT_TRUE(DrawPreview(light, here));
    PreviewRequest request;
    ASSERT_TRUE(companion->PreviewOf(light, request));

    std::promise<std::pair<std::string, std::thread::id>> drawn;
    std::future<std::pair<std::string, std::thread::id>> result = drawn.get_future();
    std::atomic<int> finished{0};
    {
        PreviewDrawer drawer;
        drawer.Draw(request, [&drawn](std::string png) { drawn.set_value({std::move(png), std::this_thread::get_id()}); });
        ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto [png, thread] = result.get();
        EXPECT_NE(thread, std::this_thread::get_id());
        EXPECT_EQ(png, EncodePng(here)) << "the preview is the companion's own picture of that look";
        // Previews still waiting when the drawer goes are dropped, not drawn into what is gone.
        for (int i = 0; i < 3; ++i) {
            drawer.Draw(request, [&finished](std::string) { ++finished; });
        }
    }
    EXPECT_LE(finished.load(), 3);
}

// A scene text that cannot name a file of its own reads the shared poll.json.
class CompanionUnsafeScene : public CompanionTest {
protected:
    CompanionUnsafeScene() : CompanionTest(UniqueScene("a/../b")) {}
};

TEST_F(CompanionUnsafeScene, UsesTheSharedPollFile) {
    WriteTextFile(tree.PollJson(), PollText("Shared", {{"a", 1}}));
    Make();
    StepAfter(0);
    ASSERT_TRUE(companion->CurrentPoll().has_value()) << err.str();
    EXPECT_EQ(companion->CurrentPoll()->title, "Shared");
}

} // namespace
