// The form in which the Win32 backend hands names to the system.

#include "win32_support.h"

namespace platform {

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// GetFullPathNameW, grown to whatever length the path has; empty when the
// system cannot resolve it.
std::wstring FullPathOf(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return L"";
        }
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);  // the size needed, the terminating zero included
    }
}

}  // namespace

std::wstring SystemPath(const std::string& utf8) {
    std::wstring path = Wide(utf8);
    // Already in a form the system takes as it is.
    if (path.empty() || StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\") || StartsWith(path, L"\\??\\")) {
        return path;
    }
    // The "\\?\" form knows only backslashes.
    for (wchar_t& unit : path) {
        if (unit == L'/') {
            unit = L'\\';
        }
    }
    // GetFullPathNameW would make "nul.mtl" the device \\.\nul and drop the
    // dot of "pack.": the file's own name is never given to it, only the
    // folder that holds it. A colon other than a drive's belongs to the name
    // (a stream of the file).
    size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos && path.size() >= 2 && path[1] == L':') {
        cut = 1;  // "C:pack.mtl", in the current folder of drive C:
    }
    std::wstring folder = cut == std::wstring::npos ? std::wstring(L".") : path.substr(0, cut + 1);
    std::wstring name = cut == std::wstring::npos ? path : path.substr(cut + 1);
    if (name == L"." || name == L"..") {
        folder = path;
        name.clear();
    }
    std::wstring full = FullPathOf(folder);
    if (full.empty()) {
        return path;  // whose open then says what is wrong with it
    }
    if (!name.empty()) {
        if (full.back() != L'\\') {
            full += L'\\';
        }
        full += name;
    }
    if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) {
        return full;
    }
    if (StartsWith(full, L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
    }
    return L"\\\\?\\" + full;
}

}  // namespace platform
