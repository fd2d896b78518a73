// Win32 programs: CreateProcessW with each argument quoted as the C runtime splits them, no window,
// no inherited handles, standard streams on NUL; a stop request is a named event the program waits
// on. A released running program goes on by itself (Windows keeps no zombies).
#include "os/Os.h"

#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

namespace os {
namespace {

std::wstring Wide(const std::string& text) {
    std::wstring out;
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units > 0) {
        out.resize(static_cast<std::size_t>(units));
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), units);
    }
    return out;
}

// One argument as CommandLineToArgvW and the C runtime read it back: quoted, a run of backslashes
// doubled before a quote or the closing quote.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

HANDLE HandleOf(ProgramHandle program) { return reinterpret_cast<HANDLE>(program.value); }

} // namespace

StartResult StartProgram(const std::string& program, const std::vector<std::string>& args) {
    StartResult result;
    const std::wstring path = Wide(program);
    std::wstring line;
    AppendQuoted(line, path);
    for (const std::string& argument : args) {
        line += L' ';
        AppendQuoted(line, Wide(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &startup, &info)) {
        result.error = GetLastError();
        return result;
    }
    CloseHandle(info.hThread);
    result.program.value = reinterpret_cast<std::intptr_t>(info.hProcess);
    result.id = info.dwProcessId;
    return result;
}

bool ProgramRunning(ProgramHandle program) {
    return program && WaitForSingleObject(HandleOf(program), 0) == WAIT_TIMEOUT;
}

void AskProgramToStop(ProgramHandle program, const wchar_t* stopEventName) {
    if (!program || stopEventName == nullptr)
        return;
    // Made if the program has not made it yet: manual reset, so it sees the request when it looks.
    if (HANDLE event = CreateEventW(nullptr, TRUE, FALSE, stopEventName)) {
        SetEvent(event);
        CloseHandle(event);
    }
}

void KillProgram(ProgramHandle program) {
    if (program)
        TerminateProcess(HandleOf(program), 1);
}

void ReleaseProgram(ProgramHandle program) {
    if (program)
        CloseHandle(HandleOf(program));
}

bool OpenAddress(const std::string& address) {
    const HINSTANCE opened = ShellExecuteW(nullptr, L"open", Wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<std::intptr_t>(opened) > 32;
}

void ReapReleasedPrograms() {}

} // namespace os
