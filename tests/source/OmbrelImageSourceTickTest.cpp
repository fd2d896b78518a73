/*
 * Tests how an OmbrelImageSource handles Tick when a FrameWriter, playing the companion, writes
 * frames into the scene's shared block. The source's size follows each new frame header, and the
 * item's "cx", "cy", "orix" and "oriy" settings are written only when that size changes. After a
 * size change the source asks the host's current scene to refresh the item named "poll". The
 * fixture moves a test tick counter forward before each Tick, so whether a rebuild is due is under
 * the test's control. The last tests wrap the host API and the allocator in logging decorators to
 * check the order of host calls and of releases at destruction.
 */
#include "SourceHost.h"

#include "os/Os.h"
#include "os/TestHooks.h"
#include "tests/support/FrameWriter.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Opaque white in the 0xAARRGGBB form that FrameWriter::Write takes.
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

// The companion writes frames; the clock moves on by more than the rebuild interval per step.
class SourceTickTest : public SourceHost {
protected:
    // The writer is opened on the scene's GUID, so it reaches the block the source reads. TakeLog
    // empties the host log, so InfoLines in a test sees only lines logged by its own ticks.
    SourceTickTest() {
        source = MakeSource(data);
        writer = std::make_unique<FrameWriter>(SceneGuid());
        TakeLog();
    }
    ~SourceTickTest() override {
        if (source != nullptr) {
            Destroy(source);
        }
    }

    // The pre-increment gives each frame a new sequence number, starting at 1; that is how a frame
    // of an unchanged size still counts as new. The pixel count is taken in size_t before the
    // vector is built.
    void Frame(int width, int height) {
        writer->Write(++sequence, width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, kWhite));
    }
    // A tick in which the image's next rebuild is not yet due.
    void TickSoon() {
        // 500 stays below the rebuild interval, so the header is read but no rebuild falls in this
        // tick.
        now += 500;
        os::SetTestTickCount(now);
        source->Tick(0.016f);
    }
    // A tick in which it is.
    void TickLater() {
        // 1001 is more than the interval, so every TickLater is a rebuild tick; the first one
        // moves the counter from 100000 to 101001.
        now += 1001;
        os::SetTestTickCount(now);
        source->Tick(0.016f);
    }
    // The log is drained, so a second call returns only the lines logged since the first.
    std::vector<std::wstring> InfoLines() {
        std::vector<std::wstring> lines;
        for (const hostkit::LogLine& line : TakeLog()) {
            lines.push_back(line.text);
        }
        return lines;
    }
    hostkit::HostSceneItem* Item() { return scene->Item(L"poll"); }

    OmbrelImageSource* source = nullptr;
    std::unique_ptr<FrameWriter> writer;
    int sequence = 0;
    // Starts at the value the SourceHost constructor gives the test tick hook, so the two clocks
    // agree.
    std::uint32_t now = 100000;
};

// With no "cx" or "cy" set yet, the first frame's size becomes both the display size and the
// original size. There is one BeforeItemUpdate and one Update, and four log lines.
TEST_F(SourceTickTest, FirstFrameFitsTheItemAndRefreshesIt) {
    ASSERT_TRUE(writer->Ready());
    Frame(640, 360);
    TickLater();
    EXPECT_EQ(source->GetSize().x, 640.0f);
    EXPECT_EQ(source->GetSize().y, 360.0f);
    EXPECT_EQ(itemElement->GetInt(L"cx", 0), 640);
    EXPECT_EQ(itemElement->GetInt(L"cy", 0), 360);
    EXPECT_EQ(itemElement->GetInt(L"orix", 0), 640);
    EXPECT_EQ(itemElement->GetInt(L"oriy", 0), 360);
    EXPECT_EQ(InfoLines(), (std::vector<std::wstring>{L"Width: 640", L"Height: 360", L"cx: 640", L"cy: 360"}));
    EXPECT_EQ(scene->BeforeItemUpdateCount(), 1);
    EXPECT_EQ(Item()->UpdateCount(), 1);
    EXPECT_EQ(Item()->Size().x, 640.0f);
    EXPECT_EQ(Item()->Size().y, 360.0f);
}

