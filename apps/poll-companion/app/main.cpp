// The sample poll companion: "Ombrel.exe [options] 4 <host process id> <scene text>".
#include "app/CommandLine.h"
#include "app/Companion.h"
#include "app/ChatHost.h"
#include "companion/FrameChannel.h"
#include "app/ControlHost.h"
#include "publish/FramePublisher.h"
#include "app/InstanceName.h"
#include "platform/Platform.h"
#include "platform/StopRequest.h"
#include "poll/PollFileLocator.h"
#include "render/BundledFonts.h"
#include "app/Reporter.h"
#include "app/StepPacer.h"
#include "poll/Utf8.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <iostream>

using namespace pollcompanion;

int main(int argc, char** argv) {
    const auto program = platform::ExecutablePath();
    const auto programDir = program.parent_path();
    auto logFile = program.empty() ? std::filesystem::path() : programDir / "Ombrel.log";

    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLineResult parsed = ParseCommandLine(args);
    if (parsed.commandLine && !parsed.commandLine->logFile.empty()) {
        logFile = std::filesystem::u8path(parsed.commandLine->logFile);
    }
    if (!parsed.commandLine) {
        // Also into the log: started by the plugin, nobody sees the program's standard error.
        Reporter(std::cout, std::cerr, logFile, "-").Error("refused the command line: " + parsed.error);
        std::cerr << UsageText("Ombrel.exe");
        return kUsageExitStatus;
    }
    const CommandLine& commandLine = *parsed.commandLine;
    Reporter reporter(std::cout, std::cerr, logFile, commandLine.sceneText);

    platform::InstanceLock lock;
    std::string lockError;
    switch (lock.Acquire(InstanceName(commandLine.sceneText), commandLine.hostProcessId, lockError)) {
    case platform::LockState::AlreadyRunning:
        reporter.NoteAndLog("one already runs for scene " + commandLine.sceneText + "; exiting");
        return 0;
    case platform::LockState::Failed:
        reporter.Error("cannot take the single-instance lock (" + lockError + "); running anyway");
        break;
    case platform::LockState::Acquired:
        break;
    }

    // The block prefix is ASCII.
    const std::wstring blockPrefix = framechannel::kBlockPrefix;
    platform::RemoveAbandonedFiles(InstanceName(commandLine.sceneText), std::string(blockPrefix.begin(), blockPrefix.end()));

    platform::HostWatch host(commandLine.hostProcessId);
    if (!host.Alive()) {
        reporter.Note("host process " + std::to_string(commandLine.hostProcessId) + " is not running; exiting");
        return 0;
    }

    FramePublisher publisher(std::wstring(framechannel::kBlockPrefix) + Utf8ToWide(commandLine.sceneText));
    CompanionSettings settings;
    settings.sceneText = commandLine.sceneText;
    settings.pollRoots = PollRoots(program);
    // A host that keeps the streamer's files elsewhere names the poll file; the demo runs its own
    // poll file (simulated viewers), leaving the streamer's poll.json alone.
    if (!commandLine.pollFile.empty()) {
        settings.pollFile = std::filesystem::u8path(commandLine.pollFile);
    } else if (const auto demoPoll = platform::Environment("OMBREL_POLL_FILE"); !demoPoll.empty()) {
        settings.pollFile = std::filesystem::u8path(demoPoll);
        reporter.Note("poll file from OMBREL_POLL_FILE: " + demoPoll);
    }
    settings.defaultFonts = BundledFonts(commandLine.fontsDir.empty() ? programDir / "fonts"
                                                                      : std::filesystem::u8path(commandLine.fontsDir));
    settings.hostAlive = [&host] { return host.Alive(); };
    Companion companion(std::move(settings), publisher, reporter);
    reporter.Note("drawing the poll of scene " + commandLine.sceneText + " for host process " +
                  std::to_string(commandLine.hostProcessId));

    // One thread, one event loop: the companion's steps run on a timer, and sources of votes that
    // come later (sockets) join the same loop, so the engine never needs a lock.
    boost::asio::io_context loop;
    boost::asio::steady_timer stepTimer(loop);
    ControlHost control(loop, companion, reporter);
    ChatHost chat(loop, companion, reporter);
    control.SetChatStatus([&chat] { return chat.Status(); });
    TickClock controlClock;
    StepPacer pacer;
    std::function<void()> step;
    const auto stepAt = [&](StepPacer::Clock::time_point when) {
        stepTimer.expires_at(when); // moving the timer cancels the wait for the later time
        stepTimer.async_wait([&](const boost::system::error_code& error) {
            if (!error) {
                step();
            }
        });
    };
    step = [&] {
        const std::int32_t before = companion.LastSequence();
        if (!companion.Step()) {
            loop.stop();
            return;
        }
        const bool drew = companion.LastSequence() != before;
        control.AfterStep(controlClock.NowMs());
        chat.AfterStep();
        stepAt(pacer.AfterStep(StepPacer::Clock::now(), drew));
    };
    // A stop request ends the companion as its host's end does: the loop stops, and on the way out
    // the store is flushed, the shared block and the instance lock let go.
    bool stopRequested = false;
    platform::StopRequest stopRequest(loop, commandLine.sceneText, [&] {
        stopRequested = true;
        loop.stop();
    });
    companion.OnChange([&] {
        if (const auto sooner = pacer.OnChange(StepPacer::Clock::now())) {
            stepAt(*sooner);
        }
    });
    step();
    loop.run();
    companion.OnChange(nullptr);
    // The block goes when its last user closes it (on Linux as on Windows): a host started again for
    // the scene that already holds it keeps it, and a new companion writes into that one.
    reporter.Note(stopRequested ? std::string("asked to stop; exiting")
                                : "host process " + std::to_string(commandLine.hostProcessId) + " has ended; exiting");
    return 0;
}
