#pragma once

// What a run over a folder reads, for both programs: which entry is
// default.mtl, and the other "*.mtl" entries in the order they are read.
// One listing of the folder answers both.

#include <string>
#include <vector>

#include "platform/platform.h"

// One "*.mtl" entry of the folder.
struct FolderEntry {
    std::string name;  // as the folder holds it
    platform::EntryKind kind = platform::EntryKind::Unknown;

    // Whether it is opened as a library file: regular files, and entries
    // that could not be examined, so that the reason comes from the open.
    bool ReadAsFile() const {
        return kind == platform::EntryKind::RegularFile || kind == platform::EntryKind::Unknown;
    }
};

struct FolderScan {
    static constexpr const char* kDefaultName = "default.mtl";

    // default.mtl as the folder holds it: that exact name when an entry has
    // it, otherwise the first case variant in listing order (DEFAULT.MTL on
    // a case-sensitive file system), otherwise kDefaultName.
    std::string defaultOnDisk = kDefaultName;
    // Every entry named default.mtl in some letter case, in listing order;
    // none of them is read as another library.
    std::vector<FolderEntry> defaultSpellings;
    // Every other "*.mtl" entry, files or not, in the order they are read.
    std::vector<FolderEntry> others;
    // Not empty when the folder could not be listed: the system's words.
    // Nothing else is known of it then, not even whether default.mtl is there.
    std::string listingError;

    // The names of the other entries that are read as library files.
    std::vector<std::string> OtherLibraryFiles() const;

    // Where the default.mtl that a merge replaces is kept: beside it, its
    // name and ".bak" (default.mtl.bak), which no "*.mtl" search finds.
    std::string BackupName() const { return defaultOnDisk + ".bak"; }
};

// Lists the current folder once.
FolderScan ScanFolder();
