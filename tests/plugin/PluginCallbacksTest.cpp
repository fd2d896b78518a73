// The module's functions linked in directly, so the clock and the launch can be driven.
#include "plugin/Plugin.h"

#include "companion/CompanionLauncher.h"
#include "hostkit/HostKit.h"
#include "os/Os.h"
#include "os/TestHooks.h"
#include "source/OmbrelImageSource.h"
#include "tests/support/RunFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The class name the plugin registers; the fixture looks its registration up by this name.
const wchar_t* const kClassName = L"QueltaOmbrel\u6e90\u63d2\u4ef6";
// Braced GUIDs of 38 characters, the same length the tests expect of generated keys, used as keys
// that are already stored.
const wchar_t* const kStoredScene = L"{1A2B3C4D-005E-7A8B-9CAD-0ECF01234567}";
const wchar_t* const kStoredSource = L"{00000000-0000-0000-0000-0000000000AB}";

struct Launch {
    std::string file;
    std::string parameters;
};
// The launches requested while the hook is set, and the value the hook returns; the fixture resets
// both.
std::vector<Launch> launches;
std::uint32_t launchResult = 42;

// Installed as the launch hook. It records the call and returns launchResult, with error code 2
// when the result is 32 or less and 0 otherwise, so 42 reads as success and 2 as failure.
os::LaunchResult RecordLaunch(const char* file, const char* parameters) {
    launches.push_back({file, parameters});
    return os::LaunchResult{launchResult, launchResult > 32 ? 0u : 2u};
}

// A missing key, which GetString returns as null, becomes an empty string of length 0.
std::wstring Text(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

class PluginCallbacksTest : public ::testing::Test {
protected:
    // Points the plugin's host globals at this fixture's objects, and the destructor restores
    // them, so each test sees a fresh host. The throttle is reset and the tick count pinned at
    // 50000 before LoadPlugin, which makes throttled launches exactly timeable. The log is cleared
    // after loading so each test sees only what its own calls write.
    PluginCallbacksTest() : savedApi(API), savedAllocator(MainAllocator), savedGraphics(GS) {
        API = &app;
        MainAllocator = &allocator;
        GS = &graphics;
        launches.clear();
        launchResult = 42;
        ResetLaunchThrottle();
        os::SetLaunchHook(RecordLaunch);
        os::SetTestTickCount(50000);
        hostkit::SetLogEcho(false);
        hostkit::ClearLog();
        EXPECT_TRUE(LoadPlugin());
        hostkit::ClearLog();
        registered = app.FindClass(kClassName);
    }
    ~PluginCallbacksTest() override {
        os::SetLaunchHook(nullptr);
        os::ClearTestTickCount();
        ResetLaunchThrottle();
        hostkit::SetLogEcho(true);
        API = savedApi;
        MainAllocator = savedAllocator;
        GS = savedGraphics;
    }

    bool Configure(XElement* element) { return registered->configure(element, false); }
    // The parameters the plugin is expected to pass: 4, this process's id and the scene GUID in
    // UTF-8, separated by spaces.
    std::string LaunchParameters(const std::wstring& scene) const {
        return "4 " + std::to_string(os::CurrentProcessId()) + " " + hostkit::ToUtf8(scene);
    }

    RunFolder folder;
    hostkit::CountingAllocator allocator;
    hostkit::CpuGraphicsSystem graphics{64, 64};
    hostkit::HostApplication app;
    hostkit::ConfigTree tree;
    // Members initialise in declaration order, so tree exists before these are made from it: a
    // scene under the root with one item named poll.
    XElement* sceneElement = tree.Root()->CreateElement(L"Scene 1");
    XElement* itemElement = sceneElement->CreateElement(L"poll");
    const hostkit::SourceClass* registered = nullptr;

private:
    APIInterface* savedApi;
    Alloc* savedAllocator;
    GraphicsSystem* savedGraphics;
};

TEST_F(PluginCallbacksTest, RegistersOneClassWithBothTexts) {
    ASSERT_EQ(app.SourceClasses().size(), 1u);
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->className, kClassName);
    EXPECT_EQ(registered->displayName, L"QueltaOmbrel");
    EXPECT_EQ(registered->create, &CreateBitmapSource);
    EXPECT_EQ(registered->configure, &ConfigureBitmapSource);
    // The colour control was given the same instance pointer the module keeps in moduleInstance.
    EXPECT_EQ(hostkit::ColorControlInstance(), moduleInstance);
}

