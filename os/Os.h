#pragma once
// The few operating-system services the plugin needs, named after what it does with them.
// os/win32/ passes straight through to the Windows calls; os/posix/ reproduces their observable
// behaviour on Linux. No system header is included here: handles travel as opaque values.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace os {

// A named shared-memory block, opaque to callers. Empty when nothing is held.
struct BlockHandle {
    std::intptr_t value = 0;
    explicit operator bool() const { return value != 0; }
};

struct BlockResult {
    BlockHandle handle;      // empty on failure
    std::uint32_t error = 0; // the system's error code when handle is empty
};

// Opens the block of that name, or creates it with size bytes, all zero, backed by no file.
// On Windows the name is the object name as given; on Linux "/" + the name in UTF-8.
BlockResult OpenOrCreateBlock(const std::wstring& name, std::size_t size);
// The same for a NUL-terminated name, so a caller can keep the name in memory of its own.
BlockResult OpenOrCreateBlock(const wchar_t* name, std::size_t size);

// Maps size bytes of the block read-write. Fails (null) when the block is smaller than size,
// as Windows does; a mapping that succeeded never faults while it is held.
void* MapBlock(BlockHandle block, std::size_t size);
void UnmapBlock(void* view, std::size_t size);
// Closes the handle; the block itself goes when its last user closes it (on Linux too: the last
// user removes the name, and a block whose users were all killed starts afresh when next opened).
void CloseBlock(BlockHandle block);
// Removes the block's name at once (Linux: for tests cleaning up after themselves); nothing on Windows.
void RemoveBlock(const std::wstring& name);

// Milliseconds of a monotonic clock, modulo 2^32 (GetTickCount). Tests may drive it (os/TestHooks.h).
std::uint32_t TickCount();

std::uint32_t CurrentProcessId();

// Number of UTF-16 units of the NUL-terminated 8-bit text in the ANSI code page, NUL included,
// or 0 on failure (MultiByteToWideChar with no output buffer).
int AnsiTextLength(const char* text);

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
// A new random GUID (CoCreateGuid).
Guid NewGuid();

struct LaunchResult {
    std::uint32_t result = 0;    // the shell's result: 32 or less is a failure
    std::uint32_t lastError = 0; // the calling thread's last-error code read right after the call
};
// Starts file (a relative path with '\' separators) with the parameter text, detached from the
// caller, as ShellExecuteA(null, "open", file, parameters, null, SW_SHOW) would.
LaunchResult ShellOpen(const char* file, const char* parameters);

// Tests may take the launch over (os/TestHooks.h).

// A program this process started and watches, opaque to callers. Empty when nothing is held.
struct ProgramHandle {
    std::intptr_t value = 0;
    explicit operator bool() const { return value != 0; }
};

struct StartResult {
    ProgramHandle program;   // empty on failure
    std::uint32_t error = 0; // the system's error code when program is empty
    std::uint32_t id = 0;    // the started process's id
};

// Starts program (a full path, UTF-8) with args as its arguments, each passed as one argument
// whatever it holds (no shell, no splitting), standard streams on the null device, nothing of
// the caller's handles inherited, no window; posix_spawn / CreateProcess.
StartResult StartProgram(const std::string& program, const std::vector<std::string>& args);
// True while the program runs; once it has ended, false (and on Linux it is reaped).
bool ProgramRunning(ProgramHandle program);
// Asks the program to stop: SIGTERM on Linux; on Windows, sets the event of that name (which the
// program waits on). Returns at once.
void AskProgramToStop(ProgramHandle program, const wchar_t* stopEventName);
// Ends the program at once (SIGKILL, TerminateProcess).
void KillProgram(ProgramHandle program);
// Lets go of the handle. An ended program is reaped; one still running goes on, unwatched (on Linux
// it is reaped by whoever calls ReapPrograms later).
void ReleaseProgram(ProgramHandle program);
// Opens a web address in the user's default browser (xdg-open, ShellExecute); false when that
// could not be started.
bool OpenAddress(const std::string& address);
// Linux: reaps every ended child of this process that was released running. Nothing on Windows.
void ReapReleasedPrograms();

} // namespace os
