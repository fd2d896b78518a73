#pragma once
// The host around the code under measure: hostkit's application, allocator and a graphics system
// as the globals the plugin reads, scenes of the plugin's items, and the sample companion's
// pictures published into the shared block.
#include "render/FontSet.h"
#include "render/Image.h"
#include "poll/Poll.h"
#include "hostkit/HostKit.h"
#include "os/Os.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// Where the tick clock starts in every benchmark; ticks are driven, never waited for.
constexpr std::uint32_t kStartTick = 1000000;
// A rebuild falls due once more than 1000 ms have passed.
constexpr std::uint32_t kRebuildStep = 1001;
// The host's frame time handed to Tick.
constexpr float kFrameSeconds = 1.0f / 30.0f;

// A graphics system as a GPU host has it: a draw is queued for the GPU, not rasterised on the
// host thread, so what a frame costs here is the source's own work. Textures and shaders are
// the CPU renderer's, real copies of the pixels.
class QueueingGraphics : public hostkit::CpuGraphicsSystem {
public:
    QueueingGraphics() : CpuGraphicsSystem(1, 1) {}
    void DrawSprite(Texture* texture, unsigned int color, float x1, float y1, float x2, float y2) override;
    std::size_t queued = 0;
};

// Sets API, MainAllocator and GS for its lifetime (restoring them after), quiets the log echo,
// and keeps companions from being started: launches are answered as if the shell had started one.
class HostGlobals {
public:
    explicit HostGlobals(GraphicsSystem& graphics);
    ~HostGlobals();
    HostGlobals(const HostGlobals&) = delete;
    HostGlobals& operator=(const HostGlobals&) = delete;

    hostkit::HostApplication app;
    hostkit::CountingAllocator allocator;

private:
    APIInterface* savedApi;
    Alloc* savedAllocator;
    GraphicsSystem* savedGraphics;
};

// A scene text no other process uses: "{BENCH-<pid>-<n>}".
std::wstring UniqueSceneText();

// The companion's side of one block "PCV" + scene text, kept mapped as a companion keeps it; the
// name is removed at the end.
class PublishedBlock {
public:
    explicit PublishedBlock(const std::wstring& sceneText);
    ~PublishedBlock();
    PublishedBlock(const PublishedBlock&) = delete;
    PublishedBlock& operator=(const PublishedBlock&) = delete;

    // As the companion publishes: the pixels bottom row first, then the header
    // "sequence|0|width|height|0|0" with a new sequence number. False if it does not fit.
    bool Publish(const pollcompanion::Image& picture);

private:
    std::wstring name;
    os::BlockHandle block;
    void* view = nullptr;
    int sequence = 0;
};

// The poll of the sample companion's poll.json, at another size, no simulated votes.
pollcompanion::Poll SamplePoll(int width, int height);
// The fonts the companion draws with when a poll names none: those of its default list that
// are there (the system's, then the copy beside the programs of the build). False if none loads.
bool LoadCompanionFonts(pollcompanion::FontSet& fonts);
// The sample poll drawn by the companion's renderer: what a source shows. Empty if no font loads.
pollcompanion::Image PollPicture(int width, int height);

// Adds a scene element with count items named "Poll 1", "Poll 2", ... of the plugin's class
// (registered by LoadPlugin), each laid out at its own place on a 1920 x 1080 canvas so that a
// 640 x 360 picture lies wholly inside it. withData: give each item its settings element now
// (as a loaded collection has it); otherwise the configure callback makes it.
XElement* AddPollScene(hostkit::HostApplication& app, XElement* root, const wchar_t* name, int count, bool withData);

} // namespace bench
