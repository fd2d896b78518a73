// Memory: the plugin's own heap per source, from the host allocator's counters, and the peak
// resident size of the staged ombrel-host running the demo at 1280 x 720.
#include "bench/BenchHost.h"
#include "os/TestHooks.h"
#include "bench/ResultTable.h"
#include "plugin/Plugin.h"
#include "source/OmbrelImageSource.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kSources = 16;

void PluginHeapPerSource(benchmark::State& state) {
    bench::QueueingGraphics graphics;
    bench::HostGlobals host(graphics);
    LoadPlugin();
    hostkit::ConfigTree tree;
    XElement* scene = bench::AddPollScene(host.app, tree.Root(), L"Scene", kSources, true);
    unsigned long long perSource = 0, liveBlocks = 0;
    bool scratchKept = false;
    for (auto _ : state) {
        const unsigned long long before = host.allocator.LiveBytes();
        const std::size_t blocksBefore = host.allocator.LiveBlocks();
        std::vector<std::unique_ptr<ImageSource>> sources;
        for (int i = 0; i < kSources; ++i) {
            sources.emplace_back(CreateBitmapSource(scene->GetElementByID(static_cast<unsigned>(i))->GetElement(L"data")));
        }
        const unsigned long long created = host.allocator.LiveBytes();
        perSource = (created - before) / kSources;
        liveBlocks = host.allocator.LiveBlocks() - blocksBefore;

        // A frame published, then ticks that rebuild and ticks that do not: scratch memory of a
        // tick goes back within it, so the count stays where creation left it.
        const wchar_t* sceneGuid = scene->GetString(L"sceneGuid");
        bench::PublishedBlock block(sceneGuid != nullptr ? sceneGuid : L"");
        block.Publish(bench::PollPicture(640, 360));
        for (int frame = 0; frame < 3; ++frame) {
            os::SetTestTickCount(bench::kStartTick + static_cast<std::uint32_t>(frame) * bench::kRebuildStep);
            for (auto& source : sources) {
                source->Tick(bench::kFrameSeconds);
                source->Tick(bench::kFrameSeconds);
            }
        }
        scratchKept = host.allocator.LiveBytes() != created;
        sources.clear();
        if (host.allocator.LiveBytes() != before) {
            state.SkipWithError("destroying the sources did not give their memory back");
            return;
        }
    }
    bench::ResultRow row;
    row.benchmark = "plugin heap per source (MainAllocator, " + std::to_string(kSources) + " sources)";
    row.measured = bench::FormatBytes(static_cast<double>(perSource)) + " in " +
                   std::to_string(liveBlocks / kSources) + " block(s), sizeof(OmbrelImageSource) " +
                   std::to_string(sizeof(OmbrelImageSource)) + " B";
    row.target = "report; ticks keep none";
    row.verdict = scratchKept ? bench::Verdict::Miss : bench::Verdict::Report;
    bench::Record(row);
}
BENCHMARK(PluginHeapPerSource)->Iterations(1);

// Whether /proc/<pid>/maps shows a "PCV" block mapped.
bool HasBlockMapped(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/dev/shm/PCV") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// VmHWM of /proc/<pid>/status in KiB; -1 when it cannot be read (the process has gone).
long PeakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Starts the program with its standard output thrown away; 0 on failure.
pid_t Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The staged host on its built-in demo scene at 1280 x 720, 90 frames at 30 fps (its companion
// publishes within the first of those three seconds). While it runs, its maps are looked at for
// the block and its VmHWM is read. The rusage of a child spawned from this process would count
// this process's own size (a spawned child shares its memory until it execs), so where GNU time
// is installed a second run under it gives the peak from a parent of its own.
void HostPeakResident(benchmark::State& state) {
    const fs::path program = fs::path(OMBREL_STAGE_DIR) / "ombrel-host";
    bench::ResultRow row;
    row.benchmark = "ombrel-host demo at 1280 x 720, 90 frames, peak resident";
    row.target = "report";
    // A sample may land inside a tick, where the block is mapped for a moment (a rebuild tick lasts
    // a millisecond or so); a block left mapped between ticks would show in nearly every sample.
    bench::ResultRow mapped;
    mapped.benchmark = "8 MiB block mapped in ombrel-host, sampled while it runs";
    mapped.target = "only inside ticks (< 5 % of samples)";
    if (!fs::exists(program)) {
        row.measured = mapped.measured = "not staged: " + program.string();
        bench::Record(row);
        bench::Record(mapped);
        for (auto _ : state) {
        }
        return;
    }
    const std::string stem = (fs::temp_directory_path() / ("ombrel-bench-" + std::to_string(getpid()))).string();
    const std::vector<std::string> hostArgs = {program.string(), "--no-save", "--quiet", "--canvas", "1280x720",
                                               "--frames", "90", "--fps", "30", "--out", stem + ".png"};
    long sampledKiB = -1, timedKiB = -1;
    int samples = 0, samplesMapped = 0, exitStatus = -1;
    for (auto _ : state) {
        const pid_t pid = Spawn(hostArgs);
        if (pid == 0) {
            state.SkipWithError("cannot start ombrel-host");
            return;
        }
        // Every 7 ms, out of step with its 33 ms frames.
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) != pid) {
            ++samples;
            samplesMapped += HasBlockMapped(pid) ? 1 : 0;
            sampledKiB = std::max(sampledKiB, PeakResidentKiB(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
        exitStatus = ExitStatus(status);

        if (exitStatus == 0 && fs::exists("/usr/bin/time")) {
            std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", stem + ".time"};
            timed.insert(timed.end(), hostArgs.begin(), hostArgs.end());
            const pid_t timer = Spawn(timed);
            if (timer != 0 && waitpid(timer, &status, 0) == timer && ExitStatus(status) == 0) {
                std::ifstream(stem + ".time") >> timedKiB;
            }
        }
        std::error_code ignored;
        fs::remove(stem + ".png", ignored);
        fs::remove(stem + ".time", ignored);
    }
    char text[160];
    if (timedKiB > 0) {
        std::snprintf(text, sizeof text, "%.1f MiB (GNU time; VmHWM read while running: %.1f MiB)",
                      static_cast<double>(timedKiB) / 1024.0, static_cast<double>(sampledKiB) / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB (VmHWM read while running, exit status %d)",
                      static_cast<double>(sampledKiB) / 1024.0, exitStatus);
    }
    row.measured = text;
    row.verdict = exitStatus == 0 ? bench::Verdict::Report : bench::Verdict::Miss;
    std::snprintf(text, sizeof text, "mapped in %d of %d samples", samplesMapped, samples);
    mapped.measured = text;
    mapped.verdict = samples > 0 && samplesMapped * 20 < samples ? bench::Verdict::Pass : bench::Verdict::Miss;
    bench::Record(row);
    bench::Record(mapped);
}
BENCHMARK(HostPeakResident)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
