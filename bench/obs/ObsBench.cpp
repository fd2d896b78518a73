// The OBS Studio module in the real libobs, measured beside its floors (Xvfb, Mesa's llvmpipe):
//   latency  a vote through the control page to the first OBS output frame that shows it, at 30 fps,
//            beside a bare writer that puts a picture straight into the block (same source, same
//            reading, no companion): the floor no companion can beat.
//   cpu      the host's CPU (all its threads: libobs's, Mesa's) showing the poll, idle and at 20
//            votes a second, beside the same picture shown by OBS's own image source.
// One libobs a process, as OBS has: each part runs in a child process of this program.
//   usage: ombrel-obs-bench <staged module folder> [latency|floor|cpu-poll|cpu-image]
#include "ObsTestHost.h"

#include "HttpClient.h"
#include "companion/FrameChannel.h"
#include "companion/FrameReader.h"
#include "os/Os.h"

#include <obs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The picture's size, and the size of the output region that RegionHash compares; the output frame
// itself is ObsTestHost::kWidth wide.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
// The number of samples timed per run; the floor run adds one round that it throws away.
constexpr int kSamples = 60;

// Shared by every function below: one libobs host and its temporary folder per process, set by
// Start and removed by Stop.
ObsTestHost host;
fs::path root;

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Hashes only the top-left kWidth x kHeight pixels, four bytes each, stepping rows by the output's
// full width. A change in the poll's region therefore shows as a new value, while the rest of the
// output is ignored.
std::uint64_t RegionHash(const OutputFrame& frame) {
    std::uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth * 4; ++x) {
            hash ^= frame.bgra[static_cast<std::size_t>(y) * ObsTestHost::kWidth * 4 + static_cast<std::size_t>(x)];
            hash *= 1099511628211ull;
        }
    return hash;
}

// Nearest rank, rounded: with 60 values, p 0.5 picks index 30 and p 0.99 picks index 58, the
// second largest. Callers must pass at least one value, as Report makes sure.
double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[at];
}

