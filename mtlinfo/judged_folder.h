#pragma once

#include <string>
#include <vector>

#include "folder/folder_scan.h"
#include "folder/judged_library.h"
#include "platform/platform.h"
#include "verdicts.h"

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
    // What mtlinfo says of it; `defaultOnDisk` for another spelling of it.
    Verdict VerdictOf(const std::string& defaultOnDisk) const;
};

// The folder's libraries in the order the merge reads them, each judged as
// the merge would: default.mtl first when it exists, then any other spelling
// of it (skipped), then every other "*.mtl" entry of the scan.
std::vector<FolderLibrary> JudgeFolder(const FolderScan& scan);

// Whether default.mtl (the first library, when it is one) holds byte for
// byte what a merge of the libraries would write, so that mtlmerge would
// write nothing. Only the entry the merge writes for each identifier is
// looked at: the last one read. The libraries that hold such entries are
// read once more; one that changed since it was judged makes the answer no.
bool DefaultHoldsTheMerge(const std::vector<FolderLibrary>& libraries, const std::string& defaultOnDisk,
                          size_t distinct);

// Says on stderr that the folder of `scan` could not be listed, and returns
// the exit status for it: nothing can be said of a folder not listed.
int CannotListFolder(const FolderScan& scan);
