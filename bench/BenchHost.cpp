/*
 * Sets up the host that the plugin benchmarks run in. HostGlobals points API, MainAllocator and GS
 * at its own application, allocator and graphics for its lifetime, fixes the tick clock and
 * answers launches with PretendLaunch; its destructor restores everything. PublishedBlock writes
 * pictures into a named shared block the way the companion does. PollPicture draws the sample poll
 * with the bundled fonts, and AddPollScene builds scenes of poll items in the host application.
 */
#include "bench/BenchHost.h"
#include "companion/FrameChannel.h"

#include "render/BundledFonts.h"
#include "render/FontSet.h"
#include "platform/Platform.h"
#include "render/PollRenderer.h"
#include "companion/SharedBitmapImage.h"
#include "os/Os.h"
#include "os/TestHooks.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace bench {
namespace {

os::LaunchResult PretendLaunch(const char*, const char*) {
    os::LaunchResult result;
    result.result = 42; // above 32: started
    return result;
}

} // namespace

// Only counts the draw; nothing is rasterised, so a frame's cost is the source's own work.
void QueueingGraphics::DrawSprite(Texture*, unsigned int, float, float, float, float) { ++queued; }

// The old globals are saved in the initializer list, before the body overwrites them, so the
// destructor can put them back.
HostGlobals::HostGlobals(GraphicsSystem& graphics) : savedApi(API), savedAllocator(MainAllocator), savedGraphics(GS) {
    API = &app;
    MainAllocator = &allocator;
    GS = &graphics;
    hostkit::SetLogEcho(false);
    hostkit::ClearLog();
    os::SetLaunchHook(PretendLaunch);
    os::SetTestTickCount(kStartTick);
}

// Undoes the constructor's steps: the tick clock and launch hook are cleared before the globals
// are restored.
HostGlobals::~HostGlobals() {
    os::ClearTestTickCount();
    os::SetLaunchHook(nullptr);
    hostkit::ClearLog();
    API = savedApi;
    MainAllocator = savedAllocator;
    GS = savedGraphics;
}

std::wstring UniqueSceneText() {
    // The atomic counter gives concurrent callers distinct numbers, and the process id keeps names
    // apart between processes.
    static std::atomic<int> next{0};
    return L"{BENCH-" + std::to_wstring(os::CurrentProcessId()) + L"-" + std::to_wstring(next++) + L"}";
}

PublishedBlock::PublishedBlock(const std::wstring& sceneText) : name(std::wstring(framechannel::kBlockPrefix) + sceneText) {
    // If opening fails, block is null and view stays null, so Publish returns false.
    block = os::OpenOrCreateBlock(name, kSharedBlockSize).handle;
    view = block ? os::MapBlock(block, kSharedBlockSize) : nullptr;
}

PublishedBlock::~PublishedBlock() {
    os::UnmapBlock(view, kSharedBlockSize);
    os::CloseBlock(block);
    os::RemoveBlock(name);
}

bool PublishedBlock::Publish(const pollcompanion::Image& picture) {
    const std::size_t rowBytes = static_cast<std::size_t>(picture.Width()) * 4;
    // For example, 1280 x 720 needs 1280 * 4 * 720 = 3,686,400 bytes, and that must fit
    // kSharedPixelAreaSize.
    if (view == nullptr || picture.Width() <= 0 || rowBytes * static_cast<std::size_t>(picture.Height()) > kSharedPixelAreaSize) {
        return false;
    }
    auto* pixels = static_cast<unsigned char*>(view) + kSharedHeaderSize;
    // Rows go in bottom first: the block's row 0 gets the picture's last row.
    for (int row = 0; row < picture.Height(); ++row) {
        std::memcpy(pixels + static_cast<std::size_t>(row) * rowBytes, picture.Row(picture.Height() - 1 - row), rowBytes);
    }
    char header[64];
    const int length = std::snprintf(header, sizeof header, "%d|0|%d|%d|0|0", ++sequence, picture.Width(), picture.Height());
    // The header is written after the pixels; the + 1 also copies snprintf's terminating zero.
    std::memcpy(view, header, static_cast<std::size_t>(length) + 1);
    return true;
}

pollcompanion::Poll SamplePoll(int width, int height) {
    pollcompanion::Poll poll;
    poll.title = "Which topic next?";
    poll.options = {{"Rendering", 12}, {"Networking", 7}, {"Audio", 4}, {"Plugins", 9}};
    poll.width = width;
    poll.height = height;
    return poll;
}

bool LoadCompanionFonts(pollcompanion::FontSet& fonts) {
    for (const auto& candidate : pollcompanion::BundledFonts(std::filesystem::current_path() / "fonts")) {
        std::error_code missing;
        std::string error;
        // Fonts that are not present are skipped, and the error from Add is dropped; only Count
        // decides the result.
        if (std::filesystem::is_regular_file(candidate.path, missing)) {
            fonts.Add(candidate, error);
        }
    }
    return fonts.Count() > 0;
}

pollcompanion::Image PollPicture(int width, int height) {
    pollcompanion::FontSet fonts;
    pollcompanion::Image picture;
    if (!LoadCompanionFonts(fonts)) {
        return picture;
    }
    pollcompanion::PollRenderer renderer(fonts);
    renderer.Render(SamplePoll(width, height), picture);
    return picture;
}

XElement* AddPollScene(hostkit::HostApplication& app, XElement* root, const wchar_t* name, int count, bool withData) {
    XElement* scene = root->CreateElement(name);
    // If no source class is registered, the items get an empty class name.
    const std::wstring className = app.SourceClasses().empty() ? L"" : app.SourceClasses().front().className;
    for (int i = 0; i < count; ++i) {
        const std::wstring itemName = L"Poll " + std::to_wstring(i + 1);
        XElement* item = scene->CreateElement(itemName.c_str());
        item->SetString(L"class", className.c_str());
        // Items fill a 4 x 4 grid; for i = 5, x = 1 * 420 = 420 and y = 1 * 240 = 240. From the
        // 17th item on, positions repeat.
        item->SetFloat(L"x", static_cast<float>((i % 4) * 420));
        item->SetFloat(L"y", static_cast<float>((i / 4 % 4) * 240));
        if (withData) {
            item->CreateElement(L"data");
        }
    }
    app.AddScene(scene);
    return scene;
}

} // namespace bench
