#pragma once
// The companion of one poll, as the OBS module runs it: started with OBS's process id and the
// poll's identity, told where the streamer's files and the fonts are, started again when it
// ends (at most once a second, backing off to 30 s while it keeps ending at once), asked to stop
// when its source goes. Says what happens in OBS's log.
#include "os/Os.h"

#include <chrono>
#include <string>

namespace ombrelobs {

struct CompanionLaunch {
    std::string program;  // the companion's file
    std::string identity; // the poll's identity: its shared block and instance are named after it
    std::string pollFile;
    std::string pollName; // for the log: "poll.json", "polls/<identity>.json"
    std::string logFile;
    std::string fontsDir;
};

class CompanionProcess {
public:
    using Clock = std::chrono::steady_clock;

    CompanionProcess() = default;
    ~CompanionProcess() { Stop(); }
    CompanionProcess(const CompanionProcess&) = delete;
    CompanionProcess& operator=(const CompanionProcess&) = delete;

    // Runs the companion for launch from the next Tick on (one running for another launch is
    // asked to stop first).
    void Configure(const CompanionLaunch& launch);
    // Starts the companion when it is not running and its time has come.
    void Tick(Clock::time_point now);
    // Asks a running companion to stop and lets it go: it flushes and exits by itself.
    void Stop();

    bool Running() { return os::ProgramRunning(program_); }
    std::uint32_t ProcessId() const { return processId_; }

    static constexpr std::chrono::seconds kQuickEnd{10};
    static constexpr std::chrono::seconds kLongestWait{30};

private:
    CompanionLaunch launch_;
    bool configured_ = false;
    os::ProgramHandle program_;
    std::uint32_t processId_ = 0;
    Clock::time_point startedAt_{};
    Clock::time_point nextStart_{};
    std::chrono::seconds wait_{1};
    bool failureReported_ = false;
};

} // namespace ombrelobs
