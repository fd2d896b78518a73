/*
 * Checks how OmbrelImageSource reads its appearance keys, binds to its scene's channel and
 * launches the companion on Start. A source reads opacity, color, useColorKey, keyColor,
 * keySimilarity and keyBlend from its settings element at construction and again on
 * UpdateSettings. Its image path is fixed at construction to the scene's sceneGuid, which the
 * first source of a scene writes and later sources reuse. Start writes a guid key on the settings
 * element and hands the launch hook a parameter string ending in the scene GUID; a throttle
 * between launches is reset by the Start fixture.
 */
#include "SourceHost.h"

#include "companion/CompanionLauncher.h"
#include "os/Os.h"
#include "os/TestHooks.h"

#include <string>
#include <vector>

namespace {

using SourceSettingsTest = SourceHost;

TEST_F(SourceSettingsTest, NoKeysGiveTheDefaults) {
    OmbrelImageSource* source = MakeSource(data);
    EXPECT_EQ(source->opacity, 100u);
    EXPECT_EQ(source->color, 0xFFFFFFFFu);
    EXPECT_FALSE(source->useColorKey);
    EXPECT_EQ(source->keyColor, 0xFFFFFFFFu);
    EXPECT_EQ(source->keySimilarity, 10u);
    EXPECT_EQ(source->keyBlend, 0u);
    EXPECT_EQ(source->data, data);
    // The source only reads the appearance keys: its settings element holds nothing new.
    EXPECT_EQ(data->NumItems(), 0u);
    Destroy(source);
}

TEST_F(SourceSettingsTest, ConstructionBindsTheSceneChannelCreatesTheShaderAndLogs) {
    OmbrelImageSource* source = MakeSource(data);
    const std::wstring sceneGuid = SceneGuid();
    // 38 characters is the length of a GUID written with braces and hyphens, like the one set
    // further down.
    EXPECT_EQ(sceneGuid.size(), 38u);
    EXPECT_EQ(Text(source->image.path.Array()), sceneGuid);
    // Construction asks the graphics system for exactly this one shader.
    EXPECT_EQ(graphics.shaderPaths, std::vector<std::wstring>{L"shaders\\ColorKey_RGB.pShader"});
    EXPECT_NE(source->colorKeyShader, nullptr);
    EXPECT_EQ(source->image.texture, nullptr);
    EXPECT_EQ(source->GetSize().x, 0.0f);
    EXPECT_EQ(source->GetSize().y, 0.0f);
    const std::vector<hostkit::LogLine> log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].level, hostkit::LogLevel::Info);
    EXPECT_EQ(log[0].text, L"Using bitmap image");
    Destroy(source);
}

struct IntKeyCase {
    const wchar_t* key;
    int stored;
    std::uint32_t expected;
};

class SourceIntKeyTest : public SourceHost, public ::testing::WithParamInterface<IntKeyCase> {};

// Maps a key name to the field it fills; any name not listed falls through to keyBlend, which the
// last table rows rely on.
std::uint32_t FieldOf(const OmbrelImageSource& source, const std::wstring& key) {
    if (key == L"opacity") return source.opacity;
    if (key == L"color") return source.color;
    if (key == L"useColorKey") return source.useColorKey ? 1u : 0u;
    if (key == L"keyColor") return source.keyColor;
    if (key == L"keySimilarity") return source.keySimilarity;
    return source.keyBlend;
}

TEST_P(SourceIntKeyTest, ReadsTheKeyIntoItsField) {
    data->SetInt(GetParam().key, GetParam().stored);
    OmbrelImageSource* source = MakeSource(data);
    EXPECT_EQ(FieldOf(*source, GetParam().key), GetParam().expected);
    Destroy(source);
}

// Opacity values outside 0 to 100 (250, 101 and -1) are all read as 100. color, keyColor,
// keySimilarity and keyBlend take the stored int's bits as unsigned, so -1 becomes 0xFFFFFFFF, and
// any non-zero useColorKey, even -7, counts as true.
INSTANTIATE_TEST_SUITE_P(
    Keys, SourceIntKeyTest,
    ::testing::Values(IntKeyCase{L"opacity", 250, 100u}, IntKeyCase{L"opacity", -1, 100u},
                      IntKeyCase{L"opacity", 101, 100u}, IntKeyCase{L"opacity", 100, 100u},
                      IntKeyCase{L"opacity", 50, 50u}, IntKeyCase{L"opacity", 0, 0u},
                      IntKeyCase{L"color", 0x00123456, 0x00123456u}, IntKeyCase{L"color", -2, 0xFFFFFFFEu},
                      IntKeyCase{L"useColorKey", 1, 1u}, IntKeyCase{L"useColorKey", -7, 1u},
                      IntKeyCase{L"useColorKey", 0, 0u}, IntKeyCase{L"keyColor", 0x0000FF00, 0x0000FF00u},
                      IntKeyCase{L"keySimilarity", -1, 0xFFFFFFFFu}, IntKeyCase{L"keySimilarity", 0, 0u},
                      IntKeyCase{L"keyBlend", 35, 35u}, IntKeyCase{L"keyBlend", -1, 0xFFFFFFFFu}));

