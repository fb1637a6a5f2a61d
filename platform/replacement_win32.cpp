// Win32 primitives of the safe replacement (file_replacement.cpp) and the
// console control handler that guards it. Every name goes to the system in
// its "\\?\" form (SystemPath).

#include "win32_support.h"

#include <fcntl.h>
#include <io.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "file_replacement.h"
#include "platform.h"

namespace platform {

namespace {

// Attributes the replacement takes over from the file it replaces.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The temporary file being written, for the reason of a failed write.
FILE* writing = nullptr;

HANDLE OpenExisting(const std::wstring& path, DWORD access, DWORD flags) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

enum class Replaceable { Yes, Held, Refused };

// Asks the system whether the file may be renamed over, which needs the
// right to delete it and, on Windows, that no program has it open at all,
// whatever it shares (an editor that shares reads, writes and deletes
// still keeps it from being replaced). Opened for DELETE alone, never for
// writing, sharing nothing, and closed at once: only a program that opens
// the file in that very moment is kept waiting.
Replaceable AskToReplace(const std::wstring& path, std::string& why) {
    HANDLE probe = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return Replaceable::Yes;
    }
    DWORD code = GetLastError();
    why = MessageOf(code);
    return code == ERROR_SHARING_VIOLATION ? Replaceable::Held : Replaceable::Refused;
}

bool Examine(const std::string& path, ReplacementTarget& target, std::string& why) {
    std::wstring widePath = SystemPath(path);
    DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return true;
        }
        // Something is there that cannot even be examined, a FIFO under
        // Wine for one: no reason to believe it may be replaced.
        why = MessageOf(code);
        return false;
    }
    target.exists = true;
    // No access asked for: this looks at the entry, whoever holds it open.
    HANDLE handle = OpenExisting(widePath, 0, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        why = MessageOf(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    target.regularFile = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
                         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    target.size = target.regularFile ? (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow : 0;
    if (target.regularFile) {
        target.identity = IdentityOf(info);
    }
    CloseHandle(handle);
    target.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    target.keptAttributes = attributes & kKeptAttributes;
    if (target.regularFile && !target.readOnly) {
        std::string refusal;
        switch (AskToReplace(widePath, refusal)) {
            case Replaceable::Yes: break;
            case Replaceable::Held: target.heldOpen = refusal; break;
            case Replaceable::Refused: target.writeRefusal = refusal; break;
        }
    }
    return true;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

CreateOutcome CreateExclusive(const std::string& name, const ReplacementTarget& target, FILE*& stream,
                              std::string& why) {
    DWORD attributes = target.keptAttributes != 0 ? target.keptAttributes : FILE_ATTRIBUTE_NORMAL;
    // FILE_SHARE_DELETE: an interrupt may remove the file while it is open.
    std::wstring wideName = SystemPath(name);
    HANDLE handle =
        CreateFileW(wideName.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        why = MessageOf(code);
        return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? CreateOutcome::NameTaken
               : IsLackOfMemory(code)                                    ? CreateOutcome::LackOfMemory
                                                                          : CreateOutcome::Failed;
    }
    bool lackOfMemory = false;
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        lackOfMemory = errno == ENOMEM;
        CloseHandle(handle);
    } else if ((stream = _fdopen(descriptor, "wb")) != nullptr) {
        writing = stream;
        return CreateOutcome::Created;
    } else {
        lackOfMemory = errno == ENOMEM;
        _close(descriptor);  // closes the handle too
    }
    DeleteFileW(wideName.c_str());
    why = MessageOf(lackOfMemory ? ERROR_NOT_ENOUGH_MEMORY : ERROR_TOO_MANY_OPEN_FILES);
    return lackOfMemory ? CreateOutcome::LackOfMemory : CreateOutcome::Failed;
}

void ClearStreamError() {
    SetLastError(ERROR_SUCCESS);
    _doserrno = 0;
}

// The C library keeps the system's code of a failed write (_doserrno), which
// the last error of the thread may no longer hold: calls made since (the
// thread library's, for one) reset it. A write the system cut short without
// an error (a file size limit under Wine) leaves no code at all: one more
// byte at the end of the file, which goes anyway, gets the system's reason.
std::string StreamError() {
    DWORD code = static_cast<DWORD>(_doserrno);
    if (code == ERROR_SUCCESS) {
        code = GetLastError();
    }
    if (code == ERROR_SUCCESS && writing != nullptr) {
        HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(writing)));
        const char byte = 0;
        DWORD written = 0;
        if (handle != INVALID_HANDLE_VALUE && !WriteFile(handle, &byte, 1, &written, nullptr)) {
            code = GetLastError();
        }
    }
    return MessageOf(code != ERROR_SUCCESS ? code : ERROR_WRITE_FAULT);
}

