#pragma once

// Replacing a file safely: the new file written beside it and flushed to
// disk, the old one kept under a backup name (and, the first time, as the
// folder's original), and only then the new one put in its place, never over
// a file the caller did not read. What runs killed midway left behind is
// finished by a later run.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "files.h"

namespace platform {

// What the system says of a file that a replacement would replace.
struct ReplacementTarget {
    bool exists = false;
    bool regularFile = false;
    // The name itself is a link (a symbolic link, a reparse point); what
    // the rest says is of what it leads to. One that leads nowhere counts as
    // missing (exists is false).
    bool isLink = false;
    uint64_t size = 0;         // a regular file's size
    bool readOnly = false;     // no write permission bit, or the read-only attribute
    std::string writeRefusal;  // why the system would not let it be written; empty when it would
    // Why another program's hold on it keeps it from being replaced now, in
    // the system's words (Windows, where a file that is open cannot be
    // renamed over); empty when nothing holds it.
    std::string heldOpen;
    // What the new file takes over: the permission bits (POSIX) or the
    // attributes (Windows), and the owner where the system has one.
    uint32_t keptAttributes = 0;
    uint32_t owner = 0;
    uint32_t group = 0;
    FileIdentity identity;  // the file it is now
};

// Examines `path` for a replacement; false when it cannot even be examined,
// with `why` in the system's words (`target.isLink` is still set when the
// name is a link that leads to what cannot be examined). Changes nothing and
// opens nothing for writing: the system is asked (access checks,
// attributes, whether another program holds the file). With
// `waitWhileHeld`, a file that another program holds is examined again for a
// while (about a second), as one that is let go soon (a virus scanner, a
// second run) may be replaced.
bool ExamineReplacementTarget(const std::string& path, ReplacementTarget& target, std::string& why,
                              bool waitWhileHeld = false);

// The step of a replacement that failed.
// - CreateTemporary, Write: the new file could not be made or written.
// - Backup: the replaced file could not be kept under the backup name. Both
//   names are then as they were, unless `replacedAnyway` says otherwise.
// - Original: the replaced file could not be kept as the folder's original;
//   both names are as they were.
// - Rename: the new file could not be put in the target's place.
// - Interrupted: an interrupt came before the new file was in place.
// - TargetChanged: what has the target's name is not the file the caller
//   read or examined (another program replaced or wrote it meanwhile); it is
//   left as it is, unless `replacedAnyway` says otherwise.
enum class ReplacementStep { CreateTemporary, Write, Backup, Original, Rename, Interrupted, TargetChanged };

// A file the replacement made that could not be removed again, and why.
struct LeftBehind {
    std::string name;
    std::string why;    // the system's words; empty when there was not the memory for them
    bool held = false;  // another program held it open, try after try
};

struct ReplacementFailure {
    ReplacementStep step = ReplacementStep::CreateTemporary;
    bool everyNameTaken = false;     // no temporary name was free
    bool permissionsNotSet = false;  // made, but it could not take the target's permissions
    // Rename, Backup: another program held a file open, try after try: the
    // target (or the backup), or when `heldName` is not empty, that
    // temporary file of the replacement's own.
    bool targetBusy = false;
    std::string heldName;
    // The new file is in place after all: Backup, putting the old one back
    // failed too, and it is still there under `keptAs`; TargetChanged, the
    // file another program had put there could not be put back, and it is
    // under `keptAs`.
    bool replacedAnyway = false;
    std::string keptAs;
    std::string why;  // the system's words for what failed
    // The new file is in place (Replaced, ReplacedAndKept, or
    // `replacedAnyway`), but its folder could not be synced, so the renames
    // may not be on the disk yet; `syncWhy` then holds the system's words,
    // when there was the memory for them.
    bool folderNotSynced = false;
    std::string syncWhy;
    // Whatever the outcome: files the replacement made that stay in the
    // folder, as they could not be removed.
    std::vector<LeftBehind> leftBehind;
};

// What a replacement is asked to do.
struct Replacement {
    std::string path;                  // the file to replace
    ReplacementTarget target;          // `path` as ExamineReplacementTarget saw it
    std::function<bool(FILE*)> write;  // writes the new contents; false when a write failed
    // When given, called once `write` has returned and before the new file
    // is flushed to disk, which may take a while: the caller may start
    // giving back what it no longer needs meanwhile.
    std::function<void()> whileFlushing;
    std::string interruptNotice;
    // When not empty, the file that is replaced, if there is one, is kept
    // under this name, in the same folder, replacing what had that name.
    std::string backupPath;
    // When not empty, and nothing has this name in the same folder, the
    // file that is replaced is kept under it too, the folder's original: a
    // copy of its own, with what the file has (permissions, owner,
    // attributes), so that nothing that writes another name of the file
    // writes it; when there is no file to keep (`path` is missing or empty),
    // a file of `originalWhenNone` is made there instead. Whatever has this
    // name is never replaced.
    std::string originalPath;
    std::vector<unsigned char> originalWhenNone;
    // When given, called with `path` opened for reading at its start: true
    // when what `write` would write is byte for byte what it holds. Nothing
    // at all is written then.
    std::function<bool(FILE* existing)> isSame;
    // When known: the file the caller read as `path` (or found missing).
    // Should `target` be another file, or the same one written since, the
    // caller's work would go over something it never saw: nothing is
    // written (TargetChanged).
    bool readKnown = false;
    FileIdentity read;
};

enum class ReplacementOutcome {
    Replaced,
    ReplacedAndKept,  // and the replaced file is now under backupPath
    AlreadyTheSame,   // nothing was written
    Failed,
};

// Replaces `path` with the file that `write` produces, never leaving a
// partial file under either name, and never replacing a file other than the
// one `target` examined. The new contents go to a temporary file in the same
// folder (a name that no "*.mtl" search finds) and are flushed to disk; the
// file to keep is given a second name (a hard link, or a copy flushed to disk
// where links are not allowed or the target is itself a link), and it must
// be the very file `target` examined (TargetChanged otherwise); the
// original, when one is to be kept, is made complete on the disk. Then the
// new file takes the target's place, where the system can, by exchanging
// the two and checking that what came out is the file examined (it goes
// back otherwise: TargetChanged); the kept one is renamed over `backupPath`,
// and the folder is synced (a failure of that is told in
// `failure.folderNotSynced`). So at every moment `path` is the old or the new
// file, and `backupPath` what it was or the old file. The caller has decided
// that `path` may be replaced. A replaced file keeps its permissions and,
// where allowed, its owner; a new one gets what the system gives new files
// (0666 less the umask). On any failure the target and the backup are left
// as they were (but for what `replacedAnyway` says), every temporary file is
// removed, or named in `failure.leftBehind` where it cannot be, and
// `failure` says where and why. A run interrupted during the replacement
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, Ctrl+C) removes its temporary files,
// prints `interruptNotice` on stderr and then ends as the interruption would
// have ended it. Out of memory inside `write` is rethrown once the temporary
// files are gone.
ReplacementOutcome ReplaceFile(const Replacement& replacement, ReplacementFailure& failure);

