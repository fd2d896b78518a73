// The built companion run as a child process: its command line, its lifetime tied to the host
// process, one instance per scene.
#include "platform/Platform.h"
#include "companion/FrameChannel.h"
#include "poll/Utf8.h"

#include "os/Os.h"

#include "PollTestSupport.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace pollcompanion;

namespace {

fs::path BesideTests(const char* file) { return platform::ExecutablePath().parent_path() / file; }

// Failure limits, not speed targets: past them a companion counts as stuck, and the test fails
// instead of hanging.
constexpr std::uint32_t kLeavesAfterHostMs = 10000;
constexpr std::uint32_t kSecondInstanceLeavesMs = 5000;

// The text at its blanks, as the launcher splits the unquoted parameters.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// The log the companion writes beside itself, with its older part.
std::string CompanionLog() {
    return ReadTextFile(BesideTests("Ombrel.log.old")) + ReadTextFile(BesideTests("Ombrel.log"));
}

class CompanionProcess : public testing::Test {
protected:
    CompanionProcess() : scene(UniqueScene("process")), cleanup(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(scene)) {
        WriteTextFile(tree.PollJson(), PollText("Process", {{"a", 1}, {"b", 2}}, 160, 90));
    }
    ~CompanionProcess() override {
        for (const auto& used : scenes) {
            RemoveInstanceLockFile(used);
        }
    }

    bool StartHost() {
        return host.Start(BesideTests(POLL_COMPANION_HOST_STAND_IN), {}, {}, tree.Root() / "host.err");
    }

    bool StartCompanion(TestProcess& companion, const std::vector<std::string>& args, const std::string& errName) {
        return companion.Start(BesideTests(POLL_COMPANION_PROGRAM), args, tree.Root(), tree.Root() / errName);
    }

    std::string Errors(const std::string& errName) { return ReadTextFile(tree.Root() / errName); }

    ScratchTree tree;
    std::string scene;
    std::vector<std::string> scenes{scene}; // whose lock files go at the end
    BlockCleanup cleanup;
    TestProcess host;
};

TEST_F(CompanionProcess, ExitsWhenTheHostProcessEnds) {
    ASSERT_TRUE(StartHost());
    TestProcess companion;
    ASSERT_TRUE(StartCompanion(companion, {"4", std::to_string(host.Id()), scene}, "companion.err"));
    std::string seen;
    ASSERT_TRUE(companion.ReadUntil("published the first picture, 160 x 90", &seen))
        << seen << Errors("companion.err");

    const auto block = ReadBlock(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(scene), 0);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->header, "1|0|160|90|0|0");

    host.CloseInput(); // the stand-in host ends
    EXPECT_EQ(host.Wait(), 0);
    // The companion notices within about a second and ends by itself.
    const auto status = companion.WaitFor(kLeavesAfterHostMs);
    ASSERT_TRUE(status.has_value()) << "the companion still runs " << kLeavesAfterHostMs
                                    << " ms after its host ended" << Errors("companion.err");
    EXPECT_EQ(*status, 0) << Errors("companion.err");
    seen += companion.ReadRest();
    EXPECT_NE(seen.find("has ended; exiting"), std::string::npos) << seen;
}

TEST_F(CompanionProcess, SecondInstanceForTheSameSceneExitsAtOnce) {
    ASSERT_TRUE(StartHost());
    TestProcess first;
    ASSERT_TRUE(StartCompanion(first, {"4", std::to_string(host.Id()), scene}, "first.err"));
    ASSERT_TRUE(first.ReadUntil("published the first picture")) << Errors("first.err");

    TestProcess second;
    ASSERT_TRUE(StartCompanion(second, {"4", std::to_string(host.Id()), scene}, "second.err"));
    const auto status = second.WaitFor(kSecondInstanceLeavesMs);
    ASSERT_TRUE(status.has_value()) << "the second instance still runs " << kSecondInstanceLeavesMs
                                    << " ms after it started" << Errors("second.err");
    EXPECT_EQ(*status, 0) << Errors("second.err");
    const std::string said = second.ReadRest();
    EXPECT_NE(said.find("one already runs for scene " + scene), std::string::npos) << said;
    // Also in the log beside the program: on Windows nobody sees its standard output.
    const std::string log = CompanionLog();
    EXPECT_NE(log.find("[" + scene + "] one already runs for scene " + scene + "; exiting"), std::string::npos)
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);

    // Another scene is not held back by the first.
    const std::string otherScene = UniqueScene("other");
    scenes.push_back(otherScene);
    BlockCleanup otherCleanup(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(otherScene));
    TestProcess other;
    ASSERT_TRUE(StartCompanion(other, {"4", std::to_string(host.Id()), otherScene}, "other.err"));
    EXPECT_TRUE(other.ReadUntil("published the first picture")) << Errors("other.err");

    host.CloseInput();
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(other.Wait(), 0);
}

