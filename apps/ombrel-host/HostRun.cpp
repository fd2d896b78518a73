#include "apps/ombrel-host/HostRun.h"

#include "apps/ombrel-host/FrameLoop.h"
#include "apps/ombrel-host/Platform.h"
#include "apps/ombrel-host/ProgressMeter.h"
#include "apps/ombrel-host/SceneCollection.h"
#include "apps/ombrel-host/SourceSet.h"
#include "host/HostApi.h"
#include "hostkit/HostKit.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace ombrelhost {
namespace {

volatile std::sig_atomic_t interruptRequested = 0;

// The first Ctrl-C (or SIGTERM, as a service manager or `kill` stops it) ends the run after the
// frame in progress, so the PNG and the collection are still written; a second one ends the
// process the usual way.
void OnInterrupt(int signal) {
    interruptRequested = 1;
    std::signal(signal, SIG_DFL);
}

// The program's own messages and the plugin's log lines share stderr with the progress meter.
class Console {
public:
    Console(bool quietIn, bool meterOn) : quiet(quietIn), meter(stderr, meterOn && !quietIn) {}

    void Error(const std::string& message) {
        meter.Clear();
        std::fprintf(stderr, "ombrel-host: %s\n", message.c_str());
    }
    void Warning(const std::string& message) {
        meter.Clear();
        std::fprintf(stderr, "ombrel-host: warning: %s\n", message.c_str());
    }
    // Until the log file can be opened (once the plugin has loaded), its lines wait here, so a
    // run that fails before then leaves an old log file as it was.
    void HoldLogLines() { holdingLog = true; }
    // Opens (truncates) the file and writes the lines held so far; false with reason set on failure.
    bool OpenLogFile(const std::string& path, std::string& reason) {
        holdingLog = false;
        errno = 0;
        logFile.open(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
        if (!logFile.is_open()) {
            reason = errno ? std::strerror(errno) : "cannot be opened";
            return false;
        }
        for (const std::string& line : heldLines) {
            FileLine(line);
        }
        heldLines.clear();
        reason = logError;
        return !logFailed;
    }
    // Closes the file; false with reason set if any line could not be written.
    bool CloseLogFile(std::string& reason) {
        if (logFile.is_open()) {
            errno = 0;
            logFile.close();
            if (logFile.fail() && !logFailed) {
                logFailed = true;
                logError = errno ? std::strerror(errno) : "closing failed";
            }
        }
        reason = logError;
        return !logFailed;
    }
    void PluginLine(hostkit::LogLevel level, const std::wstring& text) {
        std::string line = hostkit::ToUtf8(text);
        // Some lines carry their own line break; one is enough.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        const char* mark = level == hostkit::LogLevel::Warning ? "warning: " : "";
        if (holdingLog) {
            heldLines.push_back(mark + line);
        } else if (logFile.is_open()) {
            FileLine(mark + line);
        }
        if (!quiet) {
            meter.Clear();
            std::fprintf(stderr, "%s%s\n", mark, line.c_str());
        }
    }
    void Summary(const std::string& line) {
        meter.Clear();
        if (!quiet) {
            std::fprintf(stdout, "%s\n", line.c_str());
            std::fflush(stdout);
        }
    }
    ProgressMeter& Meter() { return meter; }

private:
    void FileLine(const std::string& line) {
        if (logFailed) {
            return;
        }
        errno = 0;
        // Flushed line by line, so the file is complete up to a crash.
        logFile << line << '\n' << std::flush;
        if (!logFile) {
            logFailed = true;
            logError = errno ? std::strerror(errno) : "write failed";
        }
    }

    bool quiet;
    ProgressMeter meter;
    std::ofstream logFile;
    bool holdingLog = false;
    std::vector<std::string> heldLines;
    bool logFailed = false;
    std::string logError;
};

void EchoLogLine(hostkit::LogLevel level, const std::wstring& text, void* context) {
    static_cast<Console*>(context)->PluginLine(level, text);
}

std::string FramePngPath(const std::string& dir, int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", frame);
    return (std::filesystem::u8path(dir) / name).u8string();
}

// After each frame: the frame PNGs, the progress meter, Ctrl-C, and a bounded log capture.
class RunObserver final : public FrameObserver {
public:
    RunObserver(const HostOptions& optionsIn, hostkit::CpuGraphicsSystem& canvasIn, const SourceSet& sourcesIn,
                Console& consoleIn, FrameClock& clockIn)
        : options(optionsIn), canvas(canvasIn), sources(sourcesIn), console(consoleIn), clock(clockIn) {}

