// The sample companion: what one redraw of a 1280 x 720 poll costs, and what it spends while the
// poll stays the same (no redraw, and well under 1 % of a core), in process and as the real program.
#include "app/Companion.h"
#include "os/TestHooks.h"
#include "companion/FrameChannel.h"
#include "render/BundledFonts.h"
#include "render/FontSet.h"
#include "app/InstanceName.h"
#include "platform/Platform.h"
#include "render/PollRenderer.h"
#include "bench/BenchHost.h"
#include "bench/LiveRig.h"
#include "bench/PairedRuns.h"
#include "bench/ResultTable.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kRedrawTargetMs = 10.0;
constexpr double kIdleTargetShare = 0.01; // of one core
constexpr std::uint32_t kStepMs = 100;    // the companion's pace between steps

// Labels in six scripts with emoji: every bundled font is used, Arabic and Hebrew rows run right
// to left.
pollcompanion::Poll MixedScriptPoll(int width, int height) {
    pollcompanion::Poll poll;
    poll.title = "What do we play next? \xf0\x9f\x8e\xae \xe6\xac\xa1\xe3\x81\xaf\xef\xbc\x9f";
    poll.options = {{"\xf0\x9f\x8d\x95 Pizza Tower", 12},
                    {"\xe3\x82\xbc\xe3\x83\xab\xe3\x83\x80\xe3\x81\xae\xe4\xbc\x9d\xe8\xaa\xac", 7},
                    {"\xd9\x85\xd8\xa7\xd9\x8a\xd9\x86 \xd9\x83\xd8\xb1\xd8\xa7\xd9\x81\xd8\xaa 2", 4},
                    {"\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7\xe0\xa4\xbf\xe0\xa4\xa4\xe0\xa4\xbf\xe0\xa4\x9c "
                     "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",
                     9},
                    {"\xe0\xb8\x97\xe0\xb8\xb5\xe0\xb9\x88\xe0\xb8\x99\xe0\xb8\xb5\xe0\xb9\x88 \xf0\x9f\x87\xb9\xf0\x9f\x87\xad", 3},
                    {"\xd7\xa9\xd7\x90\xd7\x9c\xd7\x94 12 \xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", 5}};
    poll.width = width;
    poll.height = height;
    return poll;
}

// The median time of a redraw after a vote, in ns; negative when the fonts do not load.
double MedianRedrawNs(benchmark::State& state, pollcompanion::Poll poll) {
    pollcompanion::FontSet fonts;
    if (!bench::LoadCompanionFonts(fonts)) {
        state.SkipWithError("no font of the companion's default list loads");
        return -1;
    }
    pollcompanion::PollRenderer renderer(fonts);
    pollcompanion::Image picture;
    renderer.Render(poll, picture);
    std::vector<double> ns;
    for (auto _ : state) {
        ++poll.options[0].votes; // a redraw follows a change
        const auto start = Clock::now();
        renderer.Render(poll, picture);
        const auto end = Clock::now();
        benchmark::DoNotOptimize(picture.Pixels().data());
        const double took = std::chrono::duration<double, std::nano>(end - start).count();
        ns.push_back(took);
        state.SetIterationTime(took * 1e-9);
    }
    return bench::Median(ns);
}

double latinRedrawNs = -1; // measured by CompanionRedraw, the mixed scripts' floor

void CompanionRedraw(benchmark::State& state) {
    const double median = MedianRedrawNs(state, bench::SamplePoll(1280, 720));
    if (median < 0) {
        return;
    }
    latinRedrawNs = median;
    state.counters["median_ns"] = median;
    bench::ResultRow row;
    row.benchmark = "companion redraw of a 1280 x 720 poll";
    row.measured = bench::FormatNs(median);
    row.target = "<= 10 ms";
    row.verdict = median <= kRedrawTargetMs * 1e6 ? bench::Verdict::Pass : bench::Verdict::Miss;
    bench::Record(row);
}
BENCHMARK(CompanionRedraw)->UseManualTime()->Iterations(41)->Unit(benchmark::kMillisecond);

