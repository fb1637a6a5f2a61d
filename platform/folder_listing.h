#pragma once

// The entries of the current folder whose names match a pattern, in the
// order an NTFS volume lists them, on every system (ListsBefore, names.h).

#include <string>

#include "owned.h"

namespace platform {

// What a folder entry is. Only regular files can be libraries.
enum class EntryKind {
    RegularFile,
    Folder,
    Fifo,
    Device,
    Socket,
    Unknown,  // could not be examined (a dangling link, say): opening it tells why
};

// One entry of a folder, a link taken as what it leads to.
struct DirectoryEntry {
    std::string name;  // UTF-8, as the folder holds it
    EntryKind kind = EntryKind::Unknown;

    // Whether the entry is to be opened as a library file. An entry that
    // could not be examined is opened too, so that the reason comes from the
    // open.
    bool ReadAsFile() const { return kind == EntryKind::RegularFile || kind == EntryKind::Unknown; }
};

class DirectorySearch;

// Starts a search of the current folder for names matching `pattern`
// ("*" followed by a suffix, matched as CompareNamesIgnoringCase compares)
// and fills `entry` with the first match. Entries come in listing order
// (ListsBefore), on every system. Null when nothing matches, and null with
// the system's words in `whyNotListed` when the folder cannot be listed
// (whole): that is no empty folder. Throws std::bad_alloc when the system
// lacks the memory to list it.
DirectorySearch* FindFirstEntry(const char* pattern, DirectoryEntry& entry, std::string& whyNotListed);
// The next match, or false when the search is exhausted.
bool FindNextEntry(DirectorySearch* search, DirectoryEntry& entry);
void CloseSearch(DirectorySearch* search);

struct SearchTraits {
    using Handle = DirectorySearch*;
    static Handle None() { return nullptr; }
    static void Close(Handle search) { CloseSearch(search); }
};
using OwnedSearch = Owned<SearchTraits>;

}  // namespace platform