TEST_F(SourceSettingsTest, UpdateSettingsRereadsEveryAppearanceKey) {
    OmbrelImageSource* source = MakeSource(data);
    data->SetInt(L"opacity", 30);
    data->SetInt(L"color", 0x00ABCDEF);
    data->SetInt(L"useColorKey", 1);
    data->SetInt(L"keyColor", 0x0000FF00);
    data->SetInt(L"keySimilarity", 45);
    data->SetInt(L"keyBlend", 7);
    source->UpdateSettings();
    EXPECT_EQ(source->opacity, 30u);
    EXPECT_EQ(source->color, 0x00ABCDEFu);
    EXPECT_TRUE(source->useColorKey);
    EXPECT_EQ(source->keyColor, 0x0000FF00u);
    EXPECT_EQ(source->keySimilarity, 45u);
    EXPECT_EQ(source->keyBlend, 7u);
    Destroy(source);
}

TEST_F(SourceSettingsTest, TheChannelStaysTheFirstOneEvenIfTheSceneGuidChanges) {
    OmbrelImageSource* source = MakeSource(data);
    const std::wstring first = SceneGuid();
    // UpdateSettings does not rebind the image path, so changing the scene's key after
    // construction leaves the channel as it was.
    sceneElement->SetString(L"sceneGuid", L"{00000000-0000-0000-0000-000000000001}");
    source->UpdateSettings();
    EXPECT_EQ(Text(source->image.path.Array()), first);
    Destroy(source);
}

TEST_F(SourceSettingsTest, TwoSourcesOfOneSceneShareOneSceneGuid) {
    XElement* otherData = sceneElement->CreateElement(L"clock")->CreateElement(L"data");
    OmbrelImageSource* first = MakeSource(data);
    const std::wstring made = SceneGuid();
    // The second source finds the sceneGuid the first one wrote and does not make a new one.
    OmbrelImageSource* second = MakeSource(otherData);
    EXPECT_EQ(SceneGuid(), made);
    EXPECT_EQ(Text(first->image.path.Array()), made);
    EXPECT_EQ(Text(second->image.path.Array()), made);
    Destroy(first);
    Destroy(second);
}

TEST_F(SourceSettingsTest, AStoredSceneGuidIsUsedAsItIs) {
    // Any stored text, GUID-shaped or not, is taken as the channel name.
    sceneElement->SetString(L"sceneGuid", L"my scene");
    OmbrelImageSource* source = MakeSource(data);
    EXPECT_EQ(SceneGuid(), L"my scene");
    EXPECT_EQ(Text(source->image.path.Array()), L"my scene");
    Destroy(source);
}

TEST_F(SourceSettingsTest, EverySourceGivesBackAllItsStorage) {
    {
        OmbrelImageSource* source = MakeSource(data);
        // A live source accounts for exactly one allocator block.
        EXPECT_EQ(allocator.LiveBlocks(), 1u);
        Destroy(source);
    }
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.LiveBytes(), 0u);
}