TEST_F(SourceTickTest, AnUnchangedSizeWritesLogsAndRefreshesNothing) {
    Frame(640, 360);
    TickLater();
    InfoLines();
    // The user's own size must survive ticks that bring no new size.
    itemElement->SetInt(L"cx", 111);
    // Taken after the first refresh, so only later refreshes would show up in these counts.
    const int updates = Item()->UpdateCount();
    const int currentSceneCalls = app.GetCurrentSceneCount();
    TickLater();
    Frame(640, 360); // a new frame of the same size
    TickLater();
    TickLater();
    EXPECT_EQ(itemElement->GetInt(L"cx", 0), 111);
    EXPECT_TRUE(InfoLines().empty());
    EXPECT_EQ(Item()->UpdateCount(), updates);
    EXPECT_EQ(app.GetCurrentSceneCount(), currentSceneCalls);
}

// "clock" is an item of the same scene; it must be neither refreshed nor written when "poll" is
// refitted.
TEST_F(SourceTickTest, ANewSizeKeepsTheUsersScaleAndRefreshesTheItemOfThatName) {
    XElement* otherItem = sceneElement->CreateElement(L"clock");
    otherItem->SetInt(L"cx", 5);
    Frame(640, 360);
    TickLater();
    itemElement->SetInt(L"cx", 320);
    itemElement->SetInt(L"cy", 180);
    Frame(800, 450);
    TickLater();
    // The user's scale is the display size over the old original: 320/640 × 800 = 400 and 180/360
    // × 450 = 225.
    EXPECT_EQ(itemElement->GetInt(L"cx", 0), 400);
    EXPECT_EQ(itemElement->GetInt(L"cy", 0), 225);
    EXPECT_EQ(Item()->UpdateCount(), 2);
    EXPECT_EQ(Item()->Size().x, 400.0f);
    EXPECT_EQ(scene->Item(L"clock")->UpdateCount(), 0);
    EXPECT_EQ(otherItem->GetInt(L"cx", 0), 5);
}

// Only the height changes: 320/640 × 640 keeps cx at 320, 180/360 × 480 makes cy 240, and oriy
// takes the new height.
TEST_F(SourceTickTest, ANewHeightAloneRefitsTheItem) {
    Frame(640, 360);
    TickLater();
    itemElement->SetInt(L"cx", 320);
    itemElement->SetInt(L"cy", 180);
    Frame(640, 480);
    TickLater();
    EXPECT_EQ(itemElement->GetInt(L"cx", 0), 320);
    EXPECT_EQ(itemElement->GetInt(L"cy", 0), 240);
    EXPECT_EQ(itemElement->GetInt(L"oriy", 0), 480);
    EXPECT_EQ(Item()->UpdateCount(), 2);
}

// A zero-size frame moves the source size to 0 and refreshes the item, but leaves cx, cy and orix
// as they were. The later 640×360 frame is then scaled against the kept orix 640.
TEST_F(SourceTickTest, ADropToZeroRefreshesWithoutWritingAndTheReturnRescales) {
    Frame(640, 360);
    TickLater();
    itemElement->SetInt(L"cx", 320);
    itemElement->SetInt(L"cy", 180);
    InfoLines();
    // The size follows the header at once while the old texture is still held.
    Frame(0, 0);
    TickSoon();
    EXPECT_EQ(source->GetSize().x, 0.0f);
    EXPECT_EQ(InfoLines(), (std::vector<std::wstring>{L"Width: 0", L"Height: 0", L"cx: 320", L"cy: 180"}));
    // The second Update comes from the zero-size frame, even though that tick was not a rebuild
    // tick.
    EXPECT_EQ(Item()->UpdateCount(), 2);
    EXPECT_EQ(itemElement->GetInt(L"orix", 0), 640);

    // The texture goes at the next rebuild; a new size brings one back.
    TickLater();
    Frame(640, 360);
    TickLater();
    EXPECT_EQ(source->GetSize().x, 640.0f);
    // orix is still 640 from before the drop, so 320/640 × 640 = 320 and 180/360 × 360 = 180.
    EXPECT_EQ(itemElement->GetInt(L"cx", 0), 320);
    EXPECT_EQ(itemElement->GetInt(L"cy", 0), 180);
}

