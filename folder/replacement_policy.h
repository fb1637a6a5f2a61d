#pragma once

// Whether a merge may replace default.mtl: the one rule both programs go by,
// mtlmerge before it writes and mtlinfo when it tells what a merge would do.
// A file the merge could not read may still be someone's data, so only a
// missing or empty default.mtl, or one accepted as a library, is replaced.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/library_file.h"
#include "platform/replacement.h"

// What the system says of default.mtl as a file to replace.
struct TargetExamination {
    bool examined = false;  // false: it could not even be examined
    std::string why;        // why not, in the system's words
    platform::ReplacementTarget target;
};

// What the system says of `path` now. With `waitWhileHeld` (the merge and
// the restore, about to replace it), a file another program holds is asked
// about again for a while before that is the answer.
TargetExamination ExamineTarget(const std::string& path, bool waitWhileHeld = false);

enum class KeepReason {
    None,              // it may be replaced
    CannotBeRead,      // it exists but could not be opened or read, or is no regular file
    NotALibrary,       // it was read, holds bytes, and is not a valid library
    TooManyMaterials,  // the merge holds more than a library can
    CannotBeExamined,
    NotRegularFile,
    ReadOnly,          // no write permission bit, or the read-only attribute, whoever runs the tool
    HeldOpen,          // another program has it open, which keeps it from being replaced, or even read (Windows)
    CannotBeWritten,   // the system would not let it be written
    BackupNotAFile,    // what has the backup's name is no regular file, which the old file could not replace
    BackupReadOnly,    // the backup is read-only, and is never replaced either
    OriginalNotAFile,  // what has the original's name is no regular file, or a link: no original could be kept
    OriginalCannotBeExamined,  // the original's name cannot be examined: whether there is one is not known
    // --rebuild only:
    NoOriginal,            // there is no original to rebuild from
    OriginalCannotBeRead,  // it exists but could not be opened or read
    OriginalNotALibrary,   // it holds no valid library
    // --restore only:
    NoBackup,            // there is no backup to put back
    BackupCannotBeRead,  // it exists but could not be opened or read
    BackupNotALibrary,   // it holds no valid library
};

struct KeepDecision {
    KeepReason reason = KeepReason::None;
    // CannotBeExamined, OriginalCannotBeExamined, HeldOpen and
    // CannotBeWritten: the system's words.
    std::string systemWords;
    // The reasons of what reading a file found (CannotBeRead, NotALibrary,
    // and those of the backup and the original that are not the system's
    // of a name): that file, as it was found.
    LibraryFile found;
    size_t materials = 0;      // TooManyMaterials: how many the merge holds
    std::string backupName;    // the reasons about the backup: its name
    std::string originalName;  // the reasons about the original: its name
    // None: the file replaced is kept as the backup (it exists and holds
    // bytes), replacing an older one.
    bool keepsOld = false;
    // None: the folder has no original yet, so the file replaced (or, when
    // there is none, a library of no materials) is kept as the original.
    bool keepsOriginal = false;

    bool Keep() const { return reason != KeepReason::None; }
};

// The folder's original (default.mtl.orig), as the system says of its name,
// for a merge that would make it where there is none.
struct OriginalExamination {
    std::string name;
    TargetExamination examination;
};

// The decision for a merge of `materials` materials over `read`, default.mtl
// as the merge found it, the reasons taken in this order: what reading
// found, the size of the merge, then what the
// system says of the file, of the backup that would replace `backupName`
// (default.mtl.bak) and, when given, of the original, which a merge makes
// where there is none, so that no backup is made for a merge that would be
// refused.
KeepDecision DecideReplacement(const LibraryFile& read, size_t materials, const TargetExamination& target,
                               const std::string& backupName, const TargetExamination& backup,
                               const OriginalExamination* original = nullptr);

// Whether the original is there to rebuild from: a valid library (as the
// backup must be for --restore).
KeepDecision DecideOriginal(const LibraryFile& original, const std::string& originalName);

// The materials of default.mtl that a rebuild drops: of the identifiers
// `held` (default.mtl's, in file order, an identifier as often as it comes),
// those that `rebuildHolds` says the rebuild does not hold, each counted once.
size_t MaterialsDropped(std::vector<uint64_t> held, const std::function<bool(uint64_t)>& rebuildHolds);

// The decision for putting the backup back as default.mtl, which keeps the
// current default.mtl as the new backup: a backup that is there and a valid
// library, then what the system says of default.mtl and of the backup's
// name. Whatever default.mtl holds, it is kept, so it need not be valid.
KeepDecision DecideRestore(const LibraryFile& backupRead, const std::string& backupName,
                           const TargetExamination& target, const TargetExamination& backup);
