// The form in which the Windows backend names files to the system: the
// "\\?\" form of the full path, the file's own name kept as it is.

#include <gtest/gtest.h>

#include <string>

#include "platform/win32_support.h"

namespace {

std::wstring CurrentFolder() {
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    return folder;
}

std::string Narrow(const std::wstring& wide) { return platform::Utf8(wide.c_str()); }

TEST(SystemPath, FullPathInTheFormTheSystemTakesAsItIs) {
    std::wstring here = CurrentFolder();
    ASSERT_GE(here.size(), 3u);
    ASSERT_NE(here.back(), L'\\') << "the tests run in a folder, not at a drive's root";
    std::wstring parent = here.substr(0, here.find_last_of(L'\\'));
    std::string deep;
    for (int k = 0; k < 30; ++k) {
        deep += "a-folder-of-a-long-path/";
    }
    struct Case {
        std::string name;
        std::wstring expected;
    };
    const Case cases[] = {
        {"pack.mtl", L"\\\\?\\" + here + L"\\pack.mtl"},
        // Names that Windows would take for its devices, or strip.
        {"nul.mtl", L"\\\\?\\" + here + L"\\nul.mtl"},
        {"CON.MTL", L"\\\\?\\" + here + L"\\CON.MTL"},
        {"com1.mtl", L"\\\\?\\" + here + L"\\com1.mtl"},
        {"pack.", L"\\\\?\\" + here + L"\\pack."},
        {"pack ", L"\\\\?\\" + here + L"\\pack "},
        {"pack.mtl:notes", L"\\\\?\\" + here + L"\\pack.mtl:notes"},  // a stream of the file
        // Folders resolved as Windows resolves them, slashes made backslashes.
        {"sub/lpt1.mtl", L"\\\\?\\" + here + L"\\sub\\lpt1.mtl"},
        {"sub\\..\\aux.mtl", L"\\\\?\\" + here + L"\\aux.mtl"},
        {"..", L"\\\\?\\" + parent},
        {"*", L"\\\\?\\" + here + L"\\*"},
        {"C:\\games\\prn.mtl", L"\\\\?\\C:\\games\\prn.mtl"},
        {"C:/games/./x/../default.mtl", L"\\\\?\\C:\\games\\default.mtl"},
        // A share.
        {"\\\\server\\share\\nul.mtl", L"\\\\?\\UNC\\server\\share\\nul.mtl"},
        {"//server/share/packs/a.mtl", L"\\\\?\\UNC\\server\\share\\packs\\a.mtl"},
        // Longer than MAX_PATH.
        {deep + "x.mtl", L"\\\\?\\" + here + L"\\" + platform::Wide(deep) + L"x.mtl"},
        // Already in a form the system takes as it is.
        {"\\\\?\\C:\\games\\nul.mtl", L"\\\\?\\C:\\games\\nul.mtl"},
        {"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
        // Beyond ASCII.
        {"日本.mtl", L"\\\\?\\" + here + L"\\日本.mtl"},
    };
    for (const Case& c : cases) {
        std::wstring expected = c.expected;
        for (wchar_t& unit : expected) {
            unit = unit == L'/' ? L'\\' : unit;
        }
        EXPECT_EQ(Narrow(platform::SystemPath(c.name)), Narrow(expected)) << c.name;
    }
}

}  // namespace