// Without a current scene, the settings are still written, but neither BeforeItemUpdate nor Update
// is called.
TEST_F(SourceTickTest, NoCurrentSceneSkipsTheRefresh) {
    app.SetCurrentScene(nullptr);
    Frame(640, 360);
    TickLater();
    EXPECT_EQ(itemElement->GetInt(L"cx", 0), 640);
    EXPECT_EQ(scene->BeforeItemUpdateCount(), 0);
    EXPECT_EQ(Item()->UpdateCount(), 0);
}

// BeforeItemUpdate reaches whichever scene is current, and the item lookup there finds no "poll".
// As a result, neither "clock" nor the "poll" item in Scene 1 is updated.
TEST_F(SourceTickTest, NoItemOfThatNameSkipsTheRefresh) {
    // The current scene is another one, without an item called "poll".
    XElement* otherSceneElement = tree.Root()->CreateElement(L"Scene 2");
    otherSceneElement->CreateElement(L"clock");
    hostkit::HostScene* other = app.AddScene(otherSceneElement);
    app.SetCurrentScene(other);
    Frame(640, 360);
    TickLater();
    EXPECT_EQ(itemElement->GetInt(L"cx", 0), 640);
    EXPECT_EQ(other->BeforeItemUpdateCount(), 1);
    EXPECT_EQ(other->Item(L"clock")->UpdateCount(), 0);
    EXPECT_EQ(Item()->UpdateCount(), 0);
}

// After two sizes and a tick with no new frame, the one live block is the source's own storage
// from MakeSource. Destroy must then return it and every texture.
TEST_F(SourceTickTest, TicksAndFramesGiveBackAllTheirScratchMemory) {
    Frame(64, 32);
    TickLater();
    Frame(32, 64);
    TickLater();
    TickLater();
    EXPECT_EQ(allocator.LiveBlocks(), 1u) << "only the source itself";
    Destroy(source);
    source = nullptr;
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.LiveBytes(), 0u);
    EXPECT_EQ(graphics.LiveTextures(), 0u);
}

// With no frame written, the source stays at size 0, writes no "cx", logs nothing and never calls
// the scene.
TEST_F(SourceTickTest, WithoutFramesNothingHappens) {
    TickLater();
    TickLater();
    EXPECT_EQ(source->GetSize().x, 0.0f);
    EXPECT_FALSE(itemElement->HasItem(L"cx"));
    EXPECT_TRUE(InfoLines().empty());
    EXPECT_EQ(scene->BeforeItemUpdateCount(), 0);
}

} // namespace

