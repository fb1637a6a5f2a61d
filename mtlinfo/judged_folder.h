#pragma once

#include <string>
#include <vector>

#include "chunked_output.h"
#include "engine/library_file.h"
#include "folder/folder_scan.h"
#include "json_writer.h"

// One "*.mtl" entry of the current folder and what the merge does with it.
struct FolderLibrary {
    std::string shownName;  // as the merge names it: "default.mtl" for the folder's own library
    bool isDefault = false;
    bool otherSpelling = false;  // default.mtl in another letter case, beside the one the merge uses: skipped
    // The merge reads it: the folder's default.mtl, or an entry the listing
    // shows to be a file (one shown to be none is never opened).
    bool readByTheMerge = false;
    // What the judge found, reading as far as the check needs; for an entry
    // never opened, what the listing says it is.
    LibraryFile file;
    std::vector<EntryLocation> entries;  // accepted: every entry, in file order

    // The merge counts it among the libraries read besides default.mtl.
    bool CountsAsRead() const { return !isDefault && !otherSpelling && file.Accepted(); }
    // The merge names it on stderr (MergeNamesIt).
    bool Named() const;
};

// The folder's libraries in the order the merge reads them, each judged as
// the merge would: default.mtl first when it exists, then any other spelling
// of it (skipped), then every other "*.mtl" entry of the scan. `defaultFile`
// receives what the judge found of default.mtl, also when it is missing.
std::vector<FolderLibrary> JudgeFolder(const FolderScan& scan, LibraryFile& defaultFile);

// Says what mtlinfo says of it, as a line or as JSON fields (SayLibrary,
// WriteLibraryFields); `defaultOnDisk` for another spelling of it.
void SayFolderLibrary(ChunkedOutput& out, const FolderLibrary& listed, const std::string& defaultOnDisk);
void WriteFolderLibraryFields(JsonWriter& json, const FolderLibrary& listed, const std::string& defaultOnDisk);

// Says on stderr that the folder of `scan` could not be listed, and returns
// the exit status for it: nothing can be said of a folder not listed.
int CannotListFolder(const FolderScan& scan);
