// Win32 backend. Folder listings come from FindFirstFileA/FindNextFileA in
// the order the volume delivers them (name order on NTFS).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// <windows.h> maps ReplaceFile to ReplaceFileA; the name here is our own.
#undef ReplaceFile

#include <fcntl.h>
#include <io.h>

#include <cstring>

#include "platform.h"

namespace platform {

namespace {

bool EndsWithIgnoringCase(const char* name, const std::string& suffix) {
    size_t length = std::strlen(name);
    return length >= suffix.size() && CompareNamesIgnoringCase(name + length - suffix.size(), suffix.c_str()) == 0;
}

// Folders and devices can never be read as a library. Reparse points (links)
// are followed when the file is opened, as the POSIX backend follows
// symbolic links; a link to anything but a regular file fails there.
bool IsNoFile(DWORD attributes) { return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0; }

std::string MessageOf(DWORD code) {
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                  nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty() && (message.back() == ' ' || message.back() == '.' || message.back() == '\r' ||
                                message.back() == '\n')) {
        message.pop_back();
    }
    return message;
}

std::string Reason(const char* what, DWORD code) { return std::string(what) + ": " + MessageOf(code); }

}  // namespace

class DirectorySearch {
public:
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string suffix;
    WIN32_FIND_DATAA data;
};

namespace {

// The search also matches 8.3 short names, so "pack.mtlx" turns up through
// "PACK~1.MTL"; only long names that really end in the suffix are handed on,
// which keeps the set of libraries the same as on other systems.
bool DeliverMatching(DirectorySearch* search, DirectoryEntry& entry, bool haveCurrent) {
    for (;;) {
        if (!haveCurrent) {
            if (!FindNextFileA(search->handle, &search->data)) {
                return false;
            }
        }
        haveCurrent = false;
        if (EndsWithIgnoringCase(search->data.cFileName, search->suffix)) {
            entry.name = search->data.cFileName;
            DWORD attributes = search->data.dwFileAttributes;
            entry.kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? EntryKind::Folder
                         : attributes & FILE_ATTRIBUTE_DEVICE  ? EntryKind::Device
                                                               : EntryKind::RegularFile;
            return true;
        }
    }
}

}  // namespace

DirectorySearch* FindFirstEntry(const char* pattern, DirectoryEntry& entry) {
    auto* search = new DirectorySearch;
    search->suffix = pattern[0] == '*' ? pattern + 1 : pattern;
    search->handle = FindFirstFileA(pattern, &search->data);
    if (search->handle == INVALID_HANDLE_VALUE) {
        delete search;
        return nullptr;
    }
    if (!DeliverMatching(search, entry, true)) {
        CloseSearch(search);
        return nullptr;
    }
    return search;
}

bool FindNextEntry(DirectorySearch* search, DirectoryEntry& entry) { return DeliverMatching(search, entry, false); }

void CloseSearch(DirectorySearch* search) {
    if (search->handle != INVALID_HANDLE_VALUE) {
        FindClose(search->handle);
    }
    delete search;
}

// The C run-time's comparison lowers both letters, so its sign for the six
// characters between 'Z' and 'a' differs from an upper-casing one; callers
// only ask whether two names are equal.
int CompareNamesIgnoringCase(const char* a, const char* b) { return _stricmp(a, b); }

// Windows file systems ignore letter case, so "default.mtl" would open
// DEFAULT.MTL anyway; the name as the folder holds it is kept all the same,
// for messages and for the rename, which would otherwise give the file the
// lower-case name. Under Wine on a case-sensitive volume several variants can
// exist: the exact name wins, as on other systems.
std::string ExistingNameIgnoringCase(const char* name) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(name, &data);
    if (search == INVALID_HANDLE_VALUE) {
        return name;
    }
    std::string found;
    do {
        if (std::strcmp(data.cFileName, name) == 0) {
            found = name;
            break;
        }
        if (found.empty() && CompareNamesIgnoringCase(data.cFileName, name) == 0) {
            found = data.cFileName;
        }
    } while (FindNextFileA(search, &data));
    FindClose(search);
    return found.empty() ? std::string(name) : found;
}

namespace {

// Opens an existing entry for `access` without waiting on pipes and devices.
HANDLE OpenExisting(const char* path, DWORD access, DWORD flags) {
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       flags, nullptr);
}

// A file on disk that is not a folder: pipes, consoles and devices are not.
bool IsRegularFile(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
           !IsNoFile(info.dwFileAttributes);
}

uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

}  // namespace

InputFile OpenRegularFile(const char* path) {
    InputFile result;
    HANDLE handle = OpenExisting(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) {
        result.error = MessageOf(GetLastError());
        return result;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!IsRegularFile(handle, info)) {
        CloseHandle(handle);
        result.error = "not a regular file";
        return result;
    }
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        result.error = MessageOf(ERROR_TOO_MANY_OPEN_FILES);
        return result;
    }
    result.stream = _fdopen(descriptor, "rb");
    if (result.stream == nullptr) {
        _close(descriptor);  // closes the handle too
        result.error = MessageOf(ERROR_TOO_MANY_OPEN_FILES);
        return result;
    }
    result.size = SizeOf(info);
    return result;
}

PathInfo InspectPath(const char* path) {
    PathInfo result;
    // No access asked for: this looks at the entry and never blocks on it.
    HANDLE file = OpenExisting(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        result.kind = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? PathKind::Missing : PathKind::Other;
        return result;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool regular = IsRegularFile(file, info);
    result.kind = regular ? PathKind::RegularFile : PathKind::Other;
    result.size = regular ? SizeOf(info) : 0;
    CloseHandle(file);
    return result;
}

namespace {

// The temporary file of a replacement in progress. Console control events
// arrive on a thread of their own, so the name is guarded: the handler either
// removes the file before the rename can start, or finds it already renamed.
CRITICAL_SECTION pendingLock;
char pendingTemporary[MAX_PATH * 4];
std::string interruptedNote;  // the line that says the target was left as it was
bool interrupted = false;

BOOL WINAPI RemoveTemporaryOnInterrupt(DWORD event) {
    EnterCriticalSection(&pendingLock);
    if (pendingTemporary[0] != '\0') {
        // Opened with FILE_SHARE_DELETE: the file goes when its handle closes,
        // at the latest when the process ends.
        DeleteFileA(pendingTemporary);
        pendingTemporary[0] = '\0';
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), interruptedNote.data(), static_cast<DWORD>(interruptedNote.size()),
                  &written, nullptr);
    }
    interrupted = true;
    LeaveCriticalSection(&pendingLock);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        // What Windows' default handler does; Wine's would exit with 0.
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return FALSE;  // closing, logoff, shutdown: the default handler ends the process
}

constexpr int kMoveAttempts = 40;
constexpr DWORD kMoveRetryMilliseconds = 25;

class InterruptGuard {
public:
    InterruptGuard() {
        // Made once and never deleted: a handler thread started just before
        // the guard goes away may still enter it.
        static bool lockMade = false;
        if (!lockMade) {
            InitializeCriticalSection(&pendingLock);
            lockMade = true;
        }
        pendingTemporary[0] = '\0';
        interrupted = false;
        SetConsoleCtrlHandler(RemoveTemporaryOnInterrupt, TRUE);
    }

    ~InterruptGuard() {
        SetConsoleCtrlHandler(RemoveTemporaryOnInterrupt, FALSE);
        Forget();
    }