// Whether `path` is still the file `read`, unchanged, and holds what `isSame`
// says it does when called with it opened for reading at its start (as
// Replacement::isSame): then no replacement has anything to write, whatever
// would keep one from writing. Only a regular file is opened, never a FIFO
// nor a file another program lets nobody read; one that cannot be opened,
// or that is another file now, differs.
bool HoldsTheSame(const std::string& path, const FileIdentity& read, const std::function<bool(FILE*)>& isSame);

// Finishes what runs killed during a replacement of `target` (a file of the
// current folder) left behind, so that no kill loses the file a replacement
// kept. Only files named as the replacement names its temporary files
// (file_replacement.h) are looked at, and only those whose process no longer
// exists on this machine:
//  - a second name of the replaced file, made for `backupPath`, whose run
//    had put the new file in the target's place and died before it renamed
//    the second name over the backup: it is renamed over `backupPath` now,
//    as that run would have, unless it is `target` itself; the old file the
//    run took out of the target's place goes with it;
//  - every other such file (also one made for `originalPath`, which its run
//    died before it gave that name), once nobody has modified it for an
//    hour (so never a file of a run still going on another machine that
//    shares the folder), is removed.
// What cannot be finished or removed stays; nothing here fails. Called
// while the folder's lock is held.
void FinishKilledReplacements(const std::string& target, const std::string& backupPath,
                              const std::string& originalPath) noexcept;

}  // namespace platform
