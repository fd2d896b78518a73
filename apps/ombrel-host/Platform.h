#pragma once
// The few operating-system calls of ombrel-host: loading the plugin library, finding the program's
// own folder, the command line as UTF-8, and the console. One implementation per OS, chosen by CMake.
#include <string>
#include <vector>

namespace ombrelhost {

// The plugin's file name on this platform: "Ombrel.dll" or "Ombrel.so".
const char* PluginFileName();

// A loaded library, opaque.
struct Library {
    void* handle = nullptr;
    explicit operator bool() const { return handle != nullptr; }
};

// Loads the library at that UTF-8 path; on failure an empty Library and the system's reason.
Library OpenLibrary(const std::string& path, std::string& reason);
// The exported function of that name, or null with the system's reason.
void* FindSymbol(Library library, const char* name, std::string& reason);
void CloseLibrary(Library library);

// The running program's own file, absolute, UTF-8; empty if the system can't tell.
std::string ExecutablePath();

// The command line without the program name, as UTF-8 (on Windows read from the wide command
// line, so names outside the ANSI code page survive).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// True when stderr is a terminal (the progress meter is drawn only there).
bool StderrIsTerminal();

// Lets the console show UTF-8 output (Windows); nothing elsewhere.
void PrepareConsole();

} // namespace ombrelhost
