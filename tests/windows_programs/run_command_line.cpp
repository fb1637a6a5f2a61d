// run_command_line: runs the command line that the environment variable
// MTLMERGE_COMMAND_LINE holds, exactly as it stands, as cmd hands the line a
// user typed to the program it starts (the program's C run-time then splits
// it into arguments), with this program's standard handles, and exits with
// its exit code. With MTLMERGE_NEW_CONSOLE=1 the program gets a console of
// its own, without a window, while its standard handles stay this
// program's: output redirected from a console, whose code page then counts. The line comes through the environment, as
// arguments would be quoted anew on their way here. Exit status: the program's; 125 when the variable is missing; 126
// when the program cannot be started.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int wmain() {
    wchar_t line[32768];
    DWORD length = GetEnvironmentVariableW(L"MTLMERGE_COMMAND_LINE", line, 32768);
    if (length == 0 || length >= 32768) {
        return 125;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    wchar_t newConsole[2] = {};
    DWORD flags = GetEnvironmentVariableW(L"MTLMERGE_NEW_CONSOLE", newConsole, 2) == 1 && newConsole[0] == L'1'
                      ? CREATE_NO_WINDOW
                      : 0;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, line, nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &process)) {
        return 126;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 126;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
