/*
 * Tests SourceSet against the fake sources from FakeSources. Each test registers the fakes with a
 * HostApplication, parses a one-scene JSON collection and starts it. fakes::Calls records strings
 * such as "create A" and "render A x y w h", whose order the tests check. Warnings reach the test
 * through the callback given to StartScene.
 */
#include "apps/ombrel-host/SceneCollection.h"
#include "apps/ombrel-host/SourceSet.h"

#include "FakeSources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;

class SourceSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // fakes::Reset runs before Register in every test, so the calls compared below belong to
        // this test.
        fakes::Reset();
        fakes::Register(app);
    }

    XElement* LoadScene(const std::string& json) {
        auto loaded = ombrelhost::ParseCollection(json, "test.json");
        EXPECT_TRUE(loaded.tree) << loaded.error;
        // The tree lives in the fixture because the scene and item elements the sources use point
        // into it. If parsing fails, this returns null and the EXPECT above has already failed.
        tree = std::move(loaded.tree);
        return tree ? ombrelhost::CurrentScene(*tree) : nullptr;
    }

    void Start(XElement* scene) {
        // Warnings are appended in the order StartScene reports them.
        sources.StartScene(app, scene, [this](const std::string& message) { warnings.push_back(message); });
    }

    hostkit::HostApplication app;
    std::unique_ptr<hostkit::ConfigTree> tree;
    ombrelhost::SourceSet sources;
    std::vector<std::string> warnings;
};

TEST_F(SourceSetTest, ConfiguresOnlyItemsWithoutDataThenCreatesAndStartsInOrder) {
    XElement* scene = LoadScene(R"({"S": {
        "New": {"class": "FakeOverlay"},
        "Old": {"class": "FakeOverlay", "data": {"guid": "g"}}}})");
    Start(scene);
    EXPECT_THAT(fakes::Calls(),
                ElementsAre("configure New 1", "create New", "start New", "create Old", "start Old"));
    EXPECT_EQ(sources.Count(), 2u);
    EXPECT_TRUE(warnings.empty());
    // The data the configure callback made is the element create received, kept in the tree.
    XElement* data = scene->GetElement(L"New")->GetElement(L"data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetInt(L"configured"), 1);
    // Data that was already in the file is left as given.
    EXPECT_EQ(scene->GetElement(L"Old")->GetElement(L"data")->GetInt(L"configured", 0), 0);
}

TEST_F(SourceSetTest, SkipsWhatCannotRunWithAWarningEach) {
    XElement* scene = LoadScene(R"({"S": {
        "Stranger": {"class": "SomethingElse"},
        "Classless": {"x": 1},
        "Refused": {"class": "FakeOverlay", "refuseConfigure": 1},
        "Empty": {"class": "FakeOverlay", "noSource": 1},
        "Good": {"class": "FakeOverlay"}}})");
    // Stranger has an unknown class, Classless has none, Refused fails configure, and Empty is
    // created without a source and never started; that is one warning each, and only Good counts.
    Start(scene);
    EXPECT_EQ(sources.Count(), 1u);
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_NE(warnings[0].find("\"Stranger\""), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("SomethingElse"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("\"Classless\""), std::string::npos) << warnings[1];
    EXPECT_NE(warnings[2].find("\"Refused\""), std::string::npos) << warnings[2];
    EXPECT_NE(warnings[3].find("\"Empty\""), std::string::npos) << warnings[3];
    EXPECT_THAT(fakes::Calls(), ElementsAre("configure Refused 1", "configure Empty 1", "create Empty",
                                            "configure Good 1", "create Good", "start Good"));
}

TEST_F(SourceSetTest, EachFrameTicksThenRendersEverySourceWithTheItemsCurrentKeys) {
    XElement* scene = LoadScene(R"({"S": {
        "A": {"class": "FakeOverlay", "x": 10, "y": 20, "cx": 30, "cy": 40, "data": {"fitCx": 64}},
        "B": {"class": "FakeOverlay", "x": 1.5, "y": 2, "data": {"naturalW": 7, "naturalH": 9}}}})");
    Start(scene);
    // Start's calls are cleared so that only the frames' calls are compared.
    fakes::Calls().clear();
    sources.Frame(0.25f);
    scene->GetElement(L"B")->SetInt(L"cx", 100);
    sources.Frame(0.5f);
    // A's first Tick rewrites its cx, and the Render of the same frame uses it; B has no size
    // keys until one is set and takes its source's size.
    EXPECT_THAT(fakes::Calls(),
                ElementsAre("tick A", "render A 10 20 64 40", "tick B", "render B 1.5 2 7 9", "tick A",
                            "render A 10 20 64 40", "tick B", "render B 1.5 2 100 9"));
    // Each tick gets its frame's seconds, so each value appears once per source.
    EXPECT_THAT(fakes::TickSeconds(), ElementsAre(0.25f, 0.25f, 0.5f, 0.5f));
}

TEST_F(SourceSetTest, StopsEverySourceBeforeDestroyingAny) {
    XElement* scene = LoadScene(R"({"S": {"A": {"class": "FakeOverlay"}, "B": {"class": "FakeOverlay"}}})");
    Start(scene);
    fakes::Calls().clear();
    sources.StopAndDestroy();
    EXPECT_THAT(fakes::Calls(), ElementsAre("stop A", "stop B", "destroy A", "destroy B"));
    EXPECT_EQ(sources.Count(), 0u);
    // Nothing is left to stop twice.
    sources.StopAndDestroy();
    EXPECT_EQ(fakes::Calls().size(), 4u);
}

} // namespace
