#pragma once

#include <string>
#include <vector>

#include "folder/folder_scan.h"
#include "folder/judged_library.h"
#include "platform/platform.h"

// One "*.mtl" entry of the current folder and what the merge does with it.
struct FolderLibrary {
    std::string shownName;  // as the merge names it: "default.mtl" for the folder's own library
    bool isDefault = false;
    bool skipped = false;                                     // no regular file, so no library
    platform::EntryKind kind = platform::EntryKind::Unknown;  // what a skipped entry is
    bool otherSpelling = false;  // skipped: default.mtl in another letter case, beside the one the merge uses
    JudgedLibrary library;                                    // not skipped: its verdict and entries

    // The merge counts it among the libraries read besides default.mtl.
    bool CountsAsRead() const { return !skipped && !isDefault && library.Accepted(); }
    bool LeftOut() const { return !skipped && !library.Accepted(); }
};

// The folder's libraries in the order the merge reads them, each judged as
// the merge would: default.mtl first when it exists, then any other spelling
// of it (skipped), then every other "*.mtl" entry of the scan.
std::vector<FolderLibrary> JudgeFolder(const FolderScan& scan);

// Says on stderr that the folder of `scan` could not be listed, and returns
// the exit status for it: nothing can be said of a folder not listed.
int CannotListFolder(const FolderScan& scan);