    bool FrameDone(int frame) override {
        // The log is echoed and filed as it happens; the in-memory copy is not needed.
        hostkit::ClearLog();
        if (options.every > 0 && frame % options.every == 0 && !framePngFailed) {
            std::string error;
            const std::string path = FramePngPath(options.everyDir, frame);
            if (!canvas.WritePng(path, error)) {
                console.Error("cannot write the frame PNG " + path + ": " + error);
                framePngFailed = true;
            }
        }
        if (console.Meter().Enabled()) {
            const double now = clock.Now();
            if (frame == options.frames || now - lastShown >= 0.1) {
                lastShown = now;
                console.Meter().Show(
                    ProgressText(frame, options.frames, sources.Count(), canvas.TexturesCreated()));
            }
        }
        return interruptRequested == 0;
    }

    bool framePngFailed = false;

private:
    const HostOptions& options;
    hostkit::CpuGraphicsSystem& canvas;
    const SourceSet& sources;
    Console& console;
    FrameClock& clock;
    double lastShown = -1.0;
};

// The folder for --every and the log file, made once the plugin has loaded: a run that stops
// before then leaves them as they were.
bool PrepareOutputs(const HostOptions& options, Console& console) {
    if (options.every > 0) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::u8path(options.everyDir), ec);
        if (ec) {
            console.Error("cannot create the directory " + options.everyDir + ": " + ec.message());
            return false;
        }
    }
    std::string reason;
    if (!options.logPath.empty() && !console.OpenLogFile(options.logPath, reason)) {
        console.Error("cannot write the log file " + options.logPath + ": " + reason);
        return false;
    }
    return true;
}

std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

