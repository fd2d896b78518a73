// The staged plugin library, loaded at run time and driven the way the host drives it.
#include "LoadedModule.h"

#include "hostkit/HostKit.h"
#include "os/Os.h"
#include "tests/support/FrameWriter.h"
#include "tests/support/RunFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

// The class name the plugin registers; SetUp finds the registration by it.
const wchar_t* const kClassName = L"QueltaOmbrel\u6e90\u63d2\u4ef6";

// The staged library under the folder the test run started in.
std::filesystem::path StagedPlugin() { return RunFolder::StartFolder() / OMBREL_STAGED_PLUGIN; }

// Notes how far the colour control had been initialised when the class was registered.
class RecordingApplication : public hostkit::HostApplication {
public:
    // Records the colour control's init count at the moment of registration, then registers as
    // usual, so a test can see whether initialisation came first.
    bool AddSourceClass(const wchar_t* className, const wchar_t* displayName, CreateImageSourceProc create,
                        ConfigureImageSourceProc configure) override {
        colorControlInitsAtRegistration.push_back(hostkit::ColorControlInitCount());
        return HostApplication::AddSourceClass(className, displayName, create, configure);
    }
    std::vector<int> colorControlInitsAtRegistration;
};

std::wstring Text(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

// Texts of the logged lines at one level, in logged order.
std::vector<std::wstring> Lines(hostkit::LogLevel level) {
    std::vector<std::wstring> lines;
    for (const hostkit::LogLine& line : hostkit::LogLines()) {
        if (line.level == level) {
            lines.push_back(line.text);
        }
    }
    return lines;
}

class PluginModuleTest : public ::testing::Test {
protected:
    using LoadPluginProc = bool (*)();
    using UnloadPluginProc = void (*)();

    // The plugin's host globals are swapped before SetUp loads the library, so LoadPlugin already
    // sees this fixture's objects. The destructor runs after TearDown and restores the previous
    // ones.
    PluginModuleTest() : savedApi(API), savedAllocator(MainAllocator), savedGraphics(GS) {
        API = &app;
        MainAllocator = &allocator;
        GS = &graphics;
        hostkit::SetLogEcho(false);
        hostkit::ClearLog();
    }
    ~PluginModuleTest() override {
        hostkit::SetLogEcho(true);
        API = savedApi;
        MainAllocator = savedAllocator;
        GS = savedGraphics;
    }

    // Loads the library afresh for each test, resolves both exports by name and calls LoadPlugin
    // once. The init count is taken just before, so tests can tell how many initialisations
    // LoadPlugin did, and the log is cleared last.
    void SetUp() override {
        module = std::make_unique<LoadedModule>(StagedPlugin());
        ASSERT_TRUE(module->Loaded()) << StagedPlugin().string() << ": " << module->Error();
        loadPlugin = reinterpret_cast<LoadPluginProc>(module->Symbol("LoadPlugin"));
        unloadPlugin = reinterpret_cast<UnloadPluginProc>(module->Symbol("UnloadPlugin"));
        ASSERT_NE(loadPlugin, nullptr);
        ASSERT_NE(unloadPlugin, nullptr);
        initsBefore = hostkit::ColorControlInitCount();
        ASSERT_TRUE(loadPlugin());
        registered = app.FindClass(kClassName);
        ASSERT_NE(registered, nullptr);
        hostkit::ClearLog();
    }
    // UnloadPlugin runs before the library is released, and only if SetUp got as far as resolving
    // it.
    void TearDown() override {
        if (module) {
            if (unloadPlugin != nullptr) {
                unloadPlugin();
            }
            module.reset();
            // Each test starts with a fresh module: its launch throttle starts afresh too.
            EXPECT_FALSE(LoadedModule::IsLoaded(StagedPlugin())) << "the plugin stays mapped after unloading";
        }
    }

    bool Configure(XElement* element) { return registered->configure(element, false); }

    RunFolder folder;
    hostkit::CountingAllocator allocator;
    hostkit::CpuGraphicsSystem graphics{200, 150};
    RecordingApplication app;
    hostkit::ConfigTree tree;
    XElement* sceneElement = tree.Root()->CreateElement(L"Scene 1");
    XElement* itemElement = sceneElement->CreateElement(L"poll");
    // The scene is added to the host, so the source's item can later be found in it by name.
    hostkit::HostScene* scene = app.AddScene(sceneElement);
    std::unique_ptr<LoadedModule> module;
    LoadPluginProc loadPlugin = nullptr;
    UnloadPluginProc unloadPlugin = nullptr;
    const hostkit::SourceClass* registered = nullptr;
    int initsBefore = 0;

private:
    APIInterface* savedApi;
    Alloc* savedAllocator;
    GraphicsSystem* savedGraphics;
};

// LoadPlugin must initialise the colour control exactly once and before AddSourceClass, passing it
// the same instance the loader reports for the module.
TEST_F(PluginModuleTest, LoadPluginInitialisesTheColourControlThenRegistersOneClass) {
    ASSERT_EQ(app.SourceClasses().size(), 1u);
    EXPECT_EQ(app.SourceClasses()[0].className, kClassName);
    EXPECT_EQ(app.SourceClasses()[0].displayName, L"QueltaOmbrel");
    EXPECT_EQ(hostkit::ColorControlInitCount(), initsBefore + 1);
    EXPECT_EQ(app.colorControlInitsAtRegistration, std::vector<int>{initsBefore + 1});
    EXPECT_NE(module->Instance(), nullptr);
    EXPECT_EQ(hostkit::ColorControlInstance(), module->Instance());
}

// A second LoadPlugin after thread notifications must still hand the colour control the instance
// stored at process attach.
TEST_F(PluginModuleTest, TheInstanceSurvivesOtherNotifications) {
    // A new thread brings thread attach and detach notifications on Windows.
    std::thread([] {}).join();
    app.colorControlInitsAtRegistration.clear();
    EXPECT_TRUE(loadPlugin());
    EXPECT_EQ(hostkit::ColorControlInstance(), module->Instance());
}

// Two unloads in a row change nothing and log nothing.
TEST_F(PluginModuleTest, UnloadPluginChangesNothing) {
    unloadPlugin();
    unloadPlugin();
    EXPECT_EQ(app.SourceClasses().size(), 1u);
    EXPECT_TRUE(hostkit::LogLines().empty());
}

// The companion's start is checked through the launch record the run folder takes: this process's
// id, then the scene GUID in UTF-8.
TEST_F(PluginModuleTest, ConfigureWithoutDataMakesTheKeysAndStartsTheCompanion) {
    EXPECT_TRUE(Configure(itemElement));
    XElement* data = itemElement->GetElement(L"data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Text(data->GetString(L"guid")).size(), 38u);
    const std::wstring sceneGuid = Text(sceneElement->GetString(L"sceneGuid"));
    ASSERT_EQ(sceneGuid.size(), 38u);
    EXPECT_EQ(Lines(hostkit::LogLevel::Info), std::vector<std::wstring>{L"Successed!"});
    const auto record = folder.TakeLaunchRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(*record,
              (std::vector<std::string>{std::to_string(os::CurrentProcessId()), hostkit::ToUtf8(sceneGuid)}));
}

// Keys that are already present are left exactly as they were, and the stored scene GUID is the
// one passed on.
TEST_F(PluginModuleTest, ConfigureOnCompleteKeysWritesNothingAndStartsTheCompanion) {
    XElement* data = itemElement->CreateElement(L"data");
    data->SetString(L"guid", L"{00000000-0000-0000-0000-0000000000AB}");
    sceneElement->SetString(L"sceneGuid", L"{1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}");
    const std::string before = tree.ToJson();
    EXPECT_TRUE(Configure(itemElement));
    EXPECT_EQ(tree.ToJson(), before);
    const auto record = folder.TakeLaunchRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(*record, (std::vector<std::string>{std::to_string(os::CurrentProcessId()),
                                                 "{1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}"}));
}

TEST_F(PluginModuleTest, TwoConfiguresWithin100MsStartTheCompanionOnce) {
    // The loaded module keeps its own clock, the system's: this test cannot hold it still, so it
    // only judges a run in which both calls fell within the window.
    const std::uint32_t start = os::TickCount();
    EXPECT_TRUE(Configure(itemElement));
    EXPECT_TRUE(Configure(itemElement));
    const std::uint32_t end = os::TickCount();
    ASSERT_TRUE(folder.TakeLaunchRecord().has_value());
    // Unsigned subtraction gives the elapsed milliseconds even if the tick count wrapped between
    // the two readings. The launch record is taken before the skip, so even a skipped run proves
    // one launch happened.
    if (static_cast<std::uint32_t>(end - start) > 100) {
        GTEST_SKIP() << "the two calls took " << (end - start) << " ms; the window could not be judged";
    }
    // A single success line means the second configure did not launch again.
    EXPECT_EQ(Lines(hostkit::LogLevel::Info), std::vector<std::wstring>{L"Successed!"});
}

TEST_F(PluginModuleTest, ConfigureNullWarnsAndReturnsFalse) {
    EXPECT_FALSE(Configure(nullptr));
    EXPECT_EQ(Lines(hostkit::LogLevel::Warning), std::vector<std::wstring>{L"ConfigureBitmapSource: NULL element"});
    EXPECT_TRUE(Lines(hostkit::LogLevel::Info).empty());
}

// A null data element gives null before any storage is requested.
TEST_F(PluginModuleTest, CreateNullGivesNullWithoutAllocating) {
    EXPECT_EQ(registered->create(nullptr), nullptr);
    EXPECT_EQ(allocator.TotalAllocations(), 0u);
}

// With the object's storage refused, create returns null silently and leaves no block behind.
TEST_F(PluginModuleTest, ARefusedAllocationGivesNull) {
    allocator.RefuseAllocation(0);
    EXPECT_EQ(registered->create(itemElement->CreateElement(L"data")), nullptr);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_TRUE(hostkit::LogLines().empty());
}

// Three frames of tick and render, then delete must return every allocation and every texture the
// source made.
TEST_F(PluginModuleTest, CreateTickRenderDestroyIsBalanced) {
    ImageSource* source = registered->create(itemElement->CreateElement(L"data"));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(Lines(hostkit::LogLevel::Info), std::vector<std::wstring>{L"Using bitmap image"});
    for (int frame = 0; frame < 3; ++frame) {
        source->Tick(0.016f);
        source->Render(Vect2(0, 0), Vect2(50, 50));
    }
    delete source;
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.LiveBytes(), 0u);
    EXPECT_EQ(graphics.LiveTextures(), 0u);
}

// Places the item at (30, 40) and writes an 8 by 6 picture through a FrameWriter opened on the
// scene GUID. One Tick must take the picture, size the source to it and update the item once.
TEST_F(PluginModuleTest, ASourceShowsTheCompanionsPictureAtItsItemUpright) {
    itemElement->SetInt(L"x", 30);
    itemElement->SetInt(L"y", 40);
    ImageSource* source = registered->create(itemElement->CreateElement(L"data"));
    ASSERT_NE(source, nullptr);
    const std::wstring sceneGuid = Text(sceneElement->GetString(L"sceneGuid"));
    ASSERT_EQ(sceneGuid.size(), 38u);

    // Colours of the picture's top and bottom bands.
    constexpr std::uint32_t kTop = 0xFFE03010u;
    constexpr std::uint32_t kBottom = 0xFF1040F0u;
    {
        FrameWriter writer(sceneGuid);
        ASSERT_TRUE(writer.Ready());
        writer.Write(1, 8, 6, TwoBandPicture(8, 6, kTop, kBottom));
        source->Tick(0.016f);
    }
    // The source takes the picture's own size, 8 by 6.
    EXPECT_EQ(source->GetSize().x, 8.0f);
    EXPECT_EQ(source->GetSize().y, 6.0f);
    hostkit::HostSceneItem* item = scene->Item(L"poll");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->UpdateCount(), 1);
    EXPECT_EQ(item->Size().x, 8.0f);
    EXPECT_EQ(item->Size().y, 6.0f);

    // The host draws the item at its position with its size, scaled up here to see it clearly.
    itemElement->SetInt(L"cx", 80);
    itemElement->SetInt(L"cy", 60);
    item->Update();
    source->Render(item->Position(), item->Size());
    // Stretched to 80 by 60 at (30, 40), the picture covers x 30 to 109 and y 40 to 99. The top
    // band fills y 40 to 69 and the bottom band y 70 to 99, which shows the image is not flipped.
    // Pixels just outside, such as (29, 45), (110, 99) and (50, 100), stay unpainted.
    EXPECT_EQ(graphics.PixelAt(29, 45), 0u);
    EXPECT_EQ(graphics.PixelAt(30, 40), kTop);
    EXPECT_EQ(graphics.PixelAt(109, 69), kTop);
    EXPECT_EQ(graphics.PixelAt(30, 70), kBottom);
    EXPECT_EQ(graphics.PixelAt(109, 99), kBottom);
    EXPECT_EQ(graphics.PixelAt(110, 99), 0u);
    EXPECT_EQ(graphics.PixelAt(50, 100), 0u);
    delete source;
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

} // namespace
