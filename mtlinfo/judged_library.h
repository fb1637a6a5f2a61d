#pragma once

#include <string>
#include <vector>

#include "library/library_check.h"

// One library file read whole and judged by the library check, as the merge
// would judge it.
struct JudgedLibrary {
    bool opened = false;
    // Not opened: "cannot be opened: " or "cannot be read: " and the system's reason.
    std::string unreadable;
    LibraryVerdict verdict;
    std::vector<EntryLocation> entries;  // accepted: every entry, in file order
    std::vector<unsigned char> bytes;    // the file's bytes, when they were asked to be kept

    bool Accepted() const { return opened && verdict.accepted; }
};

enum class KeepBytes { No, Yes };

// Opens `path` as a regular file, reads it whole and checks it. Only the
// buffer for the file's own bytes is allocated, sized from the file: nothing
// the bytes claim is trusted for an allocation.
JudgedLibrary JudgeLibrary(const char* path, KeepBytes keep = KeepBytes::No);
