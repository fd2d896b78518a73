// Windows: children through CreateProcessW; only the child's ends of the pipes are inheritable.
#include "TestProcess.h"

#include <windows.h>

namespace {

// Handles are kept in intptr_t members and cast back here.
HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

std::wstring Widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    // The first call only measures the converted length, and the second converts; empty text
    // returns earlier because a zero length would look like a failure.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// Quoting as the C runtime splits a command line: backslashes double only before a quote.
std::wstring Quoted(const std::wstring& arg) {
    // Texts with no space, tab or quote pass unchanged; an empty text is quoted as "" so it still
    // counts as one argument.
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
        // A quote takes twice the pending backslashes plus one more to escape it. Example: x\"y
        // becomes "x\\\"y"; backslashes before an ordinary character stay as they were.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

} // namespace

TestProcess::~TestProcess() {
    CloseInput();
    if (running_) {
        // TerminateProcess gives exit code 1; Wait then waits for the end, and the process handle
        // is closed last.
        TerminateProcess(AsHandle(process_), 1);
        Wait();
    }
    if (output_ != -1) {
        CloseHandle(AsHandle(output_));
    }
    if (process_ != 0) {
        CloseHandle(AsHandle(process_));
    }
}

bool TestProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::filesystem::path& workingDir, const std::filesystem::path& stderrFile,
                        const std::filesystem::path& stdoutFile) {
    // Both pipes are created inheritable; the two calls below take that back from the parent's
    // ends.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) {
        return false;
    }
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        CloseHandle(inRead);
        CloseHandle(inWrite);
        return false;
    }
    // Were the parent's ends inherited, the child would hold the write end of its own stdout, so
    // ReadFile would never see the end, and it would not see its input end when CloseInput runs.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    // The share flags let a test read or delete the log while the child still writes it. A failed
    // open leaves INVALID_HANDLE_VALUE as the child's stderr.
    HANDLE errFile = CreateFileW(stderrFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE outFile = stdoutFile.empty()
                         ? INVALID_HANDLE_VALUE
                         : CreateFileW(stdoutFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    // The program is quoted too, as the first word of the command line.
    std::wstring commandLine = Quoted(program.wstring());
    for (const auto& arg : args) {
        commandLine += L" " + Quoted(Widen(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outFile != INVALID_HANDLE_VALUE ? outFile : outWrite;
    startup.hStdError = errFile;
    PROCESS_INFORMATION info{};
    // bInheritHandles must be TRUE for the standard handles to reach the child; CREATE_NO_WINDOW
    // keeps a console child from opening a window.
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                       nullptr, workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &info);
    // The parent's copies of the child's ends are closed whether or not the start worked, so end
    // of output depends only on the child.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (errFile != INVALID_HANDLE_VALUE) {
        CloseHandle(errFile);
    }
    if (outFile != INVALID_HANDLE_VALUE) {
        CloseHandle(outFile);
    }
    if (!started) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        return false;
    }
    // The main thread handle is not used; only the process handle is kept.
    CloseHandle(info.hThread);
    id_ = info.dwProcessId;
    process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
    input_ = reinterpret_cast<std::intptr_t>(inWrite);
    output_ = reinterpret_cast<std::intptr_t>(outRead);
    if (!stdoutFile.empty()) {
        CloseHandle(outRead);
        output_ = -1;
    }
    running_ = true;
    return true;
}

bool TestProcess::FillBuffer() {
    if (output_ == -1) {
        return false;
    }
    char chunk[4096];
    DWORD got = 0;
    // Once every writer has gone, ReadFile fails with a broken pipe or reads nothing, and either
    // ends the output.
    if (!ReadFile(AsHandle(output_), chunk, sizeof chunk, &got, nullptr) || got == 0) {
        return false;
    }
    buffer_.append(chunk, got);
    return true;
}

void TestProcess::CloseInput() {
    if (input_ != -1) {
        CloseHandle(AsHandle(input_));
        input_ = -1;
    }
}

int TestProcess::Wait() {
    if (!running_) {
        return exitCode_;
    }
    WaitForSingleObject(AsHandle(process_), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(AsHandle(process_), &code);
    running_ = false;
    // The raw exit code is kept; a process ended by the destructor gives 1.
    exitCode_ = static_cast<int>(code);
    return exitCode_;
}

std::optional<int> TestProcess::WaitFor(std::uint32_t milliseconds) {
    // Once the process has ended, Wait returns at once with the code; after an earlier Wait it
    // returns the stored one.
    if (running_ && WaitForSingleObject(AsHandle(process_), milliseconds) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    return Wait();
}
