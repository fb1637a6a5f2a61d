#pragma once

// What became of one library file, whoever read it and however far: the
// merge, which reads it whole, mtlinfo, which reads only as far as the check
// needs, the restore, which keeps its bytes. One judge fills it
// (JudgeLibraryFile, library_judge.h), and whatever follows takes it as it
// is: the lines of both programs, whether default.mtl may be replaced, and
// whether a backup or an original may be put back or rebuilt from.

#include <cstdint>
#include <string>

#include "library/library_check.h"
#include "platform/files.h"

struct LibraryFile {
    // Not opened: nothing has its name, or it is no regular file but this,
    // or another program holds it sharing no reads (Windows), or the
    // system would not open it for another reason. `openError`: the
    // system's words, but for what is no regular file.
    bool missing = false;
    platform::EntryKind notRegular = platform::EntryKind::RegularFile;
    bool held = false;
    std::string openError;

    bool opened = false;
    uint64_t size = 0;                // opened: its size then
    platform::FileIdentity identity;  // opened: the file it was; otherwise none
    std::string readError;            // opened, but a read failed: the system's words
    // Read: the check's verdict of the bytes read, with the header's count
    // and, when it is left out, the rule it breaks and where. A file whose
    // reading failed has none.
    LibraryVerdict verdict;

    bool Read() const { return opened && readError.empty(); }
    bool Accepted() const { return Read() && verdict.accepted; }
    // As the header stores it.
    int32_t MaterialCount() const { return verdict.header.materialCount; }
};
