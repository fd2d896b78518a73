// Win32 child processes for the fault tests: CreateProcessW, TerminateProcess, a bounded wait.
#include "FaultProcess.h"

#include "hostkit/HostKit.h"

#include <windows.h>

namespace {

// The quoting CommandLineToArgvW and the C runtime undo.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

} // namespace

FaultProcess::~FaultProcess() {
    if (running) {
        Kill();
        WaitForExit(60000);
    }
    if (process != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(process));
    }
}

bool FaultProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workingDir, const std::filesystem::path& outputFile,
                         std::string& error) {
    std::wstring commandLine = Quoted(program.wstring());
    for (const std::string& arg : args) {
        commandLine += L" " + Quoted(hostkit::FromUtf8(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE output = INVALID_HANDLE_VALUE;
    // Only the output file goes along, and only when asked for: a child holding the test's own
    // streams would keep CTest waiting.
    if (!outputFile.empty()) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        output = CreateFileW(outputFile.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output == INVALID_HANDLE_VALUE) {
            error = "cannot create " + outputFile.u8string();
            return false;
        }
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    PROCESS_INFORMATION info{};
    // No console at all: a console of its own would have Wine start a console host, which can
    // outlive a killed child and hold the test's output open.
    const std::wstring dir = workingDir.wstring();
    const BOOL started =
        CreateProcessW(program.wstring().c_str(), &commandLine[0], nullptr, nullptr, output != INVALID_HANDLE_VALUE,
                       DETACHED_PROCESS, nullptr, dir.empty() ? nullptr : dir.c_str(), &startup, &info);
    const DWORD code = GetLastError();
    if (output != INVALID_HANDLE_VALUE) {
        CloseHandle(output);
    }
    if (!started) {
        error = "cannot run " + program.u8string() + ": system error " + std::to_string(code);
        return false;
    }
    CloseHandle(info.hThread);
    process = reinterpret_cast<std::intptr_t>(info.hProcess);
    id = info.dwProcessId;
    running = true;
    return true;
}

void FaultProcess::Kill() {
    if (running) {
        TerminateProcess(reinterpret_cast<HANDLE>(process), 137);
    }
}

bool FaultProcess::WaitForExit(int timeoutMs) {
    if (!running) {
        return true;
    }
    if (WaitForSingleObject(reinterpret_cast<HANDLE>(process), static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        return false;
    }
    DWORD code = 0;
    exitCode = GetExitCodeProcess(reinterpret_cast<HANDLE>(process), &code) ? static_cast<int>(code) : -1;
    running = false;
    return true;
}
