#pragma once

// What a run over a folder reads, for both programs: which entry is
// default.mtl, and the other "*.mtl" entries in the order they are read.
// One listing of the folder answers both.

#include <string>
#include <vector>

#include "platform/folder_listing.h"

struct FolderScan {
    static constexpr const char* kDefaultName = "default.mtl";

    // default.mtl as the folder holds it: that exact name when an entry has
    // it, otherwise the first case variant in listing order (DEFAULT.MTL on
    // a case-sensitive file system), otherwise kDefaultName.
    std::string defaultOnDisk = kDefaultName;
    // Every entry named default.mtl in some letter case, in listing order;
    // none of them is read as another library.
    std::vector<platform::DirectoryEntry> defaultSpellings;
    // Every other "*.mtl" entry, files or not, in the order they are read.
    std::vector<platform::DirectoryEntry> others;
    // Not empty when the folder could not be listed: the system's words.
    // Nothing else is known of it then, not even whether default.mtl is there.
    std::string listingError;

    // The names of the other entries that are read as library files.
    std::vector<std::string> OtherLibraryFiles() const;

    // Where the default.mtl that a merge replaces is kept: beside it, its
    // name and ".bak" (default.mtl.bak), which no "*.mtl" search finds.
    std::string BackupName() const { return defaultOnDisk + ".bak"; }
    // Where the folder's original is kept, the default.mtl that the first
    // merge replaced: its name and ".orig" (default.mtl.orig).
    std::string OriginalName() const { return defaultOnDisk + ".orig"; }
};

// Lists the current folder once.
FolderScan ScanFolder();
