// hold_without_sharing [--share-read | --share-read-write | --share-all]
// [--as-soon-as-it-opens] FILE: opens FILE for reading with share mode 0, as
// an antivirus scan or an unfinished copy holds a file, and keeps it so until
// its standard input ends. With --share-read others may still read it; with
// --share-read-write read and write it, but not delete or rename it, as an
// editor or a game that has it open allows; with --share-all do all of that,
// though Windows still replaces no file that is open. With
// --as-soon-as-it-opens, FILE is a pattern ("*" and "?") of the current
// folder, and the first file that matches is opened as soon as it can be, as
// an on-access scanner opens a new file once its writer has closed it; it
// gives up when the file goes before it could open it; it writes "looking"
// once it looks. Once the file is held it writes one line, "held: <the
// system's words for a sharing violation>",
// so that a test knows when it may go on and what the system says to others
// meanwhile. Exit status: 0, or 2 when the file cannot be held.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace {

void Write(DWORD which, const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string MessageOf(DWORD code) {
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                  nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty() && (message.back() == ' ' || message.back() == '\r' || message.back() == '\n')) {
        message.pop_back();
    }
    return message;
}

int Fail(const std::string& what) {
    Write(STD_ERROR_HANDLE, "hold_without_sharing: " + what + "\n");
    return 2;
}

struct Mode {
    const wchar_t* option;
    DWORD sharing;
    // What anyone else now asks for, with the most generous sharing it can
    // offer, and is refused: what the hold does not share, or for a hold
    // that shares everything, the file to itself.
    DWORD refusedAccess;
    DWORD refusedSharing;
};

constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

const Mode kModes[] = {
    {L"--share-read", FILE_SHARE_READ, GENERIC_WRITE, kAll},
    {L"--share-read-write", FILE_SHARE_READ | FILE_SHARE_WRITE, DELETE, kAll},
    {L"--share-all", kAll, DELETE, 0},
};

}  // namespace

// Opens the first file that matches `pattern` as soon as it can be opened;
// gives up once a file matched and then went, or after a minute.
HANDLE OpenAsSoonAsItCan(const std::wstring& pattern, DWORD sharing, std::wstring& file) {
    const ULONGLONG deadline = GetTickCount64() + 60 * 1000;
    bool seen = false;
    while (GetTickCount64() < deadline) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            if (seen) {
                return INVALID_HANDLE_VALUE;
            }
            SwitchToThread();
            continue;
        }
        FindClose(search);
        seen = true;
        file = found.cFileName;
        HANDLE held =
            CreateFileW(file.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held != INVALID_HANDLE_VALUE) {
            return held;
        }
    }
    return INVALID_HANDLE_VALUE;
}

int wmain(int argc, wchar_t** argv) {
    Mode mode = {L"", 0, GENERIC_READ, kAll};
    bool asSoonAsItOpens = false;
    for (int k = 1; k + 1 < argc; ++k) {
        bool known = false;
        for (const Mode& candidate : kModes) {
            if (std::wstring(argv[k]) == candidate.option) {
                mode = candidate;
                known = true;
            }
        }
        if (std::wstring(argv[k]) == L"--as-soon-as-it-opens") {
            asSoonAsItOpens = known = true;
        }
        if (!known) {
            return Fail("unknown option");
        }
    }
    if (argc < 2 || argc > 4) {
        return Fail(
            "usage: hold_without_sharing [--share-read | --share-read-write | --share-all] "
            "[--as-soon-as-it-opens] FILE");
    }
    std::wstring file = argv[argc - 1];
    if (asSoonAsItOpens) {
        Write(STD_OUTPUT_HANDLE, "looking\n");
    }
    HANDLE held = asSoonAsItOpens ? OpenAsSoonAsItCan(file, mode.sharing, file)
                                  : CreateFileW(file.c_str(), GENERIC_READ, mode.sharing, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return Fail("cannot open the file: " + MessageOf(GetLastError()));
    }
    HANDLE other = CreateFileW(file.c_str(), mode.refusedAccess, mode.refusedSharing, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD refusal = GetLastError();
    if (other != INVALID_HANDLE_VALUE) {
        CloseHandle(other);
        return Fail("the file is open, but others may still open it");
    }
    if (refusal != ERROR_SHARING_VIOLATION) {
        return Fail("a second open failed with another error: " + MessageOf(refusal));
    }
    Write(STD_OUTPUT_HANDLE, "held: " + MessageOf(refusal) + "\n");
    char chunk[256];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &read, nullptr) && read > 0) {
    }
    CloseHandle(held);
    return 0;
}