bool FlushToDisk(FILE* stream, std::string& why) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!FlushFileBuffers(handle)) {
        why = MessageOf(GetLastError());
        return false;
    }
    return true;
}

bool CloseStream(FILE* stream, std::string& why) {
    if (stream == writing) {
        writing = nullptr;
    }
    if (std::fclose(stream) != 0) {
        why = MessageOf(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}

// A rename within one folder: readers see the old file or the new one, and
// WRITE_THROUGH returns only once the rename is on disk.
RenameOutcome RenameOver(const std::string& from, const std::string& to, std::string& why) {
    std::wstring wideFrom = SystemPath(from);
    if (MoveFileExW(wideFrom.c_str(), SystemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Two names of one file (a second run kept the same old default.mtl
        // as its backup): where the rename leaves both, as under Wine, the
        // name renamed goes all the same; it is this run's own temporary name.
        if (GetFileAttributesW(wideFrom.c_str()) != INVALID_FILE_ATTRIBUTES) {
            DeleteFileW(wideFrom.c_str());
        }
        return RenameOutcome::Renamed;
    }
    DWORD code = GetLastError();
    why = MessageOf(code);
    // Another program has the target open for a moment.
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? RenameOutcome::TargetBusy
                                                                           : RenameOutcome::Failed;
}

// Asked before the old file gets a second name: a link made while another
// program holds the file could not be removed again until that program
// lets go, whatever it shares. A refusal of another kind is for the rename
// itself to find out.
RenameOutcome ProbeRename(const std::string& path, std::string& why) {
    return AskToReplace(SystemPath(path), why) == Replaceable::Held ? RenameOutcome::TargetBusy
                                                                    : RenameOutcome::Renamed;
}

LinkOutcome LinkAs(const std::string& existing, const std::string& name, std::string& why) {
    if (CreateHardLinkW(SystemPath(name).c_str(), SystemPath(existing).c_str(), nullptr)) {
        return LinkOutcome::Linked;
    }
    DWORD code = GetLastError();
    why = MessageOf(code);
    switch (code) {
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: return LinkOutcome::NameTaken;
        // No links on this file system (FAT, exFAT, some shares), or too many.
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_TOO_MANY_LINKS: return LinkOutcome::NotAllowed;
        default: return LinkOutcome::Failed;
    }
}

// Without MOVEFILE_REPLACE_EXISTING the system renames only where nothing
// has the name.
PlaceOutcome PlaceAs(const std::string& from, const std::string& to, std::string& why) {
    if (MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return PlaceOutcome::Placed;
    }
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
        return PlaceOutcome::NameTaken;
    }
    why = MessageOf(code);
    return PlaceOutcome::Failed;
}

FILE* OpenForReading(const std::string& path, FileIdentity& opened, std::string& why) {
    InputFile input = OpenRegularFile(path.c_str());
    if (input.lackOfMemory) {
        throw std::bad_alloc();
    }
    if (input.stream == nullptr) {
        why = input.error.empty() ? MessageOf(ERROR_INVALID_FUNCTION) : input.error;
    }
    opened = input.identity;
    return input.stream;
}

bool Identify(const std::string& path, FileIdentity& identity, std::string& why) {
    HANDLE handle = OpenExisting(SystemPath(path), 0, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        why = MessageOf(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(handle, &info) != 0;
    if (known) {
        identity = IdentityOf(info);
    } else {
        why = MessageOf(GetLastError());
    }
    CloseHandle(handle);
    return known;
}

void Remove(const std::string& name) { DeleteFileW(SystemPath(name).c_str()); }

// MOVEFILE_WRITE_THROUGH has made the rename durable already.
bool SyncFolder(const std::string&, std::string&) { return true; }

void Pause() { Sleep(25); }

// The pending temporary files. Console control events arrive on a thread of
// their own, so they are guarded: the handler either removes the files
// before the renames can start, or finds them already renamed.
CRITICAL_SECTION pendingLock;
wchar_t pendingTemporary[kPendingSlots][32768];
PreparedLine interruptedNotice;
bool interrupted = false;

BOOL WINAPI RemovePendingOnInterrupt(DWORD event) {
    EnterCriticalSection(&pendingLock);
    bool anyPending = false;
    for (wchar_t* pending : pendingTemporary) {
        if (pending[0] != L'\0') {
            // Opened with FILE_SHARE_DELETE: the file goes when its handle
            // closes, at the latest when the process ends.
            DeleteFileW(pending);
            pending[0] = L'\0';
            anyPending = true;
        }
    }
    if (anyPending) {
        WritePreparedLine(STD_ERROR_HANDLE, interruptedNotice);
    }
    interrupted = true;
    LeaveCriticalSection(&pendingLock);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        // What Windows' default handler does; Wine's would exit with 0.
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return FALSE;  // closing, logoff, shutdown: the default handler ends the process
}

void ArmInterrupts(const std::string& notice) {
    // Made once and never deleted: a handler thread started just before
    // the guard is disarmed may still enter it.
    static bool lockMade = false;
    if (!lockMade) {
        InitializeCriticalSection(&pendingLock);
        lockMade = true;
    }
    EnterCriticalSection(&pendingLock);
    for (wchar_t* pending : pendingTemporary) {
        pending[0] = L'\0';
    }
    interruptedNotice = PrepareLine(notice);
    interrupted = false;
    LeaveCriticalSection(&pendingLock);
    SetConsoleCtrlHandler(RemovePendingOnInterrupt, TRUE);
}

void DisarmInterrupts() {
    SetConsoleCtrlHandler(RemovePendingOnInterrupt, FALSE);
    EnterCriticalSection(&pendingLock);
    for (wchar_t* pending : pendingTemporary) {
        pending[0] = L'\0';
    }
    LeaveCriticalSection(&pendingLock);
}

void HoldInterrupts() {
    DWORD code = GetLastError();
    EnterCriticalSection(&pendingLock);
    SetLastError(code);
}

void ReleaseInterrupts() {
    DWORD code = GetLastError();
    LeaveCriticalSection(&pendingLock);
    SetLastError(code);
}

void SetPending(unsigned slot, const std::string* name) {
    assert(slot < kPendingSlots && "a pending file is one of the replacement's own");
    std::wstring wide = name != nullptr ? SystemPath(*name) : std::wstring();
    wchar_t* pending = pendingTemporary[slot];
    if (wide.size() >= std::size(pendingTemporary[slot])) {
        wide.clear();
    }
    std::copy(wide.begin(), wide.end(), pending);
    pending[wide.size()] = L'\0';
}

bool Interrupted() { return interrupted; }

const ReplacementSystem kWin32Replacement = {
    Examine,    ProcessId,   CreateExclusive, ClearStreamError, StreamError,      FlushToDisk,    CloseStream,
    RenameOver, ProbeRename, LinkAs,          PlaceAs,          OpenForReading,   Identify,       ReadFromFile,
    Remove,     SyncFolder,  Pause,           ArmInterrupts,    DisarmInterrupts, HoldInterrupts, ReleaseInterrupts,
    SetPending, Interrupted,
};

}  // namespace

const ReplacementSystem& SystemReplacement() { return kWin32Replacement; }

}  // namespace platform
