// Win32 backend: folder listing, opening and examining files, through the
// wide-character interfaces and the "\\?\" form of full paths
// (SystemPath), so that every name is the real one.

#include "win32_support.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "backend.h"
#include "platform.h"

namespace platform {

namespace {

// Opens an existing entry for `access` without waiting on pipes and devices.
HANDLE OpenExisting(const std::wstring& path, DWORD access, DWORD flags) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// What an open handle is: a file on disk, a folder, a pipe or a device.
EntryKind KindOfHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    switch (GetFileType(handle)) {
        case FILE_TYPE_DISK: break;
        case FILE_TYPE_PIPE: return EntryKind::Fifo;
        case FILE_TYPE_CHAR: return EntryKind::Device;
        default: return EntryKind::Unknown;
    }
    if (!GetFileInformationByHandle(handle, &info)) {
        return EntryKind::Unknown;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return EntryKind::Folder;
    }
    return info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE ? EntryKind::Device : EntryKind::RegularFile;
}

// The kind of what `path` leads to, links followed; Unknown when it cannot
// be reached (a dangling link).
EntryKind KindOfPath(const std::wstring& path) {
    // No access asked for: this looks at the entry and never blocks on it.
    HANDLE handle = OpenExisting(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        return EntryKind::Unknown;
    }
    BY_HANDLE_FILE_INFORMATION info;
    EntryKind kind = KindOfHandle(handle, info);
    CloseHandle(handle);
    return kind;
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

uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

}  // namespace

bool ListCurrentFolder(const std::function<bool(const std::string&)>& keep, std::vector<ListedEntry>& entries,
                       std::string& why) {
    entries.clear();
    WIN32_FIND_DATAW data;
    // Every entry by its long name: the suffix is matched by the caller, so
    // that 8.3 short names match nothing.
    HANDLE search = FindFirstFileExW(SystemPath("*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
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
    // Closed however the listing ends, out of memory too.
    struct Closer {
        HANDLE search;
        ~Closer() { FindClose(search); }
    } closer{search};
    do {
        std::string name = Utf8(data.cFileName);
        if (keep(name)) {
            EntryKind kind = KindOfListed(data, name);
            entries.push_back({std::move(name), kind});
        }
    } while (FindNextFileW(search, &data));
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

std::vector<std::string> FilesNamedBy(const std::string& argument) {
    size_t nameAt = argument.find_last_of("\\/");
    if (nameAt == std::string::npos && argument.size() >= 2 && argument[1] == ':') {
        nameAt = 1;  // "C:*.mtl"
    }
    nameAt = nameAt == std::string::npos ? 0 : nameAt + 1;
    std::string pattern = argument.substr(nameAt);
    if (pattern.find_first_of("*?") == std::string::npos) {
        return {argument};
    }
    std::string folder = argument.substr(0, nameAt);  // as the argument wrote it
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    // Every entry by its long name, matched here: Windows' own match would
    // find "pack.mtlx" for "*.mtl" through its short name PACK~1.MTL.
    HANDLE search =
        FindFirstFileExW(SystemPath(folder + "*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = Utf8(data.cFileName);
            if (name != "." && name != ".." && MatchesWildcards(name, pattern)) {
                names.push_back(std::move(name));
            }
        } while (FindNextFileW(search, &data));
        FindClose(search);
    }
    if (names.empty()) {
        return {argument};
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return ListsBefore(a, b); });
    for (std::string& name : names) {
        name.insert(0, folder);
    }
    return names;
}

InputFile OpenRegularFile(const char* path) {
    InputFile result;
    std::wstring widePath = SystemPath(path);
    // A folder cannot be opened for reading at all; say what it is rather
    // than that access is denied.
    DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        result.notRegular = EntryKind::Folder;
        return result;
    }
    HANDLE handle = OpenExisting(widePath, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // No file can have a name with a wildcard in it (a pattern that
        // matched nothing): nothing has that name.
        bool wildcard = std::strpbrk(path, "*?") != nullptr;
        result.missing =
            code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || (code == ERROR_INVALID_NAME && wildcard);
        result.lackOfMemory = IsLackOfMemory(code);
        result.error = MessageOf(code);
        return result;
    }
    BY_HANDLE_FILE_INFORMATION info;
    EntryKind kind = KindOfHandle(handle, info);
    if (kind != EntryKind::RegularFile) {
        CloseHandle(handle);
        result.notRegular = kind;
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
        result.lackOfMemory = errno == ENOMEM;
        _close(descriptor);  // closes the handle too
        result.error = MessageOf(result.lackOfMemory ? ERROR_NOT_ENOUGH_MEMORY : ERROR_TOO_MANY_OPEN_FILES);
        return result;
    }
    result.size = SizeOf(info);
    result.identity = IdentityOf(info);
    return result;
}

size_t ReadFromFile(FILE* stream, unsigned char* into, size_t most, std::string& failure) {
    // The C run-time reads with ReadFile and leaves its error code behind.
    SetLastError(ERROR_SUCCESS);
    size_t got = std::fread(into, 1, most, stream);
    if (got < most && std::ferror(stream)) {
        DWORD code = GetLastError();
        if (errno == ENOMEM || IsLackOfMemory(code)) {
            throw std::bad_alloc();
        }
        failure = MessageOf(code != ERROR_SUCCESS ? code : ERROR_READ_FAULT);
    }
    return got;
}

size_t ReadFileAt(FILE* stream, uint64_t offset, void* into, size_t n, std::string& failure) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    size_t got = 0;
    while (got < n) {
        // The offset goes with each read; reads of one handle from several
        // threads are taken one at a time by the system, each at its own.
        OVERLAPPED at = {};
        uint64_t position = offset + got;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD wanted = static_cast<DWORD>(std::min<size_t>(n - got, DWORD{1} << 30));
        DWORD read = 0;
        if (!ReadFile(handle, static_cast<char*>(into) + got, wanted, &read, &at)) {
            DWORD code = GetLastError();
            if (IsLackOfMemory(code)) {
                throw std::bad_alloc();
            }
            if (code != ERROR_HANDLE_EOF) {
                failure = MessageOf(code);
            }
            break;
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    return got;
}

PathInfo InspectPath(const char* path) {
    PathInfo result;
    HANDLE handle = OpenExisting(SystemPath(path), 0, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        result.kind = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? PathKind::Missing : PathKind::Other;
        return result;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool regular = KindOfHandle(handle, info) == EntryKind::RegularFile;
    result.kind = regular ? PathKind::RegularFile : PathKind::Other;
    result.size = regular ? SizeOf(info) : 0;
    CloseHandle(handle);
    return result;
}

bool EnterFolder(const std::string& path, std::string& why) {
    // As the system resolves a folder name (the way cmd's cd does), and
    // failing that by its real name, for a folder named like a device.
    if (SetCurrentDirectoryW(Wide(path).c_str()) || SetCurrentDirectoryW(SystemPath(path).c_str())) {
        return true;
    }
    why = MessageOf(GetLastError());
    return false;
}

std::string CurrentFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
        if (length == 0) {
            return "";
        }
        if (length < folder.size()) {
            folder.resize(length);
            break;
        }
        folder.resize(length);
    }
    if (folder.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        folder = L"\\\\" + folder.substr(8);
    } else if (folder.rfind(L"\\\\?\\", 0) == 0) {
        folder = folder.substr(4);
    }
    return Utf8(folder.c_str());
}

// Console control events arrive on a thread of their own, whatever other
// threads hold: there is nothing to hold back.
CleanupSignalsHeld::CleanupSignalsHeld() {}
CleanupSignalsHeld::~CleanupSignalsHeld() {}

bool ProcessMayExist(unsigned long processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
    if (process == nullptr) {
        // No such process; any other refusal (access denied) means there is one.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    // A process that has ended but is still held open by someone is gone.
    DWORD code = 0;
    bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

bool SecondsSinceModified(const std::string& name, double& seconds) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(SystemPath(name).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return false;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& time) {
        return static_cast<double>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    };
    seconds = (ticks(now) - ticks(data.ftLastWriteTime)) / 1e7;  // 100 ns ticks
    return true;
}

bool RemoveFile(const std::string& name) { return DeleteFileW(SystemPath(name).c_str()) != 0; }

bool RenameFile(const std::string& from, const std::string& to) {
    return MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool SameFile(const std::string& name, const std::string& other) {
    auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE handle = OpenExisting(SystemPath(path), 0, FILE_FLAG_BACKUP_SEMANTICS);
        if (handle == INVALID_HANDLE_VALUE) {
            return false;
        }
        bool known = GetFileInformationByHandle(handle, &info) != 0;
        CloseHandle(handle);
        return known;
    };
    BY_HANDLE_FILE_INFORMATION a, b;
    return identify(name, a) && identify(other, b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The lock is a mutex of the system named after the folder (its volume's
// serial number and its file ID), so that no file comes and goes in the
// folder for it, as a watcher or a sync client would see. The system lets go
// of a mutex whose holder ends, however it ends: the next to wait finds it
// abandoned and takes it.
struct FolderLock::Held {
    HANDLE mutex;
};

LockAttempt TryFolderLock(const std::string&, FolderLock::Held*& held, std::string& why) {
    HANDLE folder = OpenExisting(SystemPath("."), 0, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info;
    if (folder == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(folder, &info)) {
        DWORD code = GetLastError();
        if (folder != INVALID_HANDLE_VALUE) {
            CloseHandle(folder);
        }
        if (IsLackOfMemory(code)) {
            throw std::bad_alloc();
        }
        why = MessageOf(code);
        return LockAttempt::Failed;
    }
    CloseHandle(folder);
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
void ReleaseFolderLock(FolderLock::Held* held) noexcept {
    ReleaseMutex(held->mutex);
    CloseHandle(held->mutex);
    delete held;
}

// The Windows heap needs no preparing, and no limit of the process counts
// the address space that thread stacks reserve.
void PrepareForThreads() {}

bool MemoryIsLimited() { return false; }

// The thread library of the C++ run-time (winpthreads) makes a mutex at its
// first lock, and a condition variable when it is initialised or first
// waited for.
void ReadyForUse(std::mutex& mutex) {
    try {
        mutex.lock();
    } catch (const std::system_error&) {
        throw std::bad_alloc();
    }
    mutex.unlock();
}

void ReadyForUse(std::condition_variable& condition) {
    if (pthread_cond_init(condition.native_handle(), nullptr) != 0) {
        throw std::bad_alloc();
    }
}

// Windows frees a thread's stack when the thread ends.
struct SystemThread::State {
    std::thread thread;
};

SystemThread::~SystemThread() { Join(); }

bool SystemThread::Start(void (*body)(void*), void* argument) noexcept {
    if (state != nullptr) {
        return false;
    }
    try {
        state = new State{std::thread(body, argument)};
        return true;
    } catch (...) {
        return false;  // no thread, or not the memory for one
    }
}

void SystemThread::Join() noexcept {
    if (state != nullptr) {
        state->thread.join();
        delete state;
        state = nullptr;
    }
}

}  // namespace platform
