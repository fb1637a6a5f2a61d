#pragma once

#include <string>
#include <vector>

#include "folder/replacement_policy.h"
#include "library/library_check.h"
#include "platform/files.h"

// One library file read whole and judged by the library check, as the merge
// would judge it.
struct JudgedLibrary {
    bool opened = false;   // opened, and read as far as the check needs
    bool missing = false;  // not opened because there is none
    platform::EntryKind notRegular = platform::EntryKind::RegularFile;  // not opened: it is this instead
    std::string openError;  // not opened otherwise: the system's words
    std::string readError;  // opened but a read failed: the system's words
    uint64_t size = 0;
    platform::FileIdentity identity;  // opened: the file it was
    LibraryVerdict verdict;
    std::vector<EntryLocation> entries;  // accepted: every entry, in file order
    std::vector<unsigned char> bytes;    // the file's bytes, when they were asked to be kept

    bool Accepted() const { return opened && verdict.accepted; }
    // Why the merge would leave it out, in words; empty when it is accepted.
    std::string WhyLeftOut() const;
    // What the merge's decision about default.mtl would go by.
    DefaultLibraryState AsDefaultLibrary() const;
    // What the decision to put it back as default.mtl would go by.
    BackupState AsBackup() const;
};

enum class KeepBytes { No, Yes };

// Opens `path` as a regular file and checks it. Without its bytes kept,
// only what the check needs is read (the header and the fixed fields of each
// entry), so any file size is judged in bounded memory; kept, it is read
// whole into a buffer sized from the file. Nothing the bytes claim is
// trusted for an allocation.
JudgedLibrary JudgeLibrary(const char* path, KeepBytes keep = KeepBytes::No);
