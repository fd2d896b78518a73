// Windows: CreateProcessW with inheritable file handles for the output and the working directory.
#include "ChildProcess.h"

#include <windows.h>

#include <fstream>
#include <sstream>

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An empty string returns early, because the size query would report 0 for it.
std::wstring Widen(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    // The first call only measures the result, and the second fills a buffer of exactly that many
    // characters, with no terminator.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

// One argument quoted so CommandLineToArgvW gives it back unchanged.
std::wstring Quote(const std::wstring& arg) {
    // An empty argument still goes through the quoting below and becomes "", so it is not lost
    // from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            // Backslashes in front of a quote are doubled and one more is added to escape the
            // quote. For example, a\"b becomes a\\\"b inside the quotes.
            quoted.append(backslashes * 2 + 1, L'\\');
            backslashes = 0;
        } else {
            quoted.append(backslashes, L'\\');
            backslashes = 0;
        }
        if (c != L'\\') {
            quoted.push_back(c);
        }
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

// The handle is inheritable so the child can use it as stdout or stderr, and CREATE_ALWAYS empties
// any earlier capture.
HANDLE OpenOutput(const std::filesystem::path& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workingDir, const std::filesystem::path& captureDir) {
    ChildResult result;
    const std::filesystem::path outPath = captureDir / "child-stdout.txt";
    const std::filesystem::path errPath = captureDir / "child-stderr.txt";

    // The program itself is quoted as the first argument, since children parse their own name from
    // the command line.
    std::wstring commandLine = Quote(program.wstring());
    for (const std::string& arg : args) {
        commandLine += L" " + Quote(Widen(arg));
    }

    HANDLE out = OpenOutput(outPath);
    HANDLE err = OpenOutput(errPath);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // Handle inheritance must be TRUE for the std handles in startup to reach the child. The
    // command line is passed as a writable buffer because CreateProcessW may modify it.
    const BOOL created =
        CreateProcessW(program.wstring().c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                       workingDir.wstring().c_str(), &startup, &process);
    // The error code is taken before the CloseHandle calls can overwrite it.
    const DWORD createError = GetLastError();
    // The parent closes its copies right away, so only the child holds the files open while it
    // runs.
    CloseHandle(out);
    CloseHandle(err);
    if (in != INVALID_HANDLE_VALUE) {
        CloseHandle(in);
    }
    if (!created) {
        result.error = "CreateProcessW failed with error " + std::to_string(createError);
        return result;
    }
    result.started = true;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Exit codes above INT_MAX become negative, so 0xC0000005, for example, reads as -1073741819.
    result.exitCode = static_cast<int>(code);
    result.out = ReadAll(outPath);
    result.err = ReadAll(errPath);
    return result;
}
