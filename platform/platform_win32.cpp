// Windows: opening and reading files, helper threads, the command line's
// wildcards and the working folder, through the wide-character interfaces
// and the "\\?\" form of full paths (SystemPath), so that every name is the
// real one. The backend's primitives (backend.h) are in backend_win32.cpp,
// console output in console_win32.cpp.

#include "win32_support.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>

#include "command_line.h"
#include "threads.h"

namespace platform {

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

namespace {

uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

}  // namespace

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
    OwnedFind search(
        FindFirstFileExW(SystemPath(folder + "*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (search) {
        do {
            std::string name = Utf8(data.cFileName);
            if (name != "." && name != ".." && MatchesWildcards(name, pattern)) {
                names.push_back(std::move(name));
            }
        } while (FindNextFileW(search.Get(), &data));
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
        result.held = code == ERROR_SHARING_VIOLATION;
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

// The C run-time's stream reads what it is asked for, to the end.
size_t ReadOnce(FILE* stream, unsigned char* into, size_t most, std::string& failure) {
    return ReadFromFile(stream, into, most, failure);
}

size_t ReadFileAt(FILE* stream, uint64_t offset, void* into, size_t n, std::string& failure) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    size_t got = 0;
    while (got < n) {
        // The offset goes with each read.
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

// The Windows heap needs no preparing, and no limit of the process counts
// the address space that thread stacks reserve.
void PrepareForThreads() {}

bool MemoryIsLimited() { return false; }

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