TEST_F(PluginCallbacksTest, ConfigureWithoutDataCreatesItWithBothKeysAndLaunches) {
    EXPECT_TRUE(Configure(itemElement));
    XElement* data = itemElement->GetElement(L"data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(itemElement->NumElements(), 1u);
    const std::wstring guid = Text(data->GetString(L"guid"));
    const std::wstring sceneGuid = Text(sceneElement->GetString(L"sceneGuid"));
    // The item and scene keys are both full braced GUIDs, generated separately.
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_EQ(sceneGuid.size(), 38u);
    EXPECT_NE(guid, sceneGuid);
    EXPECT_EQ(data->NumItems(), 1u) << "no appearance key is written";
    EXPECT_FALSE(itemElement->HasItem(L"sceneGuid"));
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].file, "plugins\\QueltaOmbrel\\Ombrel.exe");
    EXPECT_EQ(launches[0].parameters, LaunchParameters(sceneGuid));
    EXPECT_EQ(hostkit::LogLines().size(), 1u); // "Successed!"
}

TEST_F(PluginCallbacksTest, ConfigureOnCompleteKeysWritesNothingAndLaunches) {
    XElement* data = itemElement->CreateElement(L"data");
    data->SetString(L"guid", kStoredSource);
    data->SetInt(L"opacity", 40);
    sceneElement->SetString(L"sceneGuid", kStoredScene);
    const std::string before = tree.ToJson();
    EXPECT_TRUE(Configure(itemElement));
    // Comparing the serialised tree before and after shows nothing was added or changed.
    EXPECT_EQ(tree.ToJson(), before);
    ASSERT_EQ(launches.size(), 1u);
    // The stored scene GUID, not a newly generated one, is what goes to the companion.
    EXPECT_EQ(launches[0].parameters, LaunchParameters(kStoredScene));
}

TEST_F(PluginCallbacksTest, ConfigureReplacesEmptyKeys) {
    XElement* data = itemElement->CreateElement(L"data");
    data->SetString(L"guid", L"");
    sceneElement->SetString(L"sceneGuid", L"");
    EXPECT_TRUE(Configure(itemElement));
    EXPECT_EQ(Text(data->GetString(L"guid")).size(), 38u);
    EXPECT_EQ(Text(sceneElement->GetString(L"sceneGuid")).size(), 38u);
}

// 50100 is 100 ms after the first launch and still inside the window, so it is dropped. 50201 is
// more than 100 ms after both earlier calls, so it launches again.
TEST_F(PluginCallbacksTest, TwoConfiguresWithin100MsLaunchOnce) {
    EXPECT_TRUE(Configure(itemElement));
    os::SetTestTickCount(50100);
    EXPECT_TRUE(Configure(itemElement));
    EXPECT_EQ(launches.size(), 1u);
    os::SetTestTickCount(50201);
    EXPECT_TRUE(Configure(itemElement));
    EXPECT_EQ(launches.size(), 2u);
}

// Starting the source 50 ms after the configure's launch falls in the same window, so no second
// launch happens, and deleting the source must free its one allocation.
TEST_F(PluginCallbacksTest, ConfigureThenStartWithin100MsLaunchOnce) {
    EXPECT_TRUE(Configure(itemElement));
    ImageSource* source = registered->create(itemElement->GetElement(L"data"));
    ASSERT_NE(source, nullptr);
    os::SetTestTickCount(50050);
    source->Start();
    EXPECT_EQ(launches.size(), 1u);
    delete source;
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

// Result 2 makes the hook report failure with error 2. Configure still returns true, and the log
// holds both the returned value and the error.
TEST_F(PluginCallbacksTest, AFailedLaunchStillConfigures) {
    launchResult = 2;
    EXPECT_TRUE(Configure(itemElement));
    std::vector<std::wstring> lines;
    for (const hostkit::LogLine& line : hostkit::LogLines()) {
        lines.push_back(line.text);
    }
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"return value:2\n", L"GetLastError: 2"}));
}

