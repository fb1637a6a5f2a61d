#pragma once

// What the Win32 files of the platform layer share: names in the UTF-16 the
// wide-character interfaces take, and the system's words for an error.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// <windows.h> maps ReplaceFile to ReplaceFileW; the name here is our own.
#undef ReplaceFile

#include <string>

#include "files.h"
#include "names.h"
#include "owned.h"

namespace platform {

inline std::wstring Wide(const std::string& utf8) {
    std::u16string units = Utf16FromUtf8(utf8);
    return std::wstring(units.begin(), units.end());
}

inline std::string Utf8(const wchar_t* wide) {
    std::u16string units;
    for (; *wide != L'\0'; ++wide) {
        units += static_cast<char16_t>(*wide);
    }
    return Utf8FromUtf16(units);
}

// The name as the Win32 backend hands it to the system: "\\?\" and the full
// path ("\\?\UNC\server\share\..." on a share), which the system takes as it
// stands. So a file named like a device (nul.mtl, con.mtl, com1.mtl), one
// whose name ends in a dot, and one under a path longer than MAX_PATH are
// opened as on other systems, by their real name. Only the folder part is
// resolved as Windows resolves paths (".", "..", "/", a drive's current
// folder); the last part is kept as it is, but for "." and "..". Messages
// name files as the user or the listing did, never in this form.
std::wstring SystemPath(const std::string& utf8);

// The system's message for an error code, without the full stop and line
// end it comes with.
inline std::string MessageOf(DWORD code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? Utf8(text) : "error " + std::to_string(code);
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty() &&
           (message.back() == ' ' || message.back() == '.' || message.back() == '\r' || message.back() == '\n')) {
        message.pop_back();
    }
    return message;
}

// The identity of the file the system described in `info`.
inline FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity identity;
    identity.exists = true;
    identity.volume = info.dwVolumeSerialNumber;
    identity.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity.modified = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                             info.ftLastWriteTime.dwLowDateTime);
    return identity;
}

// Whether the system's error code says it lacked memory or resources.
inline bool IsLackOfMemory(DWORD code) {
    switch (code) {
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NO_SYSTEM_RESOURCES:
        case ERROR_NONPAGED_SYSTEM_RESOURCES:
        case ERROR_PAGED_SYSTEM_RESOURCES:
        case ERROR_COMMITMENT_LIMIT: return true;
        default: return false;
    }
}

// A handle of the system, closed however its owner's scope ends.
struct HandleTraits {
    using Handle = HANDLE;
    static Handle None() { return INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) { CloseHandle(handle); }
};
using OwnedHandle = Owned<HandleTraits>;

// A search of FindFirstFileExW, ended however its owner's scope ends.
struct FindTraits {
    using Handle = HANDLE;
    static Handle None() { return INVALID_HANDLE_VALUE; }
    static void Close(Handle search) { FindClose(search); }
};
using OwnedFind = Owned<FindTraits>;

// Opens an existing entry for `access`, sharing everything, without waiting
// on pipes and devices. No access at all looks at the entry whoever holds it
// open.
inline HANDLE OpenExisting(const std::wstring& path, DWORD access, DWORD flags) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// What an open handle is: a file on disk, a folder, a pipe or a device;
// `info` is filled for a file or folder on disk.
EntryKind KindOfHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info);

// A line made ready beforehand, so that it is written without converting
// anything: by a console control handler, or with no memory left.
struct PreparedLine {
    std::wstring forConsole;  // with CRLF
    // For a file or pipe, in the code page output goes there in (the
    // console's when it is UTF-8, otherwise the ANSI code page), with CRLF.
    std::string forFile;
};

PreparedLine PrepareLine(const std::string& utf8);
// Writes it to standard output (STD_OUTPUT_HANDLE) or error, after what the
// C library's standard output holds.
void WritePreparedLine(DWORD which, const PreparedLine& line);

}  // namespace platform