// A vote moving from one option to another in an open poll, default look: the picture redrawn
// in the parts it changed (what the companion does), beside the same picture drawn whole.
void CompanionRedrawAfterVote(benchmark::State& state) {
    pollcompanion::FontSet fonts;
    if (!bench::LoadCompanionFonts(fonts)) {
        state.SkipWithError("no font of the companion's default list loads");
        return;
    }
    pollcompanion::Poll poll = bench::SamplePoll(1280, 720);
    pollcompanion::LiveStatus status;
    status.live = true;
    status.state = pollcompanion::PollState::Open;
    status.secondsLeft = 300;
    status.hint = "type 1-" + std::to_string(poll.options.size());
    pollcompanion::PollRenderer inParts(fonts);
    pollcompanion::PollRenderer whole(fonts);
    pollcompanion::Image picture;
    pollcompanion::Image wholePicture;
    inParts.RenderChanges(poll, status, picture);
    whole.Render(poll, status, wholePicture);
    std::vector<double> partsNs;
    std::vector<double> wholeNs;
    std::size_t k = 0;
    for (auto _ : state) {
        const std::size_t from = k % poll.options.size();
        const std::size_t to = (k + 1 + k / poll.options.size() % 2) % poll.options.size();
        ++k;
        if (poll.options[from].votes > 0) {
            --poll.options[from].votes;
        }
        ++poll.options[to].votes;
        auto start = Clock::now();
        inParts.RenderChanges(poll, status, picture);
        auto end = Clock::now();
        benchmark::DoNotOptimize(picture.Pixels().data());
        const double took = std::chrono::duration<double, std::nano>(end - start).count();
        partsNs.push_back(took);
        state.SetIterationTime(took * 1e-9);
        start = Clock::now();
        whole.Render(poll, status, wholePicture);
        end = Clock::now();
        benchmark::DoNotOptimize(wholePicture.Pixels().data());
        wholeNs.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    const double parts = bench::Median(partsNs);
    const double all = bench::Median(wholeNs);
    state.counters["median_ns"] = parts;
    bench::ResultRow row;
    row.benchmark = "companion redraw after a vote, 1280 x 720, default look (only what changed)";
    row.measured = bench::FormatNs(parts);
    row.floor = bench::FormatNs(all) + " (the whole picture)";
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2fx", all > 0 ? parts / all : 0.0);
    row.ratio = ratio;
    row.target = "<= 0.5x the whole redraw";
    row.verdict = all > 0 && parts <= 0.5 * all ? bench::Verdict::Pass : bench::Verdict::Miss;
    bench::Record(row);
}
BENCHMARK(CompanionRedrawAfterVote)->UseManualTime()->Iterations(201)->Unit(benchmark::kMillisecond);

// The look the overlay had before it had looks: transparent, white text with a shadow, square
// bars. The looks' redraws are measured against it.
double plainRedrawNs = -1;

void CompanionRedrawPlainLook(benchmark::State& state) {
    pollcompanion::Poll poll = bench::SamplePoll(1280, 720);
    poll.style.preset = pollcompanion::StylePreset::Minimal;
    poll.style.textOutline = 0;
    poll.style.cornerRadius = 0;
    poll.style.colors.track = 0x50FFFFFFu;
    const double median = MedianRedrawNs(state, poll);
    if (median < 0) {
        return;
    }
    plainRedrawNs = median;
    state.counters["median_ns"] = median;
}
BENCHMARK(CompanionRedrawPlainLook)->UseManualTime()->Iterations(41)->Unit(benchmark::kMillisecond);

// Each layout in the default look (a dark card: rounded panel and bars, anti-aliased).
void CompanionRedrawLayouts(benchmark::State& state) {
    const auto layout = pollcompanion::kLayouts[state.range(0)];
    pollcompanion::Poll poll = bench::SamplePoll(1280, 720);
    poll.style.layout = layout;
    const double median = MedianRedrawNs(state, poll);
    if (median < 0) {
        return;
    }
    state.counters["median_ns"] = median;
    bench::ResultRow row;
    row.benchmark = std::string("companion redraw, 1280 x 720, default look, layout ") + pollcompanion::LayoutName(layout);
    row.measured = bench::FormatNs(median);
    row.floor = plainRedrawNs > 0 ? bench::FormatNs(plainRedrawNs) + " (the look before looks)" : "";
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2fx", plainRedrawNs > 0 ? median / plainRedrawNs : 0.0);
    row.ratio = plainRedrawNs > 0 ? ratio : "";
    row.target = "<= 1.5x the redraw before looks";
    row.verdict = plainRedrawNs > 0 && median <= 1.5 * plainRedrawNs ? bench::Verdict::Pass : bench::Verdict::Miss;
    bench::Record(row);
}
BENCHMARK(CompanionRedrawLayouts)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(41)->Unit(benchmark::kMillisecond);

// The same redraw with six scripts and emoji: shaped lines are cached, so a vote reshapes only
// the texts it changed (a count), and colour emoji are scaled once.
void CompanionRedrawMixedScripts(benchmark::State& state) {
    const double median = MedianRedrawNs(state, MixedScriptPoll(1280, 720));
    if (median < 0) {
        return;
    }
    state.counters["median_ns"] = median;
    bench::ResultRow row;
    row.benchmark = "companion redraw, 1280 x 720, six scripts and emoji";
    row.measured = bench::FormatNs(median);
    row.floor = latinRedrawNs > 0 ? bench::FormatNs(latinRedrawNs) + " (Latin only)" : "";
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2fx", latinRedrawNs > 0 ? median / latinRedrawNs : 0.0);
    row.ratio = latinRedrawNs > 0 ? ratio : "";
    row.target = "<= 1.5x the Latin-only redraw";
    row.verdict = latinRedrawNs > 0 && median <= 1.5 * latinRedrawNs ? bench::Verdict::Pass : bench::Verdict::Miss;
    bench::Record(row);
}
BENCHMARK(CompanionRedrawMixedScripts)->UseManualTime()->Iterations(41)->Unit(benchmark::kMillisecond);

// A folder laid out like the host's current directory, holding the scene's own poll file, which
// simulates no votes: the poll stays the same.
class PollFolder {
public:
    explicit PollFolder(const std::string& sceneText, const std::string& pollJson = kLatinPoll) {
        path = fs::temp_directory_path() / ("ombrel-bench-" + std::to_string(getpid()) + "-" + sceneText);
        const fs::path polls = path / "plugins" / "QueltaOmbrel" / "polls";
        fs::create_directories(polls);
        std::ofstream(polls / (sceneText + ".json")) << pollJson;
    }
    static constexpr const char* kLatinPoll =
        R"({"title": "Which topic next?", "options": [{"label": "Rendering", "votes": 12},)"
        R"( {"label": "Networking", "votes": 7}, {"label": "Audio", "votes": 4},)"
        R"( {"label": "Plugins", "votes": 9}], "width": 1280, "height": 720, "background": "transparent"})";
    ~PollFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Removes a block's name once whoever held the block has let go of it (declared before them).
struct BlockNameRemover {
    std::wstring name;
    ~BlockNameRemover() { os::RemoveBlock(name); }
};

std::string SceneTextUtf8() { return hostkit::ToUtf8(bench::UniqueSceneText()); }

void CompanionIdleSteps(benchmark::State& state) {
    const std::string sceneText = SceneTextUtf8();
    PollFolder folder(sceneText);
    std::ostringstream out, err;
    pollcompanion::Reporter reporter(out, err, fs::path(), sceneText);
    const BlockNameRemover remover{std::wstring(framechannel::kBlockPrefix) + hostkit::FromUtf8(sceneText)};
    pollcompanion::FramePublisher publisher(remover.name);
    pollcompanion::platform::HostWatch host(static_cast<std::uint32_t>(getpid()));
    pollcompanion::CompanionSettings settings;
    settings.sceneText = sceneText;
    settings.pollRoots = {folder.path};
    settings.defaultFonts = pollcompanion::BundledFonts(fs::current_path() / "fonts");
    settings.hostAlive = [&host] { return host.Alive(); };

    std::uint32_t now = bench::kStartTick;
    os::SetTestTickCount(now);
    pollcompanion::Companion companion(std::move(settings), publisher, reporter);
    companion.Step(); // reads the poll, draws and publishes it
    const std::int32_t published = companion.LastSequence();
    if (published <= 0 || companion.Picture().Width() != 1280) {
        os::ClearTestTickCount();
        state.SkipWithError(("the companion published nothing: " + err.str()).c_str());
        return;
    }

    // Each iteration is one second of the companion's life: ten steps 100 ms apart.
    std::vector<double> secondNs;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int step = 0; step < 10; ++step) {
            now += kStepMs;
            os::SetTestTickCount(now);
            companion.Step();
        }
        const double took = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        secondNs.push_back(took);
        state.SetIterationTime(took * 1e-9);
    }
    const bool redrew = companion.LastSequence() != published;
    os::ClearTestTickCount();

    const double share = bench::Median(secondNs) / 1e9;
    state.counters["core_share"] = share;
    bench::ResultRow row;
    row.benchmark = "companion, poll unchanged (in process, 10 steps a second)";
    char text[96];
    std::snprintf(text, sizeof text, "%.4f %% of a core, %s", share * 100.0, redrew ? "redrew" : "no redraw");
    row.measured = text;
    row.target = "no redraw, < 1 %";
    row.verdict = !redrew && share < kIdleTargetShare ? bench::Verdict::Pass : bench::Verdict::Miss;
    bench::Record(row);
}
BENCHMARK(CompanionIdleSteps)->UseManualTime()->Iterations(101)->Unit(benchmark::kMicrosecond);