int RunHost(const HostOptions& options, const std::string& programDir, FrameClock& clock) {
    Console console(options.quiet, StderrIsTerminal());

    // Everything that can be refused is checked before anything is created or written.
    LoadedCollection collection;
    if (options.scenePath.empty()) {
        collection.tree = DefaultCollection();
    } else {
        collection = LoadCollectionFile(options.scenePath);
        if (!collection.tree) {
            console.Error(collection.error);
            return kExitBadInput;
        }
    }
    hostkit::ConfigTree& tree = *collection.tree;

    const std::string pluginPath = options.pluginPath.empty()
                                       ? AbsolutePath(programDir, std::string("plugins/") + PluginFileName())
                                       : options.pluginPath;
    std::string reason;
    Library library = OpenLibrary(pluginPath, reason);
    if (!library) {
        console.Error("cannot load the plugin " + pluginPath + ": " + reason);
        return kExitNoPlugin;
    }
    using LoadPluginProc = bool (*)();
    using UnloadPluginProc = void (*)();
    auto loadPlugin = reinterpret_cast<LoadPluginProc>(FindSymbol(library, "LoadPlugin", reason));
    auto unloadPlugin = loadPlugin ? reinterpret_cast<UnloadPluginProc>(FindSymbol(library, "UnloadPlugin", reason))
                                   : nullptr;
    if (!loadPlugin || !unloadPlugin) {
        console.Error("cannot load the plugin " + pluginPath + ": it does not export " +
                      (loadPlugin ? "UnloadPlugin" : "LoadPlugin") + " (" + reason + ")");
        CloseLibrary(library);
        return kExitNoPlugin;
    }

    // The log catches every plugin line from LoadPlugin on; the file itself is written only once
    // the plugin has loaded.
    if (!options.logPath.empty()) {
        console.HoldLogLines();
    }
    // The host writes the lines itself: echo and file share one format, one line each.
    hostkit::SetLogEcho(false);
    hostkit::SetLogFile(std::string());
    hostkit::SetLogCallback(&EchoLogLine, &console);

    int status = kExitOk;
    std::size_t sourceCount = 0;
    std::size_t textures = 0;
    int framesRun = 0;
    bool interrupted = false;
    bool pngWritten = false;
    bool outputsReady = false;
    {
        hostkit::HostApplication app;
        hostkit::CountingAllocator allocator;
        hostkit::CpuGraphicsSystem canvas(options.canvasWidth, options.canvasHeight);
        // So a run of no frames shows the same empty canvas as a frame without sources.
        canvas.Clear(kCanvasBackground);

        XElement* current = CurrentScene(tree);
        for (unsigned int i = 0; i < tree.Root()->NumElements(); ++i) {
            XElement* sceneElement = tree.Root()->GetElementByID(i);
            hostkit::HostScene* scene = app.AddScene(sceneElement);
            if (sceneElement == current) {
                app.SetCurrentScene(scene);
            }
        }

        API = &app;
        MainAllocator = &allocator;
        GS = &canvas;

        if (!loadPlugin()) {
            console.Error("cannot load the plugin " + pluginPath + ": LoadPlugin returned false");
            status = kExitNoPlugin;
        } else if (!PrepareOutputs(options, console)) {
            status = kExitWriteFailed;
            unloadPlugin();
        } else {
            outputsReady = true;
            SourceSet sources;
            sources.StartScene(app, current, [&](const std::string& message) { console.Warning(message); });
            sourceCount = sources.Count();

            RunObserver observer(options, canvas, sources, console, clock);
            interruptRequested = 0;
            auto previousHandler = std::signal(SIGINT, &OnInterrupt);
            auto previousTerm = std::signal(SIGTERM, &OnInterrupt);
            framesRun = RunFrames(sources, canvas, clock, FramePacing{options.frames, options.fps, options.paced},
                                  observer);
            std::signal(SIGINT, previousHandler == SIG_ERR ? SIG_DFL : previousHandler);
            std::signal(SIGTERM, previousTerm == SIG_ERR ? SIG_DFL : previousTerm);
            interrupted = framesRun < options.frames;
            if (observer.framePngFailed) {
                status = kExitWriteFailed;
            }

            sources.StopAndDestroy();
            unloadPlugin();
            textures = canvas.TexturesCreated();

            if (allocator.LiveBlocks() != 0) {
                console.Warning("the plugin left " + Plural(allocator.LiveBlocks(), "block", "blocks") +
                                " of MainAllocator unreleased");
            }
            if (canvas.LiveTextures() != 0) {
                console.Warning("the plugin left " + Plural(canvas.LiveTextures(), "texture", "textures") +
                                " unreleased");
            }

            std::string error;
            pngWritten = canvas.WritePng(options.outPath, error);
            if (!pngWritten) {
                console.Error("cannot write the PNG " + options.outPath + ": " + error);
                status = kExitWriteFailed;
            }
        }

        API = nullptr;
        MainAllocator = nullptr;
        GS = nullptr;
    }
    hostkit::SetLogCallback(nullptr, nullptr);
    hostkit::ClearLog();
    std::string logError;
    if (!console.CloseLogFile(logError) && outputsReady) {
        console.Error("cannot write the log file " + options.logPath + ": " + logError);
        status = kExitWriteFailed;
    }
    CloseLibrary(library);
    if (!outputsReady) {
        return status;
    }

    std::string savedTo;
    const std::string savePath =
        !options.savePath.empty() ? options.savePath : (options.noSave ? std::string() : options.scenePath);
    if (!savePath.empty()) {
        std::string error;
        if (tree.SaveFile(savePath, error)) {
            savedTo = savePath;
        } else {
            console.Error("cannot save the scene collection to " + savePath + ": " + error);
            status = kExitWriteFailed;
        }
    }

    std::string summary = "ombrel-host: " + Plural(static_cast<std::size_t>(framesRun), "frame", "frames") +
                          (interrupted ? " (stopped early)" : "") + ", " +
                          Plural(sourceCount, "source", "sources") + ", " +
                          Plural(textures, "texture", "textures") + " picked up";
    if (pngWritten) {
        summary += "; PNG " + options.outPath;
    }
    if (!savedTo.empty()) {
        summary += "; collection saved to " + savedTo;
    }
    console.Summary(summary);
    return status;
}

} // namespace ombrelhost
