#pragma once
// What the live poll's system benchmarks run against: the real companion program on a scratch
// poll, a real IRC server (Debian's ngircd) on 127.0.0.1, viewers connected to it, and what a
// process tree costs in CPU and memory, read from /proc. Everything started here stops with its
// object.
#include "IrcViewer.h"
#include "NgircdServer.h"
#include "PollTestSupport.h"
#include "TestProcess.h"

#include "nlohmann/json.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace bench {

using SteadyClock = std::chrono::steady_clock;

// Waits until ready() or the limit; a failure bound, never a pace.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit);

// Debian's ngircd on 127.0.0.1, as the tests run it.
using IrcServer = NgircdServer;

// Viewers of one channel (the tests' IrcViewer), on one Asio thread: each connects, registers,
// joins, and from then on sends what it is given while it reads what the server relays.
class IrcAudience {
public:
    IrcAudience(std::uint16_t port, std::string channel);
    ~IrcAudience();
    IrcAudience(const IrcAudience&) = delete;
    IrcAudience& operator=(const IrcAudience&) = delete;

    // Connects count viewers named prefix0, prefix1, ...; true once every one has joined.
    bool Join(int count, const std::string& prefix, std::chrono::milliseconds limit);
    // Viewer i sends these lines (each without its line end) at once.
    void Say(int viewer, const std::vector<std::string>& texts);
    int Joined() const { return joined_.load(); }
    // From now on viewer i counts the channel's lines relayed to it.
    void CountRelayed(int viewer);
    long Relayed() const { return relayed_.load(); }
    SteadyClock::time_point LastRelayed() const { return SteadyClock::time_point(SteadyClock::duration(lastRelayed_.load())); }

private:
    boost::asio::io_context loop_;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::string channel_;
    std::uint16_t port_;
    std::vector<std::shared_ptr<IrcViewer>> viewers_;
    std::atomic<int> joined_{0};
    std::atomic<long> relayed_{0};
    std::atomic<SteadyClock::rep> lastRelayed_{0};
    std::thread thread_;
};

// The companion program ("PollCompanion" beside the benchmark) on a poll file of its own, with
// the control server on a free port; this process stands for its host. Started: the control page
// answers and the token is read.
class CompanionRig {
public:
    // scene: the scene text it draws for; empty gives one of its own.
    explicit CompanionRig(const std::string& scene = "");
    ~CompanionRig();
    CompanionRig(const CompanionRig&) = delete;
    CompanionRig& operator=(const CompanionRig&) = delete;

    // pollExtra: more keys of the poll file, each starting with ", ".
    bool Start(int width, int height, const std::string& pollExtra, std::string& error);
    std::uint16_t ControlPort() const { return controlPort_; }
    // A web origin whose page may read the poll (control.allowOrigins), set before Start.
    void AllowOrigin(std::string origin) { allowOrigin_ = std::move(origin); }
    const std::string& Token() const { return token_; }
    const std::string& Scene() const { return scene_; }
    pid_t Pid() const { return static_cast<pid_t>(process_ ? process_->Id() : 0); }
    const std::filesystem::path& Folder() const { return tree_.Root(); }
    nlohmann::json Poll() const;
    // Reads the program's output up to a line holding text; false when it ended first, or when the
    // line did not come within the limit (the program is then ended).
    bool WaitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60),
                       std::string* seen = nullptr);

private:
    ScratchTree tree_;
    std::string scene_;
    BlockCleanup cleanup_;
    std::uint16_t controlPort_;
    std::string allowOrigin_;
    std::string token_;
    std::unique_ptr<TestProcess> process_;
};

// The CPU time and the resident memory of a process and all its descendants, sampled on a thread
// of its own every 100 ms: peak of the summed RSS and of the summed PSS (shared pages divided among
// their users), and the CPU seconds spent between Begin and End. A process's CPU includes that of
// its children it has collected, so the sum over the tree stays whole as processes come and go.
class TreeMeter {
public:
    explicit TreeMeter(pid_t root) : root_(root) {}
    ~TreeMeter();
    void Begin();
    void End();
    double CpuSeconds() const { return cpuSeconds_; }
    double WallSeconds() const { return wallSeconds_; }
    double PeakRssBytes() const { return peakRss_; }
    double PeakPssBytes() const { return peakPss_; }
    int Processes() const { return processes_; }

private:
    void Sample();
    double CpuNow();

    pid_t root_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    double cpuAtBegin_ = 0;
    double cpuSeconds_ = 0;
    double wallSeconds_ = 0;
    double peakRss_ = 0;
    double peakPss_ = 0;
    int processes_ = 0;
    SteadyClock::time_point begin_;
};

// The CPU time a process has had, in seconds; with collected children, what the children it has
// waited for had too (a tree's sum then stays whole as processes come and go). Negative when it
// cannot be read.
double ProcessCpuSeconds(pid_t pid, bool withCollectedChildren = false);

// A program's file beside the benchmark (the build puts the companion there).
std::filesystem::path BesideBench(const char* file);

} // namespace bench