TEST_F(PluginCallbacksTest, ConfigureNullWarnsAndReturnsFalse) {
    const std::string before = tree.ToJson();
    EXPECT_FALSE(Configure(nullptr));
    const std::vector<hostkit::LogLine> log = hostkit::LogLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].level, hostkit::LogLevel::Warning);
    EXPECT_EQ(log[0].text, L"ConfigureBitmapSource: NULL element");
    EXPECT_TRUE(launches.empty());
    EXPECT_EQ(tree.ToJson(), before);
}

// While creation is refused both configures fail, but the warning is logged only once and nothing
// is written or launched. Passing 0 lifts the refusal.
TEST_F(PluginCallbacksTest, ADataElementThatCannotBeMadeWarnsOnceAndConfiguresNothing) {
    const std::string before = tree.ToJson();
    hostkit::RefuseElementCreations(2);
    EXPECT_FALSE(Configure(itemElement));
    EXPECT_FALSE(Configure(itemElement));
    hostkit::RefuseElementCreations(0);
    const std::vector<hostkit::LogLine> log = hostkit::LogLines();
    ASSERT_EQ(log.size(), 1u) << "warned once, not on every configure";
    EXPECT_EQ(log[0].level, hostkit::LogLevel::Warning);
    EXPECT_EQ(log[0].text, L"ConfigureBitmapSource: cannot create the \"data\" element; the source is not configured");
    EXPECT_TRUE(launches.empty());
    EXPECT_EQ(tree.ToJson(), before);
    // Once the host can make it again, configuring works.
    EXPECT_TRUE(Configure(itemElement));
    EXPECT_NE(itemElement->GetElement(L"data"), nullptr);
}

// A root element has no scene above it, so only the source key is written; with no scene GUID to
// pass, nothing is launched.
TEST_F(PluginCallbacksTest, ConfigureOnAnItemWithoutSceneMakesTheSourceKeyOnly) {
    hostkit::ConfigTree lone(L"poll");
    EXPECT_TRUE(Configure(lone.Root()));
    XElement* data = lone.Root()->GetElement(L"data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Text(data->GetString(L"guid")).size(), 38u);
    EXPECT_TRUE(launches.empty());
}

TEST_F(PluginCallbacksTest, CreateNullGivesNullAndAllocatesNothing) {
    // A null data element gives null before any storage is requested.
    EXPECT_EQ(registered->create(nullptr), nullptr);
    EXPECT_EQ(allocator.TotalAllocations(), 0u);
    EXPECT_TRUE(hostkit::LogLines().empty());
}

// The allocator refuses the object's storage, so create returns null without constructing
// anything, logs nothing and writes no scene key.
TEST_F(PluginCallbacksTest, ARefusedAllocationGivesNull) {
    XElement* data = itemElement->CreateElement(L"data");
    allocator.RefuseAllocation(0);
    EXPECT_EQ(registered->create(data), nullptr);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_TRUE(hostkit::LogLines().empty());
    EXPECT_FALSE(sceneElement->HasItem(L"sceneGuid")) << "no object was constructed";
}

// The single live block is exactly one OmbrelImageSource, so create makes one allocation for the
// object and keeps data. Tick and Render then run while texture is still null, and delete must
// return that block.
TEST_F(PluginCallbacksTest, CreateStartsFromZeroedStorageAndDestroyGivesItBack) {
    XElement* data = itemElement->CreateElement(L"data");
    ImageSource* source = registered->create(data);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(allocator.LiveBlocks(), 1u);
    EXPECT_EQ(allocator.LiveBytes(), sizeof(OmbrelImageSource));
    auto* ombrel = static_cast<OmbrelImageSource*>(source);
    EXPECT_EQ(ombrel->data, data);
    EXPECT_EQ(ombrel->image.texture, nullptr);
    const std::vector<hostkit::LogLine> log = hostkit::LogLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, L"Using bitmap image");
    source->Tick(0.016f);
    source->Render(Vect2(0, 0), Vect2(10, 10));
    delete source;
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.LiveBytes(), 0u);
}

// Unloading leaves the class registered and logs nothing, and configure keeps working afterwards.
TEST_F(PluginCallbacksTest, UnloadPluginChangesNothing) {
    UnloadPlugin();
    EXPECT_EQ(app.SourceClasses().size(), 1u);
    EXPECT_TRUE(hostkit::LogLines().empty());
    EXPECT_TRUE(Configure(itemElement));
}

} // namespace
