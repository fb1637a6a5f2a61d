#pragma once

// Whether a merge may replace default.mtl: the one rule both programs go by,
// mtlmerge before it writes and mtlinfo when it tells what a merge would do.
// A file the merge could not read may still be someone's data, so only a
// missing or empty default.mtl, or one that was read whole, is replaced.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

// What reading default.mtl found.
struct DefaultLibraryState {
    bool opened = false;
    bool missing = false;  // not opened because there is none
    platform::EntryKind notRegular = platform::EntryKind::RegularFile;  // not opened: it is this instead
    std::string openError;  // not opened otherwise: the system's words
    std::string readError;  // opened, but a read failed: the system's words
    uint64_t size = 0;      // opened: its size
    bool accepted = false;  // opened and read as a library
};

// What the system says of default.mtl as a file to replace.
struct TargetExamination {
    bool examined = false;  // false: it could not even be examined
    std::string why;        // why not, in the system's words
    platform::ReplacementTarget target;
};

// What the system says of `path` now.
TargetExamination ExamineTarget(const std::string& path);

enum class KeepReason {
    None,              // it may be replaced
    CannotBeRead,      // it exists but could not be opened or read
    NotALibrary,       // it was read, holds bytes, and is not a valid library
    TooManyMaterials,  // the merge holds more than a library can
    CannotBeExamined,
    NotRegularFile,
    ReadOnly,          // no write permission bit, or the read-only attribute, whoever runs the tool
    CannotBeWritten,   // the system would not let it be written
};

struct KeepDecision {
    KeepReason reason = KeepReason::None;
    // CannotBeRead: what it is instead of a regular file, or the system's
    // words; CannotBeExamined and CannotBeWritten: the system's words.
    platform::EntryKind notRegular = platform::EntryKind::RegularFile;
    std::string systemWords;
    size_t materials = 0;  // TooManyMaterials: how many the merge holds

    bool Keep() const { return reason != KeepReason::None; }
};

// The decision for a merge of `materials` materials, the reasons taken in
// this order: what reading found, the size of the merge, then what the
// system says of the file.
KeepDecision DecideReplacement(const DefaultLibraryState& read, size_t materials, const TargetExamination& target);
