// ombrel-host with the real plugin, the test standing in for the companion: it publishes a picture
// in the scene's shared block, runs the staged program on a scene file and checks the PNG and the
// saved scene.
#include "HostRunFixture.h"
#include "companion/FrameChannel.h"

#include "hostkit/HostKit.h"
#include "os/Os.h"

#include <gmock/gmock.h>

#include <cstring>

namespace {

using ::testing::HasSubstr;

// The plugin's source class name as UTF-8 bytes; SceneJson writes it into both items, and the
// built-in scene test compares the saved class with it.
const char* const kPollClass = "QueltaOmbrel\xE6\xBA\x90\xE6\x8F\x92\xE4\xBB\xB6";

// The test's picture: every pixel differs from its neighbours to the right and below, so a flip,
// a shift or a scale shows. Colour as 0xRRGGBBAA, row counted from the top.
std::uint32_t PictureAt(int column, int row) {
    // For the sizes used here each channel stays within a byte: at 64x48, red runs 40 to 229,
    // green 30 to 218 and blue 200 down to 90. Pixel (0, 0) is 0x281EC8FF.
    const std::uint32_t r = 40 + 3 * column, g = 30 + 4 * row, b = 200 - column - row;
    return (r << 24) | (g << 16) | (b << 8) | 0xFF;
}

// Publishes one frame in the block "PCV" + scene GUID as the companion does: header
// "seq|0|w|h|0|0", pixels B, G, R, A, bottom row first.
class CompanionStandIn {
public:
    CompanionStandIn(const std::string& sceneGuid, int width, int height)
        : name(std::wstring(framechannel::kBlockPrefix) + hostkit::FromUtf8(sceneGuid)) {
        const os::BlockResult opened = os::OpenOrCreateBlock(name, framechannel::kBlockSize);
        block = opened.handle;
        EXPECT_TRUE(block) << "error " << opened.error;
        view = block ? static_cast<std::uint8_t*>(os::MapBlock(block, framechannel::kBlockSize)) : nullptr;
        EXPECT_NE(view, nullptr);
        // With no view the constructor stops here; the destructor then skips the unmap but still
        // removes the name.
        if (!view) {
            return;
        }
        const std::string header = "1|0|" + std::to_string(width) + "|" + std::to_string(height) + "|0|0";
        // The header area is zeroed first and the text is copied with its terminating zero, so no
        // bytes from an earlier publisher trail the header.
        std::memset(view, 0, framechannel::kHeaderSize);
        std::memcpy(view, header.c_str(), header.size() + 1);
        std::uint8_t* pixel = view + framechannel::kHeaderSize;
        for (int stored = 0; stored < height; ++stored) {
            // Rows are stored bottom first: with height 48, the first stored row is picture row 47
            // and the last is row 0.
            const int row = height - 1 - stored;
            for (int column = 0; column < width; ++column) {
                const std::uint32_t rgba = PictureAt(column, row);
                *pixel++ = static_cast<std::uint8_t>(rgba >> 8);  // B
                *pixel++ = static_cast<std::uint8_t>(rgba >> 16); // G
                *pixel++ = static_cast<std::uint8_t>(rgba >> 24); // R
                *pixel++ = 0xFF;
            }
        }
    }
    ~CompanionStandIn() {
        if (view) {
            os::UnmapBlock(view, framechannel::kBlockSize);
        }
        if (block) {
            os::CloseBlock(block);
        }
        // Removed whatever happened above, so the name is gone after each test.
        os::RemoveBlock(name);
    }

private:
    std::wstring name;
    os::BlockHandle block;
    std::uint8_t* view = nullptr;
};

// An empty sceneGuid leaves the key out, for the plugin to make.
std::string SceneJson(const std::string& sceneGuid, const std::string& itemKeys) {
    // itemKeys is pasted inside Poll's object after its y, so it must begin with a comma. Intro,
    // which is not current, holds a second item of the same class, so tests can check that only
    // the current scene is set up.
    return std::string("{\n  \"current\": \"Main\",\n  \"Intro\": {\n    \"Idle\": {\"class\": \"") + kPollClass +
           "\"}\n  },\n  \"Main\": {\n" + (sceneGuid.empty() ? "" : "    \"sceneGuid\": \"" + sceneGuid + "\",\n") +
           "    \"Poll\": {\"class\": \"" + kPollClass + "\", \"x\": 100, \"y\": 60" + itemKeys + "}\n  }\n}\n";
}

struct SavedPoll {
    std::string sceneGuid, guid;
    // -1 and idleHasData true are what a missing key or a failed load leave, so a value absent
    // from the file fails the tests' checks instead of passing by default.
    int cx = -1, cy = -1, orix = -1, oriy = -1;
    bool idleHasData = true;
};

SavedPoll ReadSaved(const fs::path& path) {
    SavedPoll saved;
    std::string error;
    const auto tree = hostkit::ConfigTree::LoadFile(path.u8string(), error);
    EXPECT_TRUE(tree) << error;
    if (!tree) {
        return saved;
    }
    XElement* main = tree->Root()->GetElement(L"Main");
    XElement* poll = main ? main->GetElement(L"Poll") : nullptr;
    XElement* data = poll ? poll->GetElement(L"data") : nullptr;
    EXPECT_NE(data, nullptr);
    if (!data) {
        return saved;
    }
    // An absent sceneGuid or guid reads as an empty string, which LooksLikeGuidText rejects.
    saved.sceneGuid = hostkit::ToUtf8(main->GetString(L"sceneGuid", L""));
    saved.guid = hostkit::ToUtf8(data->GetString(L"guid", L""));
    saved.cx = poll->GetInt(L"cx", -1);
    saved.cy = poll->GetInt(L"cy", -1);
    saved.orix = poll->GetInt(L"orix", -1);
    saved.oriy = poll->GetInt(L"oriy", -1);
    XElement* idle = tree->Root()->GetElement(L"Intro")->GetElement(L"Idle");
    saved.idleHasData = idle->GetElement(L"data") != nullptr;
    return saved;
}

bool LooksLikeGuidText(const std::string& text) {
    // Accepts only the braced 38-character form, with dashes at 9, 14, 19 and 24 and uppercase hex
    // elsewhere, for example {0A1B2C3D-0000-4000-8000-00000000ABCD}; lowercase hex is refused.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') {
        return false;
    }
    for (std::size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// The picture sits at (left, top), drawn scale times its size, upright; the canvas around it is
// untouched background.
void ExpectPictureAt(const Png& png, int left, int top, int width, int height, int scale) {
    int mismatches = 0;
    // Reporting stops after five mismatches, so a wrong picture gives a short message.
    for (int y = 0; y < height * scale && mismatches < 5; ++y) {
        for (int x = 0; x < width * scale && mismatches < 5; ++x) {
            // Each canvas pixel maps back to a picture pixel by integer division: at scale 2,
            // canvas offsets 0 and 1 both read column 0.
            const std::uint32_t want = PictureAt(x / scale, y / scale);
            const std::uint32_t got = png.At(left + x, top + y);
            if (got != want) {
                ++mismatches;
                ADD_FAILURE() << "at (" << left + x << ", " << top + y << "): got " << std::hex << got << ", want "
                              << want;
            }
        }
    }
    // Opaque black is the background in these runs. Four checks sit one pixel left of, above,
    // right of and below the picture's edges, and the fifth at the canvas corner.
    const std::uint32_t black = 0x000000FF;
    EXPECT_EQ(png.At(left - 1, top), black);
    EXPECT_EQ(png.At(left, top - 1), black);
    EXPECT_EQ(png.At(left + width * scale, top + height * scale - 1), black);
    EXPECT_EQ(png.At(left + width * scale - 1, top + height * scale), black);
    EXPECT_EQ(png.At(0, 0), black);
}

class HostEndToEnd : public HostRunTest {};

TEST_F(HostEndToEnd, DrawsThePublishedPictureUprightAtTheItemAndSavesItsKeys) {
    const std::string sceneGuid = NewGuidText();
    // The companion publishes a 64x48 picture before the run, under the same GUID that SceneJson
    // writes into the file.
    CompanionStandIn companion(sceneGuid, 64, 48);
    const fs::path scene = Write("scene.json", SceneJson(sceneGuid, ""));
    const std::vector<std::string> args = {"--scene", "scene.json", "--frames", "3", "--no-pace",
                                           "--canvas", "320x240",  "--out",    "out.png", "--log", "log.txt"};

    // Three unpaced frames on a 320x240 canvas, writing out.png and log.txt in the scratch folder.
    const ChildResult first = RunHost(args);
    ASSERT_TRUE(first.started) << first.error;
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const Png png = LoadPng(Scratch() / "out.png");
    ASSERT_EQ(png.width, 320);
    ASSERT_EQ(png.height, 240);
    ExpectPictureAt(png, 100, 60, 64, 48, 1);

    const SavedPoll saved = ReadSaved(scene);
    EXPECT_EQ(saved.sceneGuid, sceneGuid);
    EXPECT_TRUE(LooksLikeGuidText(saved.guid)) << saved.guid;
    // The scene gave no cx or cy, so the saved size and orix/oriy must all come from the published
    // 64x48 picture.
    EXPECT_EQ(saved.cx, 64);
    EXPECT_EQ(saved.cy, 48);
    EXPECT_EQ(saved.orix, 64);
    EXPECT_EQ(saved.oriy, 48);
    // Only the current scene's items are set up.
    EXPECT_FALSE(saved.idleHasData);

    // The plugin's lines are echoed and filed; the summary counts what happened.
    EXPECT_THAT(first.err, HasSubstr("Using bitmap image"));
    EXPECT_THAT(ReadFile(Scratch() / "log.txt"), HasSubstr("Width: 64"));
    // One texture at least; another only if the run happened to span the plugin's one-second rebuild.
    EXPECT_THAT(first.out, HasSubstr("3 frames, 1 source, "));
    EXPECT_THAT(first.out, HasSubstr(" picked up"));
    EXPECT_THAT(first.out, ::testing::Not(HasSubstr(" 0 textures")));

    // A second run finds the same identities and sizes and draws the same picture.
    fs::remove(Scratch() / "out.png");
    const ChildResult second = RunHost(args);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const SavedPoll again = ReadSaved(scene);
    EXPECT_EQ(again.sceneGuid, sceneGuid);
    // The guid the first run saved must come back unchanged from the second.
    EXPECT_EQ(again.guid, saved.guid);
    EXPECT_EQ(again.cx, 64);
    EXPECT_EQ(again.cy, 48);
    EXPECT_EQ(again.orix, 64);
    EXPECT_EQ(again.oriy, 48);
    ExpectPictureAt(LoadPng(Scratch() / "out.png"), 100, 60, 64, 48, 1);
}

TEST_F(HostEndToEnd, IdentitiesThePluginMadeAreKeptByTheRunsAfter) {
    // Neither identity is in the file: the first run's plugin makes both.
    const fs::path scene = Write("scene.json", SceneJson("", ""));
    const std::vector<std::string> args = {"--scene", "scene.json", "--frames", "3", "--no-pace", "--canvas", "320x240"};
    const ChildResult first = RunHost(args);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const SavedPoll made = ReadSaved(scene);
    ASSERT_TRUE(LooksLikeGuidText(made.sceneGuid)) << made.sceneGuid;
    ASSERT_TRUE(LooksLikeGuidText(made.guid)) << made.guid;
    EXPECT_NE(made.guid, made.sceneGuid);

    // Only now can the companion publish, in the block named after the scene's new GUID.
    CompanionStandIn companion(made.sceneGuid, 56, 40);
    // Runs 2 and 3 show the identities hold across more than one later run; the default output is
    // removed first so each run checks its own PNG.
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fs::remove(Scratch() / "ombrel-host.png");
        const ChildResult again = RunHost(args);
        ASSERT_EQ(again.exitCode, 0) << again.err;
        const SavedPoll kept = ReadSaved(scene);
        EXPECT_EQ(kept.sceneGuid, made.sceneGuid);
        EXPECT_EQ(kept.guid, made.guid);
        // The saved size follows the 56x40 picture that is now published.
        EXPECT_EQ(kept.cx, 56);
        EXPECT_EQ(kept.cy, 40);
        EXPECT_EQ(kept.orix, 56);
        EXPECT_EQ(kept.oriy, 40);
        ExpectPictureAt(LoadPng(Scratch() / "ombrel-host.png"), 100, 60, 56, 40, 1);
    }
}

TEST_F(HostEndToEnd, AnItemTheUserScaledKeepsItsScaleAndIsDrawnAtIt) {
    const std::string sceneGuid = NewGuidText();
    CompanionStandIn companion(sceneGuid, 40, 30);
    // A fixed item guid, read back after the run to show the plugin keeps one it finds instead of
    // making another.
    const std::string guid = "{0A1B2C3D-0000-4000-8000-00000000ABCD}";
    // The user's 80x60 is twice the 40x30 orix/oriy, which match the published picture, so the
    // picture is checked at scale 2. On the 256x160 canvas it ends at (180, 120), leaving room for
    // the border checks.
    const fs::path scene = Write(
        "scene.json", SceneJson(sceneGuid, ", \"cx\": 80, \"cy\": 60, \"orix\": 40, \"oriy\": 30, \"data\": {\"guid\": \"" +
                                               guid + "\"}"));
    const ChildResult run = RunHost({"--scene", "scene.json", "--frames", "2", "--no-pace", "--canvas", "256x160"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ExpectPictureAt(LoadPng(Scratch() / "ombrel-host.png"), 100, 60, 40, 30, 2);
    const SavedPoll saved = ReadSaved(scene);
    EXPECT_EQ(saved.guid, guid);
    EXPECT_EQ(saved.sceneGuid, sceneGuid);
    EXPECT_EQ(saved.cx, 80);
    EXPECT_EQ(saved.cy, 60);
    EXPECT_EQ(saved.orix, 40);
    EXPECT_EQ(saved.oriy, 30);
}

TEST_F(HostEndToEnd, NoSaveLeavesTheSceneFileAndSaveWritesTheResultElsewhere) {
    const std::string sceneGuid = NewGuidText();
    CompanionStandIn companion(sceneGuid, 16, 8);
    const std::string original = SceneJson(sceneGuid, "");
    const fs::path scene = Write("scene.json", original);

    const ChildResult kept = RunHost({"--scene", "scene.json", "--frames", "1", "--no-pace", "--no-save"});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(ReadFile(scene), original);

    const ChildResult elsewhere =
        RunHost({"--scene", "scene.json", "--frames", "1", "--no-pace", "--save", "result/../copy.json"});
    ASSERT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
    EXPECT_EQ(ReadFile(scene), original);
    const SavedPoll saved = ReadSaved(Scratch() / "copy.json");
    EXPECT_EQ(saved.sceneGuid, sceneGuid);
    EXPECT_TRUE(LooksLikeGuidText(saved.guid)) << saved.guid;
    EXPECT_EQ(saved.cx, 16);
}

TEST_F(HostEndToEnd, BuiltInSceneCanBeSavedWithItsNewIdentities) {
    // With no --scene the host runs its built-in scene, and --save writes that scene out with the
    // identities made during the run.
    const ChildResult run = RunHost({"--frames", "2", "--no-pace", "--save", "default.json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string error;
    const auto tree = hostkit::ConfigTree::LoadFile((Scratch() / "default.json").u8string(), error);
    ASSERT_TRUE(tree) << error;
    XElement* scene = tree->Root()->GetElement(L"Scene");
    ASSERT_NE(scene, nullptr);
    const std::string sceneGuid = hostkit::ToUtf8(scene->GetString(L"sceneGuid", L""));
    // The plugin made the block for the new scene; nothing else removes it on Linux.
    os::RemoveBlock(std::wstring(framechannel::kBlockPrefix) + hostkit::FromUtf8(sceneGuid));
    EXPECT_TRUE(LooksLikeGuidText(sceneGuid)) << sceneGuid;
    EXPECT_EQ(std::wstring(tree->Root()->GetString(L"current", L"")), L"Scene");
    XElement* poll = scene->GetElement(L"Poll");
    ASSERT_NE(poll, nullptr);
    EXPECT_EQ(hostkit::ToUtf8(poll->GetString(L"class", L"")), kPollClass);
    // The built-in item sits at (40, 40), and the PNG has the default 1280x720 canvas.
    EXPECT_EQ(poll->GetInt(L"x", -1), 40);
    EXPECT_EQ(poll->GetInt(L"y", -1), 40);
    ASSERT_NE(poll->GetElement(L"data"), nullptr);
    EXPECT_TRUE(LooksLikeGuidText(hostkit::ToUtf8(poll->GetElement(L"data")->GetString(L"guid", L""))));
    const Png png = LoadPng(Scratch() / "ombrel-host.png");
    EXPECT_EQ(png.width, 1280);
    EXPECT_EQ(png.height, 720);
}

} // namespace