    // Creates a new file beside `path` whose name ends in ".tmp", so that no
    // "*.mtl" search ever picks it up, and records it for the handler.
    HANDLE CreateTracked(const std::string& path, DWORD attributes, std::string& temporary) {
        EnterCriticalSection(&pendingLock);
        HANDLE file = INVALID_HANDLE_VALUE;
        DWORD code = ERROR_FILE_EXISTS;
        for (unsigned attempt = 0; attempt < 1000 && !interrupted; ++attempt) {
            temporary = path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt) + ".tmp";
            file = CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, attributes,
                               nullptr);
            code = GetLastError();
            if (file != INVALID_HANDLE_VALUE || (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)) {
                break;
            }
        }
        if (file != INVALID_HANDLE_VALUE) {
            std::strncpy(pendingTemporary, temporary.c_str(), sizeof pendingTemporary - 1);
            pendingTemporary[sizeof pendingTemporary - 1] = '\0';
            interruptedNote = "mtlmerge: " + path + " left unchanged: interrupted\r\n";
        }
        LeaveCriticalSection(&pendingLock);
        SetLastError(code);
        return file;
    }

    // Renames the temporary file over `path` unless an interrupt removed it.
    // Another program that has the target open for a moment (a second run,
    // a virus scanner) makes the rename fail with a sharing error; that is
    // waited out for a little while.
    bool MoveOver(const std::string& temporary, const char* path, DWORD& code) {
        for (int attempt = 0;; ++attempt) {
            EnterCriticalSection(&pendingLock);
            bool moved = !interrupted && MoveFileExA(temporary.c_str(), path,
                                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            code = moved ? ERROR_SUCCESS : interrupted ? ERROR_OPERATION_ABORTED : GetLastError();
            if (moved) {
                pendingTemporary[0] = '\0';
            }
            LeaveCriticalSection(&pendingLock);
            bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
            if (moved || !busy || attempt == kMoveAttempts - 1) {
                return moved;
            }
            Sleep(kMoveRetryMilliseconds);
        }
    }

    void Forget() {
        EnterCriticalSection(&pendingLock);
        pendingTemporary[0] = '\0';
        LeaveCriticalSection(&pendingLock);
    }

    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// Attributes the replacement takes over from the file it replaces.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

bool ReplaceFile(const char* path, const std::function<bool(FILE*)>& write, std::string& error) {
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    DWORD existing = GetFileAttributesA(path);
    if (existing != INVALID_FILE_ATTRIBUTES) {
        HANDLE target = OpenExisting(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
        BY_HANDLE_FILE_INFORMATION info;
        bool regular = target != INVALID_HANDLE_VALUE && IsRegularFile(target, info);
        if (target != INVALID_HANDLE_VALUE) {
            CloseHandle(target);
        }
        if (!regular) {
            error = "it is not a regular file";
            return false;
        }
        // MoveFileExA refuses a read-only target too, but only after the whole
        // library has been written; say so plainly and up front.
        if (existing & FILE_ATTRIBUTE_READONLY) {
            error = "it is read-only";
            return false;
        }
        // Asks the access question honestly (permissions, another program
        // holding it open) without truncating anything.
        HANDLE probe = OpenExisting(path, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL);
        if (probe == INVALID_HANDLE_VALUE) {
            error = Reason("it cannot be written", GetLastError());
            return false;
        }
        CloseHandle(probe);
        attributes = existing & kKeptAttributes;
        if (attributes == 0) {
            attributes = FILE_ATTRIBUTE_NORMAL;
        }
    } else {
        DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            // Something is there that cannot even be examined, a FIFO under
            // Wine for one: no reason to believe it may be replaced.
            error = Reason("it cannot be examined", code);
            return false;
        }
    }

    std::string temporary;
    InterruptGuard guard;
    HANDLE handle = guard.CreateTracked(path, attributes, temporary);
    if (handle == INVALID_HANDLE_VALUE) {
        error = Reason("cannot create a temporary file in its folder", GetLastError());
        return false;
    }

    auto fail = [&](const char* what, DWORD code) {
        DeleteFileA(temporary.c_str());
        guard.Forget();
        error = Reason(what, code);
        return false;
    };

    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return fail("cannot open the temporary file", ERROR_TOO_MANY_OPEN_FILES);
    }
    FILE* file = _fdopen(descriptor, "wb");
    if (file == nullptr) {
        _close(descriptor);
        return fail("cannot open the temporary file", ERROR_TOO_MANY_OPEN_FILES);
    }
    SetLastError(ERROR_SUCCESS);
    bool written;
    try {
        written = write(file) && std::fflush(file) == 0 && !std::ferror(file);
    } catch (...) {
        // Out of memory while writing: the temporary file goes all the same.
        std::fclose(file);
        DeleteFileA(temporary.c_str());
        guard.Forget();
        throw;
    }
    DWORD code = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT;
    if (written && !FlushFileBuffers(handle)) {
        written = false;
        code = GetLastError();
    }
    if (std::fclose(file) != 0 && written) {
        written = false;
        code = ERROR_WRITE_FAULT;
    }
    if (!written) {
        return fail("write failed", code);
    }
    // A rename within one folder: readers see the old library or the new one,
    // and WRITE_THROUGH returns only once the rename is on disk.
    if (!guard.MoveOver(temporary, path, code)) {
        return fail("cannot rename the temporary file over it", code);
    }
    return true;
}

void WriteOutput(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void FlushOutput() { std::fflush(stdout); }

void WriteError(const std::string& text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Console control events arrive on a thread of their own, whatever other
// threads hold: there is nothing to hold back.
CleanupSignalsHeld::CleanupSignalsHeld() {}
CleanupSignalsHeld::~CleanupSignalsHeld() {}

// The Windows heap needs no preparing.
void PrepareHeapForThreads() {}

void FinishConsole() { std::fflush(stdout); }

}  // namespace platform
