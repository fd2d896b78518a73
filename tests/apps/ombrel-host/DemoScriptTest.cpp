// scripts/demo.sh passes its extra arguments to ombrel-host and adds --no-save only when they say
// nothing about saving. OMBREL_DEMO_HOST points it at the test's staged program, so nothing is
// built; a stand-in plugin keeps the runs to themselves. Linux only, as the script is.
#include "HostRunFixture.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#if !defined(_WIN32)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

#if !defined(_WIN32)
namespace {

using ::testing::HasSubstr;

struct DemoCase {
    const char* label;
    std::vector<std::string> args;
    const char* sceneBefore; // written to scene.json first, if any
    const char* sceneAfter;  // scene.json afterwards, if any
    const char* savedAs;     // a collection the run must have written, if any
};

void PrintTo(const DemoCase& c, std::ostream* os) {
    *os << c.label;
}

class DemoScript : public HostRunTest, public ::testing::WithParamInterface<DemoCase> {};

// A compact file: a save writes it back indented, so a save shows.
const char* const kCompact = "{\"Main\": {}}";
const char* const kSaved = "{\n  \"Main\": {}\n}\n";

TEST_P(DemoScript, SavesExactlyWhenTheArgumentsAskForIt) {
    const DemoCase& c = GetParam();
    if (c.sceneBefore) {
        Write("scene.json", c.sceneBefore);
    }
    std::vector<std::string> args = {OMBREL_DEMO_SCRIPT};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (const char* more : {"--plugin", "", "--frames", "1", "--no-pace", "--canvas", "16x16"}) {
        args.push_back(*more ? more : FakePlugin("FakePluginLogging").u8string());
    }
    setenv("OMBREL_DEMO_HOST", HostProgram().c_str(), 1);
    unsetenv("OMBREL_DEMO_OUT");
    const ChildResult run = RunChild("/bin/bash", args, Scratch(), Scratch());
    unsetenv("OMBREL_DEMO_HOST");
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Demo picture: " + (Scratch() / "ombrel-host.png").u8string()));
    EXPECT_EQ(LoadPng(Scratch() / "ombrel-host.png").width, 16);
    if (c.sceneAfter) {
        EXPECT_EQ(ReadFile(Scratch() / "scene.json"), c.sceneAfter);
    }
    if (c.savedAs) {
        EXPECT_THAT(ReadFile(Scratch() / c.savedAs), HasSubstr("\"Poll\""));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DemoScript,
    ::testing::Values(DemoCase{"BuiltInScene", {}, nullptr, nullptr, nullptr},
                      DemoCase{"SaveElsewhere", {"--save", "saved.json"}, nullptr, nullptr, "saved.json"},
                      DemoCase{"SaveElsewhereInline", {"--save=saved.json"}, nullptr, nullptr, "saved.json"},
                      DemoCase{"SceneSavedBack", {"--scene", "scene.json"}, kCompact, kSaved, nullptr},
                      DemoCase{"SceneSavedBackInline", {"--scene=scene.json"}, kCompact, kSaved, nullptr},
                      DemoCase{"SceneNotSaved", {"--scene", "scene.json", "--no-save"}, kCompact, kCompact, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// A service manager or `kill` stops the host with SIGTERM: it ends the run as Ctrl-C does, after
// the frame in progress, and still writes the picture and the collection.
TEST_F(HostRunTest, SigtermEndsTheRunLikeCtrlCAndSavesEverything) {
    const fs::path frames = Scratch() / "frames";
    fs::create_directories(frames);
    const std::string host = HostProgram().u8string();
    const std::string plugin = FakePlugin("FakePluginLogging").u8string();
    const std::string out = (Scratch() / "last.png").u8string();
    const std::string saved = (Scratch() / "saved.json").u8string();
    std::vector<std::string> args = {host,     "--plugin", plugin, "--frames", "100000", "--fps", "30", "--canvas",
                                     "32x32",  "--out",    out,    "--save",   saved,    "--every", "1", frames.u8string(),
                                     "--quiet"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // Running frames once the first one is written (a bounded wait for the other process).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::is_empty(frames) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(fs::is_empty(frames)) << "the host never drew a frame";
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of ending its run";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(LoadPng(out).width, 32);
    EXPECT_TRUE(fs::exists(saved));
}

} // namespace
#endif
