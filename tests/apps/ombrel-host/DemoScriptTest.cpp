// scripts/demo.sh passes its extra arguments to ombrel-host and adds --no-save only when they say
// nothing about saving. OMBREL_DEMO_HOST points it at the test's staged program, so nothing is
// built; a stand-in plugin keeps the runs to themselves. Linux only, as the script is.
#include "HostRunFixture.h"

#include <gmock/gmock.h>

#include <cstdlib>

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

} // namespace
#endif