// Starts the companion program for this process as its host, in folder (the host's current
// directory, where the poll file lies), its output thrown away; 0 when it could not start.
pid_t SpawnCompanion(const fs::path& program, const std::string& sceneText, const fs::path& folder) {
    const std::string hostPid = std::to_string(getpid());
    const std::string programText = program.string();
    std::vector<char*> argv = {const_cast<char*>(programText.c_str()), const_cast<char*>("4"),
                               const_cast<char*>(hostPid.c_str()), const_cast<char*>(sceneText.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, programText.c_str(), &actions, nullptr, argv.data(), environ);
    fs::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// The staged companion program itself, run for this process as its host, with a poll that stays
// the same: its CPU time over a few seconds once it has drawn the first picture.
void CompanionProcessIdle(benchmark::State& state) {
    const fs::path program = fs::path(OMBREL_STAGE_DIR) / "plugins" / "QueltaOmbrel" / "Ombrel.exe";
    bench::ResultRow row;
    row.benchmark = "companion program, poll unchanged (CPU over 4 s)";
    row.target = "< 1 %";
    if (!fs::exists(program)) {
        row.measured = "not staged: " + program.string();
        row.verdict = bench::Verdict::Report;
        bench::Record(row);
        for (auto _ : state) {
        }
        return;
    }
    const std::string sceneText = SceneTextUtf8();
    PollFolder folder(sceneText);
    double share = -1.0;
    for (auto _ : state) {
        const pid_t pid = SpawnCompanion(program, sceneText, folder.path);
        if (pid == 0) {
            state.SkipWithError("cannot start the companion program");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1)); // started, fonts read, first picture drawn
        const double before = bench::ProcessCpuSeconds(pid);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(4));
        const double after = bench::ProcessCpuSeconds(pid);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        if (before < 0 || after < 0) {
            state.SkipWithError("cannot read the companion's CPU time");
            return;
        }
        share = (after - before) / wall;
        state.SetIterationTime(wall);
    }
    // What the companion leaves when it is stopped rather than outlived: its block and lock file.
    os::RemoveBlock(std::wstring(framechannel::kBlockPrefix) + hostkit::FromUtf8(sceneText));
    std::error_code ignored;
    fs::remove("/tmp/" + pollcompanion::InstanceName(sceneText) + ".lock", ignored);
    char text[96];
    std::snprintf(text, sizeof text, "%.2f %% of a core", share * 100.0);
    row.measured = text;
    row.verdict = share >= 0.0 && share < kIdleTargetShare ? bench::Verdict::Pass : bench::Verdict::Miss;
    bench::Record(row);
}
BENCHMARK(CompanionProcessIdle)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// VmRSS and VmHWM of /proc/<pid>/status in KiB; -1 when they cannot be read.
std::pair<long, long> ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long now = -1;
    long peak = -1;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            now = std::stol(line.substr(6));
        } else if (line.rfind("VmHWM:", 0) == 0) {
            peak = std::stol(line.substr(6));
        }
    }
    return {now, peak};
}

