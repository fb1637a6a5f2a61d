// Console output on Windows. A console is written in UTF-16, so that every
// name shows as it is whatever the console's code page; a file or pipe gets
// the console's output code page when it is UTF-8, otherwise the ANSI code
// page, as programs that print with the C library give it; output meant for
// programs (JSON) is UTF-8 always. Lines end in CRLF either way.

#include "win32_support.h"

#include <algorithm>
#include <cstdio>

#include "own_console.h"
#include "platform.h"

// The C run-time's own split of the wide-character command line, the one a
// wide-character main would get (msvcrt.dll exports it).
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards, int* startInfo);

namespace platform {

std::vector<std::string> CommandArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    int startInfo = 0;
    std::vector<std::string> arguments;
    if (__wgetmainargs(&count, &wide, &environment, 0, &startInfo) == 0 && wide != nullptr) {
        for (int k = 1; k < count; ++k) {
            arguments.push_back(Utf8(wide[k]));
            // A folder in quotes that ends in a backslash, as completion
            // types it ("C:\My Packs\"), arrives as C:\My Packs": the
            // run-time takes \" for a quote within the argument. No Windows
            // path holds a quote: the backslash is what was meant.
            std::string& argument = arguments.back();
            if (!argument.empty() && argument.back() == '"') {
                argument.back() = '\\';
            }
        }
        return arguments;
    }
    for (int k = 1; k < argc; ++k) {
        arguments.push_back(argv[k]);  // as the ANSI code page holds them, should the wide line be missing
    }
    return arguments;
}

bool OptionsMayStartWithASlash() { return true; }

namespace {

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::wstring WithCrLf(const std::string& utf8) {
    std::wstring wide;
    for (wchar_t unit : Wide(utf8)) {
        if (unit == L'\n') {
            wide += L'\r';
        }
        wide += unit;
    }
    return wide;
}

// The code page of output to a file or pipe: the console's when it is
// UTF-8 (chcp 65001), which holds every name, otherwise the ANSI code page,
// as programs that print with the C library give it.
UINT OutputCodePage() {
    UINT console = GetConsoleOutputCP();
    return console == CP_UTF8 ? CP_UTF8 : GetACP();
}

// "?" for what the code page cannot hold, never a look-alike letter: a
// look-alike would name another file.
std::string InCodePage(const std::wstring& wide, UINT codePage) {
    if (wide.empty()) {
        return "";
    }
    // UTF-8 holds everything and takes neither flag nor fallback.
    DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const char* fallback = codePage == CP_UTF8 ? nullptr : "?";
    int length = static_cast<int>(wide.size());
    int size = WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, fallback, nullptr);
    std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) {
        WideCharToMultiByte(codePage, flags, wide.data(), length, bytes.data(), size, fallback, nullptr);
    }
    return bytes;
}

// The first failure to write standard output, as a system error code; 0
// while everything went out. Noted without allocating: a line said when
// memory has run out goes through here too.
DWORD outputFailure = 0;

void NoteFailure(DWORD which, DWORD code) {
    if (which == STD_OUTPUT_HANDLE && outputFailure == 0) {
        outputFailure = code != ERROR_SUCCESS ? code : ERROR_WRITE_FAULT;
    }
}

// The code the C run-time keeps for its last failed write (_doserrno); the
// thread's last error may have been reset since.
DWORD StreamFailureCode() {
    DWORD code = static_cast<DWORD>(_doserrno);
    return code != ERROR_SUCCESS ? code : GetLastError();
}

bool WriteToConsole(HANDLE console, const std::wstring& text) {
    // Consoles take a limited amount per call.
    constexpr size_t kChunk = 8192;
    for (size_t at = 0; at < text.size();) {
        DWORD written = 0;
        DWORD length = static_cast<DWORD>(std::min(kChunk, text.size() - at));
        if (!WriteConsoleW(console, text.data() + at, length, &written, nullptr) || written == 0) {
            return false;
        }
        at += written;
    }
    return true;
}

bool WriteBytes(HANDLE handle, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &written, nullptr) ||
            written == 0) {
            return false;
        }
        at += written;
    }
    return true;
}

// Whether the process was given this standard handle at all: one started
// without a console and without handles (DETACHED_PROCESS, no redirection)
// has nobody to write to, which is no failure.
bool Given(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// Text for a C stream in `codePage`; the stream, in text mode, ends its
// lines in CRLF. Standard error is unbuffered: each line goes out
// as it is written, after what standard output holds.
void WriteToStream(DWORD which, FILE* stream, const std::string& utf8, UINT codePage) {
    std::string bytes = InCodePage(Wide(utf8), codePage);
    _doserrno = 0;
    SetLastError(ERROR_SUCCESS);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
        NoteFailure(which, StreamFailureCode());
    }
}