TEST_F(SourceSettingsTest, DestructionReleasesTheShader) {
    graphics.shaderMode = RecordingGraphics::ShaderMode::Recording;
    OmbrelImageSource* source = MakeSource(data);
    EXPECT_EQ(graphics.journal.shadersDeleted, 0);
    Destroy(source);
    EXPECT_EQ(graphics.journal.shadersDeleted, 1);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

// Start: both keys, then the companion for the scene.
struct SeenLaunches {
    // Parameter strings handed to the launch hook, one per launch, in call order.
    std::vector<std::string> parameters;
};
// Global because the hook is a plain function pointer with no context of its own; each
// SourceStartTest resets it.
SeenLaunches launches;

// Records the parameters instead of starting a process; a null pointer is recorded as an empty
// string.
os::LaunchResult RecordLaunch(const char* file, const char* parameters) {
    (void)file;
    launches.parameters.push_back(parameters != nullptr ? parameters : "");
    return os::LaunchResult{42, 0};
}

class SourceStartTest : public SourceHost {
protected:
    SourceStartTest() {
        launches = SeenLaunches{};
        // The throttle is reset here and again in the destructor, so a launch in one test cannot
        // suppress a launch in the next.
        ResetLaunchThrottle();
        os::SetLaunchHook(RecordLaunch);
    }
    ~SourceStartTest() override { ResetLaunchThrottle(); }
};

TEST_F(SourceStartTest, EnsuresBothKeysAndLaunchesWithTheSceneText) {
    OmbrelImageSource* source = MakeSource(data);
    EXPECT_FALSE(data->HasItem(L"guid"));
    source->Start();
    // Start has written a 38-character guid key that the settings element did not have before.
    EXPECT_EQ(Text(data->GetString(L"guid")).size(), 38u);
    ASSERT_EQ(launches.parameters.size(), 1u);
    // The parameter text is 4, this process's id and the scene GUID in UTF-8, separated by single
    // spaces.
    EXPECT_EQ(launches.parameters[0], "4 " + std::to_string(os::CurrentProcessId()) + " " +
                                          hostkit::ToUtf8(SceneGuid()));
    Destroy(source);
}

TEST_F(SourceStartTest, AStartWithin100MsOfAnotherLaunchesNothing) {
    XElement* otherScene = tree.Root()->CreateElement(L"Scene 2");
    XElement* otherData = otherScene->CreateElement(L"poll")->CreateElement(L"data");
    OmbrelImageSource* first = MakeSource(data);
    OmbrelImageSource* second = MakeSource(otherData);
    first->Start();
    // At 100100 the second Start launches nothing, and at 100201 it launches for its own scene, so
    // the throttle window ends between these counts.
    os::SetTestTickCount(100000 + 100);
    second->Start();
    EXPECT_EQ(launches.parameters.size(), 1u);
    os::SetTestTickCount(100000 + 201);
    second->Start();
    EXPECT_EQ(launches.parameters.size(), 2u);
    EXPECT_NE(launches.parameters[1].find(hostkit::ToUtf8(Text(otherScene->GetString(L"sceneGuid")))),
              std::string::npos);
    Destroy(first);
    Destroy(second);
}

TEST_F(SourceStartTest, StopChangesNothing) {
    OmbrelImageSource* source = MakeSource(data);
    const std::size_t items = data->NumItems();
    TakeLog();
    source->Stop();
    EXPECT_EQ(data->NumItems(), items);
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_TRUE(launches.parameters.empty());
    Destroy(source);
}

TEST_F(SourceStartTest, ASettingsElementWithoutASceneWorksWithoutAChannel) {
    // The root itself is the settings element, with no scene element above it.
    hostkit::ConfigTree lone(L"data");
    XElement* loneData = lone.Root();
    OmbrelImageSource* source = MakeSource(loneData);
    const std::vector<hostkit::LogLine> log = TakeLog();
    // A warning comes before the usual info line, and image.path stays null.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].level, hostkit::LogLevel::Warning);
    EXPECT_EQ(log[1].text, L"Using bitmap image");
    EXPECT_EQ(source->image.path.Array(), nullptr);

    source->Start();
    source->UpdateSettings();
    source->Tick(0.016f);
    source->Render(Vect2(0, 0), Vect2(10, 10));
    EXPECT_TRUE(launches.parameters.empty());
    EXPECT_FALSE(loneData->HasItem(L"sceneGuid"));
    // Start still writes guid, but no sceneGuid is invented and no companion is launched.
    EXPECT_TRUE(loneData->HasItem(L"guid"));
    EXPECT_TRUE(TakeLog().empty()) << "the warning comes once";
    Destroy(source);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST_F(SourceStartTest, AnItemElementWithoutASceneIsNotTakenForOne) {
    // The item element is a root with no scene above it, and Start neither tags it with a
    // sceneGuid nor launches.
    hostkit::ConfigTree lone(L"poll");
    XElement* loneData = lone.Root()->CreateElement(L"data");
    OmbrelImageSource* source = MakeSource(loneData);
    source->Start();
    EXPECT_TRUE(launches.parameters.empty());
    EXPECT_FALSE(lone.Root()->HasItem(L"sceneGuid"));
    EXPECT_EQ(source->image.path.Array(), nullptr);
    Destroy(source);
}

} // namespace
