// The Windows backend (backend.h): listing the folder, what names lead to,
// the primitives of the safe replacement, the console control handler that
// guards it and the folder's lock. Every name goes to the system in its
// "\\?\" form (SystemPath).

#include "win32_support.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "backend.h"
#include "pending_names.h"
#include "platform_policy.h"

namespace platform {

// The lock is a mutex of the system named after the folder (its volume's
// serial number and its file ID), so that no file comes and goes in the
// folder for it, as a watcher or a sync client would see. The system lets go
// of a mutex whose holder ends, however it ends: the next to wait finds it
// abandoned and takes it.
struct FolderLock::Held {
    HANDLE mutex;
};

namespace {

// Attributes the replacement takes over from the file it replaces.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The temporary file being written, for the reason of a failed write.
FILE* writing = nullptr;

bool IsNotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The kind of what `path` leads to, links followed; Unknown when it cannot
// be reached (a dangling link).
EntryKind KindOfPath(const std::wstring& path) {
    OwnedHandle handle(OpenExisting(path, 0, FILE_FLAG_BACKUP_SEMANTICS));
    if (!handle) {
        return EntryKind::Unknown;
    }
    BY_HANDLE_FILE_INFORMATION info;
    return KindOfHandle(handle.Get(), info);
}

EntryKind KindOfListed(const WIN32_FIND_DATAW& data, const std::string& name) {
    // A link is what it leads to, as on systems whose links are followed.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return KindOfPath(SystemPath(name));
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return EntryKind::Folder;
    }
    return data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE ? EntryKind::Device : EntryKind::RegularFile;
}

// Whether the name itself, whose attributes are `attributes`, is a link: a
// symbolic link or a junction. Other reparse points (a file a cloud service
// keeps only online, say) are the files they stand for.
bool IsLink(const std::wstring& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return false;
    }
    OwnedHandle handle(
        OpenExisting(path, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!handle || !GetFileInformationByHandleEx(handle.Get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        return true;  // a reparse point that cannot be told: not taken for a file
    }
    return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

// What `path` leads to, opened for no access at all, which looks at it
// whoever holds it open: the name's own attributes in `attributes`, whether
// it is a link in `isLink` (set even when what it leads to cannot be
// examined). Missing: nothing has the name, or it is a link that leads
// nowhere. Failed: `why` says why it cannot be examined (something that is
// there but cannot be opened, a FIFO under Wine for one).
enum class Looked { Found, Missing, Failed };
Looked LookAt(const std::wstring& path, DWORD& attributes, bool& isLink, OwnedHandle& handle, std::string& why) {
    attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        if (IsNotFound(code)) {
            return Looked::Missing;
        }
        why = MessageOf(code);
        return Looked::Failed;
    }
    isLink = IsLink(path, attributes);
    handle.Reset(OpenExisting(path, 0, FILE_FLAG_BACKUP_SEMANTICS));
    if (!handle) {
        DWORD code = GetLastError();
        if (isLink && IsNotFound(code)) {
            return Looked::Missing;
        }
        why = MessageOf(code);
        return Looked::Failed;
    }
    return Looked::Found;
}

enum class Replaceable { Yes, Held, Refused };

// Asks the system whether the file may be renamed over, or away, which
// needs the right to delete it and, on Windows, that no program has it open
// at all, whatever it shares (an editor that shares reads, writes and
// deletes still keeps it from being replaced). Opened for DELETE alone, never
// for writing, sharing nothing, and closed at once: only a program that
// opens the file in that very moment is kept waiting.
Replaceable AskToReplace(const std::wstring& path, std::string& why) {
    OwnedHandle probe(
        CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (probe) {
        return Replaceable::Yes;
    }
    DWORD code = GetLastError();
    why = MessageOf(code);
    return code == ERROR_SHARING_VIOLATION ? Replaceable::Held : Replaceable::Refused;
}

// Whether a rename or removal that failed with `code` failed because
// another program holds the file `path` open.
bool HeldBecause(DWORD code, const std::wstring& path) {
    std::string ignored;
    return (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) &&
           AskToReplace(path, ignored) == Replaceable::Held;
}

// The pending temporary files. Console control events arrive on a thread of
// their own, so they are guarded: the handler either removes the files
// before the renames can start, or finds them already renamed.
CRITICAL_SECTION pendingLock;
PendingNames<wchar_t, 32768> pendingNames;
PreparedLine interruptedNotice;
bool interrupted = false;

BOOL WINAPI RemovePendingOnInterrupt(DWORD event) {
    EnterCriticalSection(&pendingLock);
    // Opened with FILE_SHARE_DELETE: a file goes when its handle closes, at
    // the latest when the process ends.
    if (pendingNames.RemoveEach([](const wchar_t* name) { DeleteFileW(name); })) {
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

class Win32Backend final : public Backend {
public:
    bool ListFolder(const std::function<bool(const std::string&)>& keep, std::vector<DirectoryEntry>& entries,
                    std::string& why) override {
        entries.clear();
        WIN32_FIND_DATAW data;
        // Every entry by its long name: the suffix is matched by the caller,
        // so that 8.3 short names match nothing.
        OwnedFind search(
            FindFirstFileExW(SystemPath("*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
        if (!search) {
            DWORD code = GetLastError();
            if (IsLackOfMemory(code)) {
                throw std::bad_alloc();
            }
            // A folder with no entry at all (the root of a drive may have not
            // even "." and "..") is empty, not unlistable.
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) {
                return true;
            }
            why = MessageOf(code);
            return false;
        }
        do {
            std::string name = Utf8(data.cFileName);
            if (keep(name)) {
                EntryKind kind = KindOfListed(data, name);
                entries.push_back({std::move(name), kind});
            }
        } while (FindNextFileW(search.Get(), &data));
        DWORD code = GetLastError();
        if (code == ERROR_NO_MORE_FILES) {
            return true;
        }
        if (IsLackOfMemory(code)) {
            throw std::bad_alloc();
        }
        // Broken off: the entries read are not the folder.
        entries.clear();
        why = MessageOf(code);
        return false;
    }

    unsigned long ProcessId() override { return GetCurrentProcessId(); }

    bool ProcessMayExist(unsigned long processId) override {
        OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId)));
        if (process.Get() == nullptr) {
            process.Release();
            // No such process; any other refusal (access denied) means there
            // is one.
            return GetLastError() != ERROR_INVALID_PARAMETER;
        }
        // A process that has ended but is still held open by someone is gone.
        DWORD code = 0;
        return !GetExitCodeProcess(process.Get(), &code) || code == STILL_ACTIVE;
    }

    bool Examine(const std::string& path, ReplacementTarget& target, std::string& why) override {
        std::wstring widePath = SystemPath(path);
        DWORD attributes = 0;
        OwnedHandle handle;
        switch (LookAt(widePath, attributes, target.isLink, handle, why)) {
            case Looked::Missing: return true;
            case Looked::Failed: return false;
            case Looked::Found: break;
        }
        target.exists = true;
        BY_HANDLE_FILE_INFORMATION info;
        target.regularFile = KindOfHandle(handle.Get(), info) == EntryKind::RegularFile;
        if (target.regularFile) {
            target.identity = IdentityOf(info);
            target.size = target.identity.size;
            // What the name leads to, for a link.
            attributes = info.dwFileAttributes;
        }
        handle.Reset();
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

    bool Identify(const std::string& path, PathStatus& status, std::string& why) override {
        status = PathStatus();
        DWORD attributes = 0;
        OwnedHandle handle;
        switch (LookAt(SystemPath(path), attributes, status.isLink, handle, why)) {
            case Looked::Missing: return true;
            case Looked::Failed: return false;
            case Looked::Found: break;
        }
        BY_HANDLE_FILE_INFORMATION info = {};
        status.kind = KindOfHandle(handle.Get(), info);
        status.identity.exists = true;
        if (status.kind == EntryKind::RegularFile || status.kind == EntryKind::Folder) {
            status.identity = IdentityOf(info);
        }
        return true;
    }

    double SecondsSince(int64_t modified) override {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        const int64_t ticks =
            static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
        return static_cast<double>(ticks - modified) / 1e7;  // 100 ns ticks
    }

    CreateOutcome CreateExclusive(const std::string& name, const ReplacementTarget& target, FILE*& stream,
                                  std::string& why) override {
        DWORD attributes = target.keptAttributes != 0 ? target.keptAttributes : FILE_ATTRIBUTE_NORMAL;
        // FILE_SHARE_DELETE: an interrupt may remove the file while it is open.
        std::wstring wideName = SystemPath(name);
        OwnedHandle handle(
            CreateFileW(wideName.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, attributes, nullptr));
        if (!handle) {
            DWORD code = GetLastError();
            why = MessageOf(code);
            return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? CreateOutcome::NameTaken
                   : IsLackOfMemory(code)                                    ? CreateOutcome::LackOfMemory
                                                                             : CreateOutcome::Failed;
        }
        bool lackOfMemory = false;
        int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle.Get()), _O_WRONLY | _O_BINARY);
        if (descriptor < 0) {
            lackOfMemory = errno == ENOMEM;
        } else {
            handle.Release();  // the descriptor's now
            if ((stream = _fdopen(descriptor, "wb")) != nullptr) {
                writing = stream;
                return CreateOutcome::Created;
            }
            lackOfMemory = errno == ENOMEM;
            _close(descriptor);  // closes the handle too
        }
        handle.Reset();
        DeleteFileW(wideName.c_str());
        why = MessageOf(lackOfMemory ? ERROR_NOT_ENOUGH_MEMORY : ERROR_TOO_MANY_OPEN_FILES);
        return lackOfMemory ? CreateOutcome::LackOfMemory : CreateOutcome::Failed;
    }

    void ClearWriteFailure() override {
        SetLastError(ERROR_SUCCESS);
        _doserrno = 0;
    }

    // The C library keeps the system's code of a failed write (_doserrno),
    // which the last error of the thread may no longer hold: calls made since
    // (the thread library's, for one) reset it. A write the system cut short
    // without an error (a file size limit under Wine) leaves no code at all:
    // one more byte at the end of the file, which goes anyway, gets the
    // system's reason.
    std::string WriteFailure() override {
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

    bool FlushToDisk(FILE* stream, std::string& why) override {
        HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
        if (!FlushFileBuffers(handle)) {
            why = MessageOf(GetLastError());
            return false;
        }
        return true;
    }

    bool CloseFile(FILE* stream, std::string& why) override {
        if (stream == writing) {
            writing = nullptr;
        }
        if (std::fclose(stream) != 0) {
            why = MessageOf(ERROR_WRITE_FAULT);
            return false;
        }
        return true;
    }

    FILE* OpenForReading(const std::string& path, FileIdentity& opened, std::string& why) override {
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

    size_t Read(FILE* stream, unsigned char* into, size_t most, std::string& why) override {
        return ReadFromFile(stream, into, most, why);
    }

    LinkOutcome Link(const std::string& existing, const std::string& name, std::string& why) override {
        if (CreateHardLinkW(SystemPath(name).c_str(), SystemPath(existing).c_str(), nullptr)) {
            return LinkOutcome::Linked;
        }
        DWORD code = GetLastError();
        why = MessageOf(code);
        switch (code) {
            case ERROR_ALREADY_EXISTS:
            case ERROR_FILE_EXISTS: return LinkOutcome::NameTaken;
            // No links on this file system (FAT, exFAT, some shares), or too
            // many.
            case ERROR_INVALID_FUNCTION:
            case ERROR_NOT_SUPPORTED:
            case ERROR_TOO_MANY_LINKS: return LinkOutcome::NotAllowed;
            default: return LinkOutcome::Failed;
        }
    }

    // A rename within one folder: readers see the old file or the new one,
    // and WRITE_THROUGH returns only once the rename is on disk. Another
    // program that has either file open for a moment makes it fail; which
    // one it holds is asked, so that the words name that file.
    RenameOutcome RenameOver(const std::string& from, const std::string& to, std::string& why) override {
        std::wstring wideFrom = SystemPath(from), wideTo = SystemPath(to);
        if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            // Two names of one file (a second run kept the same old
            // default.mtl as its backup): where the rename leaves both, as
            // under Wine, the name renamed goes all the same; it is this
            // run's own temporary name.
            if (GetFileAttributesW(wideFrom.c_str()) != INVALID_FILE_ATTRIBUTES && !DeleteFileW(wideFrom.c_str())) {
                why = MessageOf(GetLastError());
            }
            return RenameOutcome::Renamed;
        }
        DWORD code = GetLastError();
        why = MessageOf(code);
        // Access denied for another reason (a read-only target, a share's
        // rights) is no file held, and no wait ends it.
        return HeldBecause(code, wideFrom) ? RenameOutcome::SourceBusy
               : HeldBecause(code, wideTo) ? RenameOutcome::TargetBusy
                                           : RenameOutcome::Failed;
    }

    // Asked before the old file gets a second name: a link made while
    // another program holds the file could not be removed again until that
    // program lets go, whatever it shares. A refusal of another kind is for
    // the rename itself to find out.
    RenameOutcome MayRenameOver(const std::string& path, std::string& why) override {
        return AskToReplace(SystemPath(path), why) == Replaceable::Held ? RenameOutcome::TargetBusy
                                                                        : RenameOutcome::Renamed;
    }

    // Windows exchanges no names: the target is identified just before it
    // is renamed over instead.
    ExchangeOutcome Exchange(const std::string&, const std::string&, std::string&) override {
        return ExchangeOutcome::NotPossible;
    }

    // Without MOVEFILE_REPLACE_EXISTING the system renames only where nothing
    // has the name.
    PlaceOutcome Place(const std::string& from, const std::string& to, std::string& why) override {
        std::wstring wideFrom = SystemPath(from);
        if (MoveFileExW(wideFrom.c_str(), SystemPath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
            return PlaceOutcome::Placed;
        }
        DWORD code = GetLastError();
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
            return PlaceOutcome::NameTaken;
        }
        why = MessageOf(code);
        return HeldBecause(code, wideFrom) ? PlaceOutcome::SourceBusy : PlaceOutcome::Failed;
    }

    RemoveOutcome Remove(const std::string& name, std::string& why) override {
        std::wstring wideName = SystemPath(name);
        if (DeleteFileW(wideName.c_str())) {
            return RemoveOutcome::Removed;
        }
        DWORD code = GetLastError();
        if (IsNotFound(code)) {
            return RemoveOutcome::Removed;
        }
        why = MessageOf(code);
        return HeldBecause(code, wideName) ? RemoveOutcome::Busy : RemoveOutcome::Failed;
    }

    // MOVEFILE_WRITE_THROUGH has made the rename durable already.
    bool SyncFolder(const std::string&, std::string&) override { return true; }

    void Pause() override { Sleep(policy::kHeldPauseMilliseconds); }

    void ArmInterrupts(const std::string& notice) override {
        // Made once and never deleted: a handler thread started just before
        // the guard is disarmed may still enter it.
        static bool lockMade = false;
        if (!lockMade) {
            InitializeCriticalSection(&pendingLock);
            lockMade = true;
        }
        PreparedLine prepared = PrepareLine(notice);
        EnterCriticalSection(&pendingLock);
        pendingNames.Clear();
        interruptedNotice = std::move(prepared);
        interrupted = false;
        LeaveCriticalSection(&pendingLock);
        SetConsoleCtrlHandler(RemovePendingOnInterrupt, TRUE);
    }

    void DisarmInterrupts() override {
        SetConsoleCtrlHandler(RemovePendingOnInterrupt, FALSE);
        EnterCriticalSection(&pendingLock);
        pendingNames.Clear();
        LeaveCriticalSection(&pendingLock);
    }

    // A critical section may be entered again by the thread that holds it:
    // holds nest.
    void HoldInterrupts() override {
        DWORD code = GetLastError();
        EnterCriticalSection(&pendingLock);
        SetLastError(code);
    }

    void ReleaseInterrupts() override {
        DWORD code = GetLastError();
        LeaveCriticalSection(&pendingLock);
        SetLastError(code);
    }

    void SetPending(PendingSlot slot, const std::string* name) override {
        if (name == nullptr) {
            pendingNames.Set(slot, nullptr, 0);
            return;
        }
        std::wstring wide = SystemPath(*name);
        pendingNames.Set(slot, wide.c_str(), wide.size());
    }

    bool Interrupted() override { return interrupted; }

    LockAttempt TryFolderLock(FolderLock::Held*& held, std::string& why) override {
        OwnedHandle folder(OpenExisting(SystemPath("."), 0, FILE_FLAG_BACKUP_SEMANTICS));
        BY_HANDLE_FILE_INFORMATION info;
        if (!folder || !GetFileInformationByHandle(folder.Get(), &info)) {
            DWORD code = GetLastError();
            if (IsLackOfMemory(code)) {
                throw std::bad_alloc();
            }
            why = MessageOf(code);
            return LockAttempt::Failed;
        }
        folder.Reset();
        // In the global namespace: runs of every user and session take turns.
        auto hex = [](DWORD value) {
            std::wstring digits(8, L'0');
            for (int k = 7; k >= 0; --k, value >>= 4) {
                digits[static_cast<size_t>(k)] = L"0123456789abcdef"[value & 15];
            }
            return digits;
        };
        const std::wstring name = L"Global\\mtlmerge-folder-" + hex(info.dwVolumeSerialNumber) + L"-" +
                                  hex(info.nFileIndexHigh) + hex(info.nFileIndexLow);
        HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        if (mutex == nullptr) {
            DWORD code = GetLastError();
            // Made by a run of another user, which is still going.
            if (code == ERROR_ACCESS_DENIED) {
                return LockAttempt::Busy;
            }
            if (IsLackOfMemory(code)) {
                throw std::bad_alloc();
            }
            why = MessageOf(code);
            return LockAttempt::Failed;
        }
        DWORD waited = WaitForSingleObject(mutex, 0);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
            held = new (std::nothrow) FolderLock::Held{mutex};
            if (held == nullptr) {
                ReleaseMutex(mutex);
                CloseHandle(mutex);
                throw std::bad_alloc();
            }
            return LockAttempt::Held;
        }
        DWORD code = GetLastError();
        CloseHandle(mutex);
        if (waited == WAIT_TIMEOUT) {
            return LockAttempt::Busy;
        }
        why = MessageOf(code);
        return LockAttempt::Failed;
    }

    // Let go of by the thread that took it, the main thread.
    void ReleaseFolderLock(FolderLock::Held* held) noexcept override {
        ReleaseMutex(held->mutex);
        CloseHandle(held->mutex);
        delete held;
    }
};

}  // namespace

Backend& SystemBackend() {
    static Win32Backend backend;
    return backend;
}

}  // namespace platform
