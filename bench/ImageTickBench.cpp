// SharedBitmapImage::Tick between rebuilds and at a rebuild, each beside the bare OS work that no
// reader of the block can avoid: mapping it, copying what it reads, unmapping it.
#include "bench/BenchHost.h"
#include "os/TestHooks.h"
#include "bench/PairedRuns.h"
#include "bench/ResultTable.h"
#include "companion/SharedBitmapImage.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bench::kFrameSeconds;
using bench::kStartTick;

// How many views of the "PCV" block of that scene this process has mapped right now.
int BlockViews(const std::wstring& sceneText) {
    // Each line of /proc/self/maps that names this /dev/shm path counts as one mapped view.
    const std::string wanted = "/dev/shm/PCV" + hostkit::ToUtf8(sceneText);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int views = 0;
    while (std::getline(maps, line)) {
        views += line.find(wanted) != std::string::npos ? 1 : 0;
    }
    return views;
}

void IdleImageTick(benchmark::State& state) {
    bench::QueueingGraphics graphics;
    bench::HostGlobals host(graphics);
    const std::wstring scene = bench::UniqueSceneText();
    bench::PublishedBlock block(scene);
    if (!block.Publish(bench::PollPicture(1280, 720))) {
        state.SkipWithError("cannot publish a frame (no font of the companion's default list loads)");
        return;
    }
    // The companion's own view stays mapped in this process; the image must add none between ticks.
    const int companionViews = BlockViews(scene);
    // The image is attached and ticked only after the companion's views are counted, so any later
    // excess is the image's.
    SharedBitmapImage image;
    image.SetPath(String(scene.c_str()));
    image.Tick(kFrameSeconds); // attaches and makes the first texture at once
    if (image.texture == nullptr) {
        state.SkipWithError("the image made no texture");
        return;
    }
    // From here on, an idle tick must create no texture at all.
    const std::size_t texturesBefore = graphics.TexturesCreated();

    // Where the floor copies the header on each round.
    char header[kSharedHeaderSize];
    bench::PairedRuns runs(64);
    for (auto _ : state) {
        state.SetIterationTime(runs.Round(
            [&] {
                // The floor maps the block, copies its header and unmaps it, which is the least a
                // reader can do each tick.
                void* view = os::MapBlock(image.mapping, kSharedBlockSize);
                std::memcpy(header, view, kSharedHeaderSize);
                benchmark::DoNotOptimize(header);
                os::UnmapBlock(view, kSharedBlockSize);
            },
            [&] { image.Tick(kFrameSeconds); }));
    }
    // Checked once, after all rounds: if any idle tick made a texture, the timings mixed in
    // rebuilds, so the result is dropped instead of reported.
    if (graphics.TexturesCreated() != texturesBefore) {
        state.SkipWithError("an idle tick rebuilt the texture");
        return;
    }
    runs.Report(state, "idle SharedBitmapImage::Tick", "map, copy 1 KiB, unmap", 1.15);

    // What stays between ticks: the handle, never the 8 MiB view.
    bench::ResultRow mapped;
    mapped.benchmark = "8 MiB block mapped between ticks";
    // The companion's count taken before the image attached is the baseline; any view above it is
    // one the image kept after Tick returned.
    const bool stays = BlockViews(scene) != companionViews;
    mapped.measured = stays ? "mapped" : "not mapped after Tick returns (/proc/self/maps)";
    mapped.target = "not mapped";
    mapped.verdict = stays ? bench::Verdict::Miss : bench::Verdict::Pass;
    bench::Record(mapped);
}
BENCHMARK(IdleImageTick)->UseManualTime()->Iterations(401)->Unit(benchmark::kMicrosecond);

void RebuildImageTick(benchmark::State& state) {
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    // Four bytes a pixel: 1920 × 1080 × 4 = 8,294,400 bytes, the size the floor copies from just
    // past the header.
    constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;
    bench::QueueingGraphics graphics;
    bench::HostGlobals host(graphics);
    const std::wstring scene = bench::UniqueSceneText();
    bench::PublishedBlock block(scene);
    if (!block.Publish(bench::PollPicture(kWidth, kHeight))) {
        state.SkipWithError("cannot publish a frame (no font of the companion's default list loads)");
        return;
    }
    SharedBitmapImage image;
    image.SetPath(String(scene.c_str()));
    std::uint32_t now = kStartTick;
    image.Tick(kFrameSeconds);
    // The size is checked so that the floor copies exactly as many bytes as the image reads.
    if (image.texture == nullptr || image.fullSize.x != kWidth || image.fullSize.y != kHeight) {
        state.SkipWithError("the image made no 1920 x 1080 texture");
        return;
    }
    const std::size_t texturesBefore = graphics.TexturesCreated();

    std::vector<unsigned char> copy(kFrameBytes, 1); // touched: the floor pays no first-touch faults
    bench::PairedRuns runs(1);
    for (auto _ : state) {
        state.SetIterationTime(runs.Round(
            [&] {
                void* view = os::MapBlock(image.mapping, kSharedBlockSize);
                std::memcpy(copy.data(), static_cast<const unsigned char*>(view) + kSharedHeaderSize, kFrameBytes);
                benchmark::DoNotOptimize(copy.data());
                os::UnmapBlock(view, kSharedBlockSize);
            },
            [&] {
                // Each round moves the test tick count forward by kRebuildStep before the tick;
                // the check after the loop confirms every such tick rebuilt.
                now += bench::kRebuildStep;
                os::SetTestTickCount(now);
                image.Tick(kFrameSeconds);
            }));
    }
    // One new texture per round: 61 rounds must have created 61 textures, or the timings are not
    // those of rebuilds.
    if (graphics.TexturesCreated() - texturesBefore != static_cast<std::size_t>(runs.Rounds())) {
        state.SkipWithError("a rebuild tick did not rebuild");
        return;
    }
    runs.Report(state, "rebuild tick, 1920 x 1080 frame", "map, memcpy of the frame, unmap", 1.5);
}
BENCHMARK(RebuildImageTick)->UseManualTime()->Iterations(61)->Unit(benchmark::kMillisecond);

} // namespace
