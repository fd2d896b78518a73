// Windows: LoadLibraryW/GetProcAddress with FormatMessageW reasons, GetModuleFileNameW, the wide
// command line, the console's UTF-8 code page. Provides nothing Linux-specific.
#include "apps/ombrel-host/Platform.h"

#include <windows.h>
#include <shellapi.h>
#include <io.h>

#include <cstdio>

namespace ombrelhost {
namespace {

// The first call asks only for the length. A conversion failure gives an empty string.
std::wstring Widen(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    }
    return wide;
}

// length counts wide characters, with no terminator. As with Widen, the first call only sizes the
// output.
std::string Narrow(const wchar_t* text, int length) {
    if (length <= 0) {
        return std::string();
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, &narrow[0], size, nullptr, nullptr);
    }
    return narrow;
}

// The system's text for an error code, without the trailing line break, with the code itself.
std::string ErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    // ALLOCATE_BUFFER makes the system allocate the text, which LocalFree releases below.
    // IGNORE_INSERTS leaves placeholders such as "%1" in the text instead of failing.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer) {
        text = Narrow(buffer, static_cast<int>(length));
        // System messages end in a line break, sometimes after a space. All of them are trimmed.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
            text.pop_back();
        }
    }
    if (buffer) {
        LocalFree(buffer);
    }
    // The texts are written for an inserted file name ("%1"), which the caller gives separately.
    for (std::size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at)) {
        // The search resumes at the replacement point; "the file" holds no "%1", so the loop ends.
        text.replace(at, 2, "the file");
    }
    if (text.empty()) {
        text = "system error";
    }
    // A code with system text T becomes "T (error N)". When there is no text, the fallback still
    // carries the number.
    return text + " (error " + std::to_string(code) + ")";
}

} // namespace

const char* PluginFileName() {
    return "Ombrel.dll";
}

Library OpenLibrary(const std::string& path, std::string& reason) {
    Library library;
    // No "cannot find" message boxes for a missing file or its dependencies.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryW(Widen(path).c_str());
    // The error is read before SetErrorMode runs again, since that call could overwrite it.
    const DWORD error = GetLastError();
    SetErrorMode(previous);
    if (!module) {
        reason = ErrorText(error);
    }
    library.handle = reinterpret_cast<void*>(module);
    return library;
}

void* FindSymbol(Library library, const char* name, std::string& reason) {
    FARPROC symbol = GetProcAddress(reinterpret_cast<HMODULE>(library.handle), name);
    if (!symbol) {
        reason = ErrorText(GetLastError());
        return nullptr;
    }
    return reinterpret_cast<void*>(symbol);
}

void CloseLibrary(Library library) {
    if (library.handle) {
        FreeLibrary(reinterpret_cast<HMODULE>(library.handle));
    }
}

std::string ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // When the path fills the buffer, the return equals the buffer size and the path is
        // truncated, so only a smaller length is accepted. Otherwise the buffer doubles.
        const DWORD length = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::string();
        }
        if (length < buffer.size()) {
            return Narrow(buffer.c_str(), static_cast<int>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    int count = 0;
    // The wide command line keeps non-ANSI arguments that argv would lose. Entry 0 is the program,
    // skipped as on Linux.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) {
        // Fall back to the ANSI arguments the runtime already split.
        for (int i = 1; i < argc; ++i) {
            args.emplace_back(argv[i]);
        }
        return args;
    }
    for (int i = 1; i < count; ++i) {
        args.push_back(Narrow(wide[i], static_cast<int>(wcslen(wide[i]))));
    }
    // The array comes from a single allocation freed with LocalFree.
    LocalFree(wide);
    return args;
}

bool StderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

void PrepareConsole() {
    // Lets the console show the UTF-8 text the program writes.
    SetConsoleOutputCP(CP_UTF8);
}

} // namespace ombrelhost