// The staged companion program drawing a 1280 x 720 poll in six scripts with emoji, so every
// bundled font is open and used: its resident memory once it has drawn (fonts are mapped, and
// only the pages read count).
void CompanionProcessMemory(benchmark::State& state) {
    const fs::path program = fs::path(OMBREL_STAGE_DIR) / "plugins" / "QueltaOmbrel" / "Ombrel.exe";
    bench::ResultRow row;
    row.benchmark = "companion program resident, every bundled font in use";
    row.target = "<= 30 MiB";
    if (!fs::exists(program)) {
        row.measured = "not staged: " + program.string();
        bench::Record(row);
        for (auto _ : state) {
        }
        return;
    }
    nlohmann::json poll;
    const pollcompanion::Poll mixed = MixedScriptPoll(1280, 720);
    poll["title"] = mixed.title;
    for (const auto& option : mixed.options) {
        poll["options"].push_back({{"label", option.label}, {"votes", option.votes}});
    }
    poll["width"] = 1280;
    poll["height"] = 720;
    poll["control"] = {{"port", 0}};
    const std::string sceneText = SceneTextUtf8() + "-fonts";
    PollFolder folder(sceneText, poll.dump());
    std::pair<long, long> resident{-1, -1};
    for (auto _ : state) {
        const pid_t pid = SpawnCompanion(program, sceneText, folder.path);
        if (pid == 0) {
            state.SkipWithError("cannot start the companion program");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2)); // started, fonts read, pictures drawn
        resident = ResidentKiB(pid);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        state.SetIterationTime(2.0);
    }
    os::RemoveBlock(std::wstring(framechannel::kBlockPrefix) + hostkit::FromUtf8(sceneText));
    std::error_code ignored;
    fs::remove("/tmp/" + pollcompanion::InstanceName(sceneText) + ".lock", ignored);
    char text[96];
    std::snprintf(text, sizeof text, "%.1f MiB (peak %.1f MiB)", resident.first / 1024.0, resident.second / 1024.0);
    row.measured = text;
    row.verdict = resident.second > 0 && resident.second <= 30 * 1024 ? bench::Verdict::Pass : bench::Verdict::Miss;
    bench::Record(row);
}
BENCHMARK(CompanionProcessMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
