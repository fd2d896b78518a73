// Linux: dlopen/dlsym, /proc/self/exe, isatty. Provides no console set-up (none is needed).
#include "apps/ombrel-host/Platform.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace ombrelhost {

const char* PluginFileName() {
    return "Ombrel.so";
}

Library OpenLibrary(const std::string& path, std::string& reason) {
    Library library;
    // Clears any earlier error, so the text read after a failure belongs to this call.
    dlerror();
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at a
    // later call. RTLD_LOCAL keeps the plugin's symbols out of later lookups.
    library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.handle) {
        const char* text = dlerror();
        reason = text ? text : "unknown error";
        // dlerror names the file first; the caller does that already.
        const std::string prefix = path + ": ";
        // Example: path "/p/Ombrel.so" with reason "/p/Ombrel.so: cannot open" leaves "cannot
        // open". The prefix is stripped only when text remains after it.
        if (reason.size() > prefix.size() && reason.compare(0, prefix.size(), prefix) == 0) {
            reason.erase(0, prefix.size());
        }
    }
    return library;
}

void* FindSymbol(Library library, const char* name, std::string& reason) {
    // Cleared so the message read below comes from this lookup.
    dlerror();
    void* symbol = dlsym(library.handle, name);
    if (!symbol) {
        const char* text = dlerror();
        reason = text ? text : "the symbol is null";
    }
    return symbol;
}

void CloseLibrary(Library library) {
    if (library.handle) {
        dlclose(library.handle);
    }
}

std::string ExecutablePath() {
    std::string buffer(4096, '\0');
    for (;;) {
        // readlink writes no terminator. A result that fills the whole buffer may be truncated, so
        // the buffer doubles and the call repeats.
        const ssize_t length = readlink("/proc/self/exe", &buffer[0], buffer.size());
        if (length < 0) {
            return std::string();
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return args;
}

bool StderrIsTerminal() {
    return isatty(fileno(stderr)) != 0;
}

void PrepareConsole() {}

} // namespace ombrelhost
