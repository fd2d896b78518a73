// What the plugin adds to a host frame: one source's Tick and Render beside the image tick it
// wraps, and whole scenes of 4 and 16 sources beside a scene of one.
#include "apps/ombrel-host/SourceSet.h"
#include "bench/BenchHost.h"
#include "bench/PairedRuns.h"
#include "bench/ResultTable.h"
#include "plugin/Plugin.h"
#include "source/OmbrelImageSource.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using bench::kFrameSeconds;

void SourceIdleFrame(benchmark::State& state) {
    bench::QueueingGraphics graphics;
    bench::HostGlobals host(graphics);
    LoadPlugin();
    hostkit::ConfigTree tree;
    XElement* scene = bench::AddPollScene(host.app, tree.Root(), L"Scene", 1, true);
    XElement* item = scene->GetElementByID(0);
    ImageSource* created = CreateBitmapSource(item->GetElement(L"data"));
    if (created == nullptr) {
        state.SkipWithError("the create callback made no source");
        return;
    }
    std::unique_ptr<ImageSource> source(created);
    auto* overlay = static_cast<OmbrelImageSource*>(created);
    const wchar_t* sceneGuid = scene->GetString(L"sceneGuid");
    bench::PublishedBlock block(sceneGuid != nullptr ? sceneGuid : L"");
    if (!block.Publish(bench::PollPicture(1280, 720))) {
        state.SkipWithError("cannot publish a frame (no font of the companion's default list loads)");
        return;
    }
    const Vect2 pos(item->GetFloat(L"x"), item->GetFloat(L"y"));
    source->Tick(kFrameSeconds); // the first texture, and the item fitted to it
    const Vect2 size = source->GetSize();
    if (overlay->image.texture == nullptr || size.x != 1280 || size.y != 720) {
        state.SkipWithError("the source made no 1280 x 720 texture");
        return;
    }
    const std::size_t texturesBefore = graphics.TexturesCreated();
    const std::size_t drawsBefore = graphics.queued;

    bench::PairedRuns runs(64);
    for (auto _ : state) {
        state.SetIterationTime(runs.Round([&] { overlay->image.Tick(kFrameSeconds); },
                                          [&] {
                                              source->Tick(kFrameSeconds);
                                              source->Render(pos, size);
                                          }));
    }
    if (graphics.TexturesCreated() != texturesBefore ||
        graphics.queued - drawsBefore != static_cast<std::size_t>(runs.Rounds()) * 64) {
        state.SkipWithError("an idle frame rebuilt, or did not draw once");
        return;
    }
    runs.Report(state, "OmbrelImageSource::Tick + Render, idle", "idle image tick", 1.3);
}
BENCHMARK(SourceIdleFrame)->UseManualTime()->Iterations(401)->Unit(benchmark::kMicrosecond);

// One scene of the host, its sources made the way the host makes them on loading it.
struct LoadedScene {
    LoadedScene(hostkit::HostApplication& app, XElement* root, const wchar_t* name, int count)
        : element(bench::AddPollScene(app, root, name, count, false)) {
        sources.StartScene(app, element, [this](const std::string& message) { warnings += message + "\n"; });
        const wchar_t* sceneGuid = element->GetString(L"sceneGuid");
        block = std::make_unique<bench::PublishedBlock>(sceneGuid != nullptr ? sceneGuid : L"");
    }
    XElement* element;
    ombrelhost::SourceSet sources;
    std::unique_ptr<bench::PublishedBlock> block;
    std::string warnings;
};

// count sources on one scene against one source on another, each frame idle. drawn: the CPU
// renderer draws every picture onto a 1920 x 1080 canvas (the whole host frame here); otherwise
// the draws are queued as on a GPU and only the plugin's work is timed.
void SceneFrames(benchmark::State& state, int count, bool drawn) {
    hostkit::CpuGraphicsSystem canvas(1920, 1080);
    bench::QueueingGraphics queue;
    hostkit::CpuGraphicsSystem& graphics = drawn ? canvas : queue;
    canvas.Clear(0xFF000000u); // the host's opaque black canvas
    bench::HostGlobals host(graphics);
    LoadPlugin();
    hostkit::ConfigTree tree;
    LoadedScene one(host.app, tree.Root(), L"One source", 1);
    LoadedScene many(host.app, tree.Root(), L"Many sources", count);
    if (one.sources.Count() != 1 || many.sources.Count() != static_cast<std::size_t>(count)) {
        state.SkipWithError(("sources missing: " + one.warnings + many.warnings).c_str());
        return;
    }
    const pollcompanion::Image picture = bench::PollPicture(640, 360);
    if (!one.block->Publish(picture) || !many.block->Publish(picture)) {
        state.SkipWithError("cannot publish a frame (no font of the companion's default list loads)");
        return;
    }
    one.sources.Frame(kFrameSeconds); // first textures, items fitted
    many.sources.Frame(kFrameSeconds);
    if (graphics.LiveTextures() != static_cast<std::size_t>(count) + 1) {
        state.SkipWithError("not every source made its texture");
        return;
    }
    const std::size_t texturesBefore = graphics.TexturesCreated();

    bench::PairedRuns runs(drawn ? 1 : 16);
    for (auto _ : state) {
        state.SetIterationTime(
            runs.Round([&] { one.sources.Frame(kFrameSeconds); }, [&] { many.sources.Frame(kFrameSeconds); }));
    }
    if (graphics.TexturesCreated() != texturesBefore) {
        state.SkipWithError("an idle frame rebuilt a texture");
        return;
    }
    // What the plugin costs the host's frame (draws queued, as on a GPU) must grow linearly: N sources
    // no dearer than N single ones, with 10 % for the noise of a shared machine. With the CPU renderer
    // drawing too, the figure is reported: one source's texture stays in the core's cache, sixteen
    // do not, which is the stand-in renderer's memory traffic and not the plugin's work.
    const std::string what = std::to_string(count) + " sources on one scene, " +
                             (drawn ? "whole frame with CPU renderer (640 x 360 each)" : "host frame, draws queued");
    runs.Report(state, what, "1 source", drawn ? 0.0 : 1.1 * count);
}

void FourSourcesDrawn(benchmark::State& state) { SceneFrames(state, 4, true); }
void SixteenSourcesDrawn(benchmark::State& state) { SceneFrames(state, 16, true); }
void FourSourcesQueued(benchmark::State& state) { SceneFrames(state, 4, false); }
void SixteenSourcesQueued(benchmark::State& state) { SceneFrames(state, 16, false); }
BENCHMARK(FourSourcesQueued)->UseManualTime()->Iterations(201)->Unit(benchmark::kMicrosecond);
BENCHMARK(SixteenSourcesQueued)->UseManualTime()->Iterations(201)->Unit(benchmark::kMicrosecond);
BENCHMARK(FourSourcesDrawn)->UseManualTime()->Iterations(201)->Unit(benchmark::kMicrosecond);
BENCHMARK(SixteenSourcesDrawn)->UseManualTime()->Iterations(101)->Unit(benchmark::kMicrosecond);

} // namespace