namespace {

// Records the host calls of a scene-item refresh, in order, around hostkit's own objects.
struct RefreshLog {
    // Call names in the order they reached the host; the scene-item lookup carries the item name.
    std::vector<std::string> calls;
};

// Forwards to the wrapped item and records only Update.
class LoggedItem : public SceneItem {
public:
    LoggedItem(SceneItem* inner, RefreshLog& log) : inner(inner), log(log) {}
    XElement* GetElement() const override { return inner->GetElement(); }
    void Update() override {
        log.calls.push_back("Update");
        inner->Update();
    }
    SceneItem* inner;
    RefreshLog& log;
};

// Each successful lookup replaces the owned item wrapper, so a wrapper lives until the next found
// item or until this scene wrapper goes. A failed lookup returns null without making one.
class LoggedScene : public Scene {
public:
    LoggedScene(Scene* inner, RefreshLog& log) : inner(inner), log(log) {}
    bool BeforeItemUpdate() override {
        log.calls.push_back("BeforeItemUpdate");
        return inner->BeforeItemUpdate();
    }
    SceneItem* GetSceneItem(const wchar_t* name) override {
        log.calls.push_back("GetSceneItem " + hostkit::ToUtf8(name));
        SceneItem* found = inner->GetSceneItem(name);
        if (found == nullptr) {
            return nullptr;
        }
        item = std::make_unique<LoggedItem>(found, log);
        return item.get();
    }
    Scene* inner;
    RefreshLog& log;
    std::unique_ptr<LoggedItem> item;
};

// AddSourceClass passes through unrecorded; GetCurrentScene is recorded and wrapped, with the same
// lifetime rule as the scene's item wrapper.
class LoggedApp : public APIInterface {
public:
    LoggedApp(APIInterface* inner, RefreshLog& log) : inner(inner), log(log) {}
    bool AddSourceClass(const wchar_t* a, const wchar_t* b, CreateImageSourceProc c, ConfigureImageSourceProc d) override {
        return inner->AddSourceClass(a, b, c, d);
    }
    Scene* GetCurrentScene() override {
        log.calls.push_back("GetCurrentScene");
        Scene* current = inner->GetCurrentScene();
        if (current == nullptr) {
            return nullptr;
        }
        scene = std::make_unique<LoggedScene>(current, log);
        return scene.get();
    }
    APIInterface* inner;
    RefreshLog& log;
    std::unique_ptr<LoggedScene> scene;
};

// The expected order shows the current scene fetched twice: once before BeforeItemUpdate, and
// again before the item lookup.
TEST_F(SourceTickTest, TheRefreshCallsTheHostInItsOrder) {
    RefreshLog log;
    LoggedApp logged(API, log);
    API = &logged;
    Frame(640, 360);
    TickLater();
    // Put back before the local wrapper goes out of scope, so no later call reaches it.
    API = &app;
    EXPECT_EQ(log.calls, (std::vector<std::string>{"GetCurrentScene", "BeforeItemUpdate", "GetCurrentScene",
                                                   "GetSceneItem poll", "Update"}));
}

// The fixture's source is destroyed first, so its own release does not reach the logged allocator
// or the journal.
TEST_F(SourceTickTest, DestructionReleasesTheShaderThenTheTextureThenTheStorage) {
    // A source of its own with a shader that records, and an allocator that says when the
    // storage goes back and what was still held then.
    struct LoggedAllocator : Alloc {
        LoggedAllocator(Alloc* inner, GraphicsJournal& journal) : inner(inner), journal(journal) {}
        void* Allocate(unsigned long long size) override { return inner->Allocate(size); }
        void Free(void* block) override {
            journal.events.push_back("free storage, textures alive " + std::to_string(journal.graphics->LiveTextures()) +
                                     ", shaders deleted " + std::to_string(journal.shadersDeleted));
            inner->Free(block);
        }
        Alloc* inner;
        GraphicsJournal& journal;
    };
    Destroy(source);
    source = nullptr;
    // Set before the new source is made, so any shader it creates from here on is a
    // RecordingShader writing to the journal.
    graphics.shaderMode = RecordingGraphics::ShaderMode::Recording;
    LoggedAllocator logged(MainAllocator, graphics.journal);
    MainAllocator = &logged;
    OmbrelImageSource* own = MakeSource(data);
    Frame(64, 48);
    now += 1001;
    os::SetTestTickCount(now);
    own->Tick(0.016f);
    // A live texture is required, so the order of shader against texture release can be observed.
    ASSERT_NE(own->image.texture, nullptr);
    // Clearing here leaves only the events of the destruction itself.
    graphics.journal.events.clear();
    Destroy(own);
    // Restored before the logged allocator leaves scope; the fixture's destructor then puts back
    // the saved global.
    MainAllocator = &allocator;
    EXPECT_EQ(graphics.journal.events,
              (std::vector<std::string>{"delete shader", "textures alive 1", "free storage, textures alive 0, shaders deleted 1"}));
}

} // namespace