TEST_F(CompanionProcess, SceneTextSplitAtItsBlanksIsUsedInFull) {
    // The plugin's parameters are unquoted: the launcher hands "My Scene" over as two arguments.
    const std::string spaced = UniqueScene("My Scene with blanks");
    scenes.push_back(spaced);
    BlockCleanup spacedCleanup(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(spaced));
    ASSERT_TRUE(StartHost());
    std::vector<std::string> args{"4", std::to_string(host.Id())};
    for (const auto& word : Words(spaced)) {
        args.push_back(word);
    }
    ASSERT_GE(args.size(), 6u);
    TestProcess companion;
    ASSERT_TRUE(StartCompanion(companion, args, "spaced.err"));
    std::string seen;
    ASSERT_TRUE(companion.ReadUntil("published the first picture, 160 x 90", &seen))
        << seen << Errors("spaced.err");
    EXPECT_NE(seen.find("drawing the poll of scene " + spaced + " for host"), std::string::npos) << seen;

    const auto block = ReadBlock(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(spaced), 0);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->header, "1|0|160|90|0|0");

    host.CloseInput();
    EXPECT_EQ(host.Wait(), 0);
    const auto status = companion.WaitFor(kLeavesAfterHostMs);
    ASSERT_TRUE(status.has_value()) << Errors("spaced.err");
    EXPECT_EQ(*status, 0) << Errors("spaced.err");
}

TEST_F(CompanionProcess, HostStartedAgainGetsItsOwnCompanionWhileTheOldOneLeaves) {
    // The first host ends and a second one starts for the same scene at once: the new
    // companion must not give way to the old one, which is about to leave.
    // The block is held open throughout, as the plugin in a host holds it.
    const os::BlockResult held = os::OpenOrCreateBlock(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(scene), framechannel::kBlockSize);
    ASSERT_TRUE(held.handle);
    ASSERT_TRUE(StartHost());
    TestProcess first;
    ASSERT_TRUE(StartCompanion(first, {"4", std::to_string(host.Id()), scene}, "first.err"));
    ASSERT_TRUE(first.ReadUntil("published the first picture")) << Errors("first.err");

    TestProcess secondHost;
    ASSERT_TRUE(secondHost.Start(BesideTests(POLL_COMPANION_HOST_STAND_IN), {}, {}, tree.Root() / "host2.err"));
    host.CloseInput();
    ASSERT_EQ(host.Wait(), 0);
    TestProcess second;
    ASSERT_TRUE(StartCompanion(second, {"4", std::to_string(secondHost.Id()), scene}, "second.err"));
    std::string seen;
    EXPECT_TRUE(second.ReadUntil("published the first picture", &seen)) << seen << Errors("second.err");
    EXPECT_EQ(seen.find("already runs"), std::string::npos) << seen;
    EXPECT_EQ(first.Wait(), 0);

    // It goes on from the number the old one left in the block.
    const auto block = ReadBlock(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(scene), 0);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->header, "2|0|160|90|0|0");

    secondHost.CloseInput();
    EXPECT_EQ(secondHost.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
    os::CloseBlock(held.handle);
}

TEST_F(CompanionProcess, HostThatIsAlreadyGoneEndsItAtOnce) {
    ASSERT_TRUE(StartHost());
    const std::uint32_t gone = host.Id();
    host.CloseInput();
    ASSERT_EQ(host.Wait(), 0);
    TestProcess companion;
    ASSERT_TRUE(StartCompanion(companion, {"4", std::to_string(gone), scene}, "companion.err"));
    const std::string said = companion.ReadRest();
    EXPECT_EQ(companion.Wait(), 0);
    EXPECT_NE(said.find("is not running"), std::string::npos) << said;
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class CompanionUsage : public CompanionProcess, public testing::WithParamInterface<UsageCase> {};

TEST_P(CompanionUsage, PrintsUsageAndExitsWithTwo) {
    TestProcess companion;
    ASSERT_TRUE(StartCompanion(companion, GetParam().args, "usage.err"));
    const std::string said = companion.ReadRest();
    EXPECT_EQ(companion.Wait(), 2);
    EXPECT_TRUE(said.empty()) << said;
    const std::string errors = Errors("usage.err");
    EXPECT_NE(errors.find("usage: Ombrel.exe [--poll-file=PATH] [--log-file=PATH] [--fonts=DIR] 4 <host process id> <scene text>"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Table, CompanionUsage,
                         testing::Values(UsageCase{"None", {}}, UsageCase{"WrongFirst", {"3", "808", "{S}"}},
                                         UsageCase{"BadProcessId", {"4", "x", "{S}"}},
                                         UsageCase{"NoSceneText", {"4", "808"}},
                                         UsageCase{"SplitSceneWrongFirst", {"3", "808", "My", "Scene"}}),
                         [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

} // namespace
