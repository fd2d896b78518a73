/*
 * Collects every line from Log and AppWarning in one process-wide record, and copies each line to
 * an optional file, to stderr and to an optional callback, in that order. All of this state sits
 * behind one mutex, and the setters change it under that lock, so each line goes to the outputs
 * chosen when it is logged. Text is formatted by FormatLogTextV before the lock is taken.
 */
#include "host/Log.h"

#include "hostkit/FileIo.h"
#include "hostkit/HostKit.h"
#include "hostkit/LogFormat.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace hostkit {
namespace {

struct LogState {
    std::mutex mutex;
    std::vector<LogLine> lines;
    bool echo = true;
    std::FILE* file = nullptr;
    LogCallback callback = nullptr;
    void* context = nullptr;
};

LogState& State() {
    // Never destroyed, so lines logged while the program shuts down still have somewhere to go.
    static LogState* state = new LogState;
    return *state;
}

void Write(LogLevel level, std::wstring text) {
    LogState& state = State();
    LogCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Converted once and used for both the file and stderr; a warning gains the "warning: "
        // prefix, so "disk full" is written as "warning: disk full".
        const std::string utf8 = ToUtf8(text);
        if (state.file) {
            std::fprintf(state.file, "%s%s\n", level == LogLevel::Warning ? "warning: " : "", utf8.c_str());
            // Flushed after each line, so the file is complete up to the last line logged even if
            // the program stops abruptly.
            std::fflush(state.file);
        }
        if (state.echo) {
            std::fprintf(stderr, "%s%s\n", level == LogLevel::Warning ? "warning: " : "", utf8.c_str());
        }
        callback = state.callback;
        context = state.context;
        state.lines.push_back(LogLine{level, text});
    }
    // Outside the lock, so a callback may itself log.
    if (callback) {
        callback(level, text, context);
    }
}

} // namespace

std::vector<LogLine> LogLines() {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Returns a copy, so the caller reads it without holding the lock.
    return state.lines;
}

void ClearLog() {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.lines.clear();
}

void SetLogEcho(bool toStderr) {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.echo = toStderr;
}

bool SetLogFile(const std::string& path) {
    LogState& state = State();
    std::FILE* file = nullptr;
    if (!path.empty()) {
        // The new file is opened before the lock and before the old one is closed, so a failed
        // open leaves the current file in use; "ab" appends to what is there.
        file = OpenFile(path, "ab");
        if (!file) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.file) {
        std::fclose(state.file);
    }
    state.file = file;
    return true;
}

void SetLogCallback(LogCallback callback, void* context) {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.callback = callback;
    // The context is dropped with the callback, so a null callback never keeps a stale pointer.
    state.context = callback ? context : nullptr;
}

} // namespace hostkit

void Log(const wchar_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::wstring text = hostkit::FormatLogTextV(format, args);
    va_end(args);
    hostkit::Write(hostkit::LogLevel::Info, std::move(text));
}

void AppWarning(const wchar_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::wstring text = hostkit::FormatLogTextV(format, args);
    va_end(args);
    hostkit::Write(hostkit::LogLevel::Warning, std::move(text));
}