bool Start(const std::string& module, const std::string& pollJson) {
    // The folder is named by process id and cleared first, so no file left by an earlier process
    // with that id remains.
    root = fs::temp_directory_path() / ("ombrel-obs-bench-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "ombrel");
    std::ofstream(root / "ombrel" / "poll.json") << pollJson;
    std::string error;
    if (!host.Start(root.string(), module, error)) {
        std::fprintf(stderr, "libobs: %s\n", error.c_str());
        return false;
    }
    return true;
}

void Stop() {
    host.Shutdown();
    fs::remove_all(root);
}

struct Poll {
    obs_source_t* source = nullptr;
    obs_sceneitem_t* item = nullptr;
    std::string identity;
};

Poll AddPoll() {
    Poll poll;
    poll.source = obs_source_create("ombrel_poll", "Poll", nullptr, nullptr);
    poll.item = obs_scene_add(host.Scene(), poll.source);
    obs_data_t* settings = obs_source_get_settings(poll.source);
    // The identity is read back after creation, since no settings were passed in; RemovePoll needs
    // it to name the lock file.
    poll.identity = obs_data_get_string(settings, "poll_id");
    obs_data_release(settings);
    return poll;
}

void RemovePoll(Poll& poll) {
    obs_sceneitem_remove(poll.item);
    obs_source_release(poll.source);
    // Waiting on the destroy queue lets libobs finish tearing the source down before its lock file
    // is deleted.
    obs_wait_for_destroy_queue();
    fs::remove("/tmp/OmbrelPollCompanion" + poll.identity + ".lock");
}

std::string PollJson(std::uint16_t port) {
    return R"({"title": "Which host?", "options": [{"label": "OBS"}, {"label": "Other"}], "width": 640,
               "height": 360, "control": {"port": )" +
           std::to_string(port) + "}}\n";
}

std::string Token() {
    std::string token;
    // Reads the first whitespace-separated word of the token file; the result stays empty while
    // the file cannot be read.
    std::ifstream(root / "ombrel" / "poll.control-token") >> token;
    return token;
}

// Waits for the output's poll region to differ from `before`; the time it was seen.
bool WaitForChange(std::uint64_t before, Clock::time_point& seen, std::uint64_t& after) {
    return host.WaitForFrame(
        [&](const OutputFrame& frame) {
            after = RegionHash(frame);
            // seen is stamped inside the predicate as each frame is examined, so a sample ends
            // when the change is observed in an output frame.
            seen = Clock::now();
            return after != before;
        },
        5s);
}

std::uint64_t CurrentHash() {
    std::uint64_t hash = 0;
    // The predicate accepts the first frame it gets; hash stays 0 if no frame is passed to it.
    host.WaitForFrame([&](const OutputFrame& frame) { hash = RegionHash(frame); return true; }, 2s);
    return hash;
}

void Report(const char* what, const std::vector<double>& ms) {
    if (ms.empty()) {
        std::printf("%s: no samples\n", what);
        return;
    }
    std::printf("%-40s p50 %6.1f ms  p99 %6.1f ms  (%zu samples)\n", what, Percentile(ms, 0.5), Percentile(ms, 0.99),
                ms.size());
}

// Waits (bounded) for the companion's control page to answer with its token, then opens the poll.
std::string OpenPoll(std::uint16_t port) {
    std::string token;
    const auto deadline = Clock::now() + 20s;
    // Retries until the token file has been read and a GET with the token answers 200, or until 20
    // s have passed; between reads it waits for one output frame, at most a second.
    while (Clock::now() < deadline && (token.empty() || HttpCall(port, "GET", "/api/poll", "", token).status != 200)) {
        host.WaitForFrame([](const OutputFrame&) { return true; }, 1s);
        token = Token();
    }
    // The open is sent once the loop ends, however it ended.
    HttpCall(port, "POST", "/api/poll/open", "{}", token);
    return token;
}

int Latency(const std::string& module) {
    const std::uint16_t port = FreePort();
    if (!Start(module, PollJson(port)))
        return 1;
    Poll poll = AddPoll();
    const std::string token = OpenPoll(port);
    // The predicate never accepts a frame, so the wait runs its whole second.
    host.WaitForFrame([](const OutputFrame&) { return false; }, 1s); // let the opened poll settle
    std::vector<double> ms;
    for (int i = 0; i < kSamples; ++i) {
        // The hash is taken before the clock starts, so hashing the current frame is not counted
        // in the latency.
        const std::uint64_t before = CurrentHash();
        const auto voted = Clock::now();
        // Voters v0, v1, ... are new on every round and alternate between options 1 and 2.
        const std::string vote = R"({"voter": "v)" + std::to_string(i) + R"(", "option": )" + std::to_string(1 + i % 2) + "}";
        if (HttpCall(port, "POST", "/api/votes", vote, token).status != 200)
            continue;
        Clock::time_point seen;
        std::uint64_t after = 0;
        // A vote the page refused, or one that shows no change within the wait, leaves no sample,
        // so ms may hold fewer than kSamples values.
        if (WaitForChange(before, seen, after))
            ms.push_back(std::chrono::duration<double, std::milli>(seen - voted).count());
    }
    Report("vote to OBS output frame (companion)", ms);
    RemovePoll(poll);
    Stop();
    return 0;
}

int Floor(const std::string& module) {
    // The same module with a companion that only waits: the bench writes the block itself.
    const fs::path copy = fs::temp_directory_path() / ("ombrel-obs-bench-module-" + std::to_string(getpid()));
    fs::remove_all(copy);
    fs::copy(module, copy, fs::copy_options::recursive);
    // The companion executable is replaced by a script that sleeps ten minutes, so there is still
    // something to start while only this loop writes the block.
    fs::remove(copy / "data" / "Ombrel.exe");
    std::ofstream(copy / "data" / "Ombrel.exe") << "#!/bin/sh\nexec sleep 600\n";
    fs::permissions(copy / "data" / "Ombrel.exe", fs::perms::owner_all);
    if (!Start(copy.string(), PollJson(FreePort())))
        return 1;
    Poll poll = AddPoll();
    // The block's name is the channel prefix followed by the poll's identity, widened byte by byte
    // to wide characters.
    const std::wstring name = std::wstring(framechannel::kBlockPrefix) + std::wstring(poll.identity.begin(), poll.identity.end());
    const os::BlockResult block = os::OpenOrCreateBlock(name, framechannel::kBlockSize);
    void* view = os::MapBlock(block.handle, framechannel::kBlockSize);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::vector<double> ms;
    // Runs kSamples + 1 rounds: the change from round 0 is not recorded, which leaves up to
    // kSamples samples. The loop does not run at all when the block could not be mapped.
    for (int i = 0; i <= kSamples && view != nullptr; ++i) {
        const std::uint64_t before = CurrentHash();
        // Each round's colour depends on i, e.g. 37, 91, 200, 255 for i 1 and 74, 182, 200, 255
        // for i 2, so consecutive pictures differ and the region's hash changes.
        for (std::size_t p = 0; p < pixels.size(); p += 4) {
            pixels[p] = static_cast<unsigned char>(i * 37);
            pixels[p + 1] = static_cast<unsigned char>(i * 91);
            pixels[p + 2] = 200;
            pixels[p + 3] = 255;
        }
        const auto written = Clock::now();
        framechannel::WriteFrame(view, framechannel::PixelView{pixels.data(), kWidth, kHeight, kWidth * 4u}, i + 1);
        Clock::time_point seen;
        std::uint64_t after = 0;
        if (WaitForChange(before, seen, after) && i > 0)
            ms.push_back(std::chrono::duration<double, std::milli>(seen - written).count());
    }
    Report("picture written to OBS output frame (floor)", ms);
    if (view != nullptr)
        os::UnmapBlock(view, framechannel::kBlockSize);
    os::CloseBlock(block.handle);
    RemovePoll(poll);
    Stop();
    fs::remove_all(copy);
    return 0;
}

double CpuSeconds() {
    rusage usage{};
    // User plus system time of all threads of this process, libobs's and Mesa's included.
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The host's share of a core over `seconds` of output frames, voting `votesPerSecond` meanwhile.
double CpuShare(int seconds, int votesPerSecond, std::uint16_t port, const std::string& token) {
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    int voter = 0;
    // The span is counted in output frames rather than wall time: seconds times kFps frames.
    const std::uint64_t frames = static_cast<std::uint64_t>(seconds) * ObsTestHost::kFps;
    const std::uint64_t first = host.FrameNumber();
    while (host.FrameNumber() - first < frames) {
        if (votesPerSecond > 0) {
            const std::string vote = R"({"voter": "c)" + std::to_string(voter) + R"(", "option": )" + std::to_string(1 + voter % 2) + "}";
            HttpCall(port, "POST", "/api/votes", vote, token);
            ++voter;
        }
        // With votes, vote n is paced to 1000 * n / votesPerSecond ms after the start, which is 50
        // ms apart at 20 a second. Without votes, every frame after the first 100 ms passes, so
        // the loop simply counts frames.
        const auto next = t0 + std::chrono::milliseconds(votesPerSecond > 0 ? 1000 * voter / votesPerSecond : 100);
        host.WaitForFrame([&](const OutputFrame&) { return Clock::now() >= next; }, 2s);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // CPU seconds over wall seconds; the share can exceed 1 when several threads are busy at once.
    return (CpuSeconds() - cpu0) / wall;
}

int Cpu(const std::string& module, bool imageSource) {
    const std::uint16_t port = FreePort();
    if (!Start(module, PollJson(port)))
        return 1;
    Poll poll = AddPoll();
    const std::string token = OpenPoll(port);
    if (imageSource) {
        // The same picture, as a PNG shown by OBS's image source; the poll's companion keeps
        // running (so both sides pay for it alike) but its source is out of the scene.
        const HttpResult png = HttpCall(port, "GET", "/api/picture.png", "", token);
        const fs::path file = root / "poll.png";
        std::ofstream(file, std::ios::binary) << png.body;
        obs_module_t* images = nullptr;
        if (obs_open_module(&images, "/usr/lib/x86_64-linux-gnu/obs-plugins/image-source.so",
                            "/usr/share/obs/obs-plugins/image-source") != MODULE_SUCCESS ||
            !obs_init_module(images)) {
            std::fprintf(stderr, "OBS's image source did not load\n");
            return 1;
        }
        // The poll's item is hidden rather than removed, so RemovePoll still finds it and its
        // source keeps running.
        obs_sceneitem_set_visible(poll.item, false);
        obs_data_t* settings = obs_data_create();
        obs_data_set_string(settings, "file", file.string().c_str());
        obs_source_t* image = obs_source_create("image_source", "Picture", settings, nullptr);
        obs_data_release(settings);
        obs_scene_add(host.Scene(), image);
        const double idle = CpuShare(10, 0, port, token);
        std::printf("%-40s %5.1f %% of a core\n", "OBS image source, same picture", idle * 100);
        obs_source_release(image);
    } else {
        const double idle = CpuShare(10, 0, port, token);
        // Idle first, then busy, both on the same opened poll and each over ten seconds of output.
        const double busy = CpuShare(10, 20, port, token);
        std::printf("%-40s %5.1f %% of a core\n", "Ombrel poll source, idle", idle * 100);
        std::printf("%-40s %5.1f %% of a core\n", "Ombrel poll source, 20 votes a second", busy * 100);
    }
    RemovePoll(poll);
    Stop();
    return 0;
}

int RunChild(const char* self, const char* module, const char* part) {
    // Runs one part in a fresh process by executing this program again with the module and part as
    // arguments, because a process holds only one libobs.
    const pid_t child = fork();
    if (child == 0) {
        execl(self, self, module, part, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 127 comes from a failed exec; a child that did not exit normally counts as 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <staged module folder> [latency|floor|cpu-poll|cpu-image]\n", argv[0]);
        return 2;
    }
    const std::string module = argv[1];
    if (argc > 2) {
        const std::string part = argv[2];
        if (part == "latency")
            return Latency(module);
        if (part == "floor")
            return Floor(module);
        if (part == "cpu-poll")
            return Cpu(module, false);
        if (part == "cpu-image")
            return Cpu(module, true);
        // An unknown part name exits with 2, as a missing argument does.
        return 2;
    }
    int failed = 0;
    // Parts run one after another and their exit codes are ORed, so a part returning 1 and another
    // returning 2 give 3.
    for (const char* part : {"floor", "latency", "cpu-image", "cpu-poll"})
        failed |= RunChild(argv[0], argv[1], part);
    return failed;
}
