/*
 * Runs one companion program's life from the module's repeated calls to Tick. Configure stops any
 * running companion, stores the launch and resets the schedule, so the next Tick starts the
 * companion at once. Each Tick leaves a running companion alone. Once the companion has ended,
 * Tick releases the handle and schedules a restart after wait_, which doubles up to kLongestWait
 * with each quick end or failed start. Stop signals a running companion through a named event and
 * releases the handle without waiting.
 */
#include "obs/CompanionProcess.h"

#include "companion/FrameChannel.h"

#include <obs-module.h>

#include <cstring>
#include <string>
#include <vector>

namespace ombrelobs {

void CompanionProcess::Configure(const CompanionLaunch& launch) {
    Stop();
    launch_ = launch;
    configured_ = true;
    // A time point at the clock's zero is never later than now, so the next Tick starts the
    // companion without delay.
    nextStart_ = Clock::time_point{};
    wait_ = std::chrono::seconds(1);
    failureReported_ = false;
}

void CompanionProcess::Tick(Clock::time_point now) {
    if (!configured_)
        return;
    // A handle means a companion was started. It is polled with ProgramRunning and, once the
    // companion has ended, released before a restart is scheduled.
    if (program_) {
        if (os::ProgramRunning(program_))
            return;
        os::ReleaseProgram(program_);
        program_ = os::ProgramHandle{};
        // One that ends at once again and again is started less and less often.
        if (now - startedAt_ >= kQuickEnd)
            wait_ = std::chrono::seconds(1);
        // wait_ went back to one second if the companion ran at least kQuickEnd. A companion that
        // ends after 3 s each time waits 1, 2, 4, 8, 16, then 30 s.
        nextStart_ = now + wait_;
        blog(LOG_WARNING, "[ombrel] the companion for poll %s (process %u) has ended; starting it again in %lld s",
             launch_.pollName.c_str(), processId_, static_cast<long long>(wait_.count()));
        wait_ = std::min(wait_ * 2, std::chrono::seconds(kLongestWait));
    }
    if (now < nextStart_)
        return;

    // The command line carries the launch's files, the frame channel's mode flag, this process's
    // id and the identity, in that order.
    const std::vector<std::string> args = {
        "--poll-file=" + launch_.pollFile, "--log-file=" + launch_.logFile, "--fonts=" + launch_.fontsDir,
        framechannel::kCommandLineMode, std::to_string(os::CurrentProcessId()), launch_.identity};
    const os::StartResult started = os::StartProgram(launch_.program, args);
    // startedAt_ is stamped even when the start fails; it is only read after a started companion
    // has ended.
    startedAt_ = now;
    if (!started.program) {
        nextStart_ = now + wait_;
        wait_ = std::min(wait_ * 2, std::chrono::seconds(kLongestWait));
        // Only the first failure in a run of failed starts is logged; a success clears
        // failureReported_, so the next run logs again.
        if (!failureReported_)
            blog(LOG_ERROR, "[ombrel] could not start the companion for poll %s (%s): %s (error %u)", launch_.pollName.c_str(),
                 launch_.program.c_str(), std::strerror(static_cast<int>(started.error)), started.error);
        failureReported_ = true;
        return;
    }
    failureReported_ = false;
    program_ = started.program;
    processId_ = started.id;
    blog(LOG_INFO, "[ombrel] started the companion for poll %s (process %u, identity %s)", launch_.pollName.c_str(),
         processId_, launch_.identity.c_str());
}

void CompanionProcess::Stop() {
    if (!program_)
        return;
    // The event name is kStopEventPrefix followed by the identity, each byte widened to one wide
    // unit.
    const std::wstring event =
        std::wstring(framechannel::kStopEventPrefix) + std::wstring(launch_.identity.begin(), launch_.identity.end());
    os::AskProgramToStop(program_, event.c_str());
    // The handle is released right after signalling, without waiting for the process to exit.
    os::ReleaseProgram(program_);
    program_ = os::ProgramHandle{};
    blog(LOG_INFO, "[ombrel] asked the companion for poll %s (process %u) to stop", launch_.pollName.c_str(),
         processId_);
}

} // namespace ombrelobs