// A console is written directly, line ends made CRLF here; anything else
// goes through the C stream in `codePage`, keeping its buffering.
void Emit(DWORD which, FILE* stream, const std::string& utf8, UINT codePage) {
    HANDLE handle = GetStdHandle(which);
    if (!Given(handle)) {
        return;
    }
    if (IsConsole(handle)) {
        std::fflush(stream);
        if (!WriteToConsole(handle, WithCrLf(utf8))) {
            NoteFailure(which, GetLastError());
        }
    } else {
        WriteToStream(which, stream, utf8, codePage);
    }
}

bool IsModifierKey(WORD key) {
    switch (key) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL: return true;
        default: return false;
    }
}

// Whether the console's window is on the screen (minimised counts: it is
// on the task bar). user32.dll is loaded only here, so that the programs
// import nothing but the kernel and the C run-time and a run from a script
// never loads it; it is a known DLL, taken from the system folder whatever
// lies beside the program. Where it cannot be loaded there is no screen to
// show a window on.
bool ConsoleWindowIsVisible() {
    HWND window = GetConsoleWindow();
    if (window == nullptr) {
        return false;
    }
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    if (user32 == nullptr) {
        return false;
    }
    using IsWindowVisibleFunction = BOOL(WINAPI*)(HWND);
    auto isWindowVisible =
        reinterpret_cast<IsWindowVisibleFunction>(reinterpret_cast<void*>(GetProcAddress(user32, "IsWindowVisible")));
    return isWindowVisible != nullptr && isWindowVisible(window);
}

void WaitForKey(HANDLE input) {
    // Keys pressed while the program ran do not count.
    FlushConsoleInputBuffer(input);
    for (;;) {
        INPUT_RECORD record;
        DWORD read = 0;
        if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) {
            return;
        }
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
            !IsModifierKey(record.Event.KeyEvent.wVirtualKeyCode)) {
            return;
        }
    }
}

}  // namespace

void WriteOutput(const std::string& text) { Emit(STD_OUTPUT_HANDLE, stdout, text, OutputCodePage()); }

void WriteUtf8Output(const std::string& text) { Emit(STD_OUTPUT_HANDLE, stdout, text, CP_UTF8); }

std::u16string NameUnits(const std::string& name) { return Utf16FromUtf8(name); }

void FlushOutput() noexcept {
    _doserrno = 0;
    SetLastError(ERROR_SUCCESS);
    if (std::fflush(stdout) != 0) {
        NoteFailure(STD_OUTPUT_HANDLE, StreamFailureCode());
    }
}

void WriteError(const std::string& text) {
    FlushOutput();
    Emit(STD_ERROR_HANDLE, stderr, text, OutputCodePage());
}

void PrepareStandardStreams() {
    // The C run-time buffers standard error that goes to a file or pipe:
    // each line would come long after the lines written around it.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

bool OutputFailed() noexcept {
    FlushOutput();
    return outputFailure != 0;
}

std::string OutputFailureWords() { return outputFailure != 0 ? MessageOf(outputFailure) : ""; }

PreparedLine PrepareLine(const std::string& utf8) {
    PreparedLine line;
    line.forConsole = WithCrLf(utf8);
    line.forFile = InCodePage(line.forConsole, OutputCodePage());
    return line;
}

void WritePreparedLine(DWORD which, const PreparedLine& line) {
    HANDLE handle = GetStdHandle(which);
    if (!Given(handle)) {
        return;
    }
    bool written = IsConsole(handle) ? WriteToConsole(handle, line.forConsole) : WriteBytes(handle, line.forFile);
    if (!written) {
        NoteFailure(which, GetLastError());
    }
}

struct ReadyLine::Line {
    PreparedLine prepared;
};

ReadyLine::ReadyLine(LineStream stream) : stream(stream) {}

ReadyLine::~ReadyLine() { delete line; }

void ReadyLine::Prepare(const std::string& text) {
    auto made = new Line{PrepareLine(text)};
    delete line;
    line = made;
}

bool ReadyLine::Ready() const { return line != nullptr; }

void ReadyLine::Write() const noexcept {
    if (line != nullptr) {
        FlushOutput();
        WritePreparedLine(stream == LineStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, line->prepared);
    }
}

namespace {

ConsoleState CurrentConsoleState() {
    ConsoleState state;
    DWORD processes[4];
    state.processesOnConsole = GetConsoleProcessList(processes, 4);
    state.inputIsConsole = IsConsole(GetStdHandle(STD_INPUT_HANDLE));
    state.outputIsConsole = IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
    state.errorIsConsole = IsConsole(GetStdHandle(STD_ERROR_HANDLE));
    // The window only matters for a console of its own: a run from a console
    // window or a script never looks at it.
    state.windowVisible = state.processesOnConsole == 1 && ConsoleWindowIsVisible();
    return state;
}

}  // namespace

bool ConsoleClosesWithProgram() { return ShouldAskForKeyBeforeClosing(CurrentConsoleState()); }

void FinishConsole(const std::string& keyPrompt) {
    FlushOutput();
    if (!ConsoleClosesWithProgram()) {
        return;
    }
    Emit(STD_OUTPUT_HANDLE, stdout, keyPrompt, OutputCodePage());
    WaitForKey(GetStdHandle(STD_INPUT_HANDLE));
}

}  // namespace platform
