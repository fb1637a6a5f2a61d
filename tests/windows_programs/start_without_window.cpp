// start_without_window no-window|detached COMMAND...: starts COMMAND (the
// rest of this program's command line, as it stands) as GUI launchers,
// schedulers and scripts start console programs: with CREATE_NO_WINDOW (a
// console of its own that has no window) or DETACHED_PROCESS (no console at
// all), standard handles not passed on. The program must end by itself:
// nobody could see it or press a key. Exit status: the program's; 124 when
// it was still running after a generous while (then it is ended); 125 for
// a usage error; 126 when it cannot be started.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace {

constexpr DWORD kGenerousMilliseconds = 60000;

void Complain(const std::wstring& text) {
    std::wstring line = L"start_without_window: " + text + L"\n";
    int size =
        WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// The rest of a command line after its first argument, by the rules of the
// C run-time's split: quotes group, a space or tab ends an argument.
const wchar_t* AfterArgument(const wchar_t* line) {
    while (*line == L' ' || *line == L'\t') {
        ++line;
    }
    bool quoted = false;
    for (; *line != L'\0' && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
        if (*line == L'"') {
            quoted = !quoted;
        }
    }
    while (*line == L' ' || *line == L'\t') {
        ++line;
    }
    return line;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        Complain(L"usage: start_without_window no-window|detached COMMAND...");
        return 125;
    }
    std::wstring how = argv[1];
    DWORD flags = how == L"no-window" ? CREATE_NO_WINDOW : how == L"detached" ? DETACHED_PROCESS : 0;
    if (flags == 0) {
        Complain(L"unknown way to start: " + how);
        return 125;
    }
    std::wstring command = AfterArgument(AfterArgument(GetCommandLineW()));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup,
                        &process)) {
        Complain(L"cannot start " + command + L": error " + std::to_wstring(GetLastError()));
        return 126;
    }
    CloseHandle(process.hThread);
    DWORD waited = WaitForSingleObject(process.hProcess, kGenerousMilliseconds);
    DWORD status = 126;
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        Complain(command + L" was still running after " + std::to_wstring(kGenerousMilliseconds / 1000) +
                 L" s and has been ended");
        status = 124;
    } else if (!GetExitCodeProcess(process.hProcess, &status)) {
        status = 126;
    }
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
