#pragma once

// The safe replacement of a file, written once over a few primitives that
// each backend provides. ReplaceFile (platform.h) runs it on the system's
// primitives; tests run it on primitives of their own to see each step.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "platform.h"

namespace platform {

// PermissionsNotSet: made, but it could not take the target's permissions
// (and is removed again). LackOfMemory: the system had not the memory to make
// it, which the replacement tells as running out of memory.
enum class CreateOutcome { Created, NameTaken, PermissionsNotSet, LackOfMemory, Failed };
enum class RenameOutcome { Renamed, TargetBusy, Failed };
// NotAllowed: the file system (FAT, say) or the system's rules allow no
// such link there; a copy serves instead.
enum class LinkOutcome { Linked, NameTaken, NotAllowed, Failed };

// The temporary files a replacement may have pending at once: the new file,
// and the second name of the file it keeps.
constexpr unsigned kPendingNew = 0;
constexpr unsigned kPendingKept = 1;
constexpr unsigned kPendingSlots = 2;

// The primitives, as a table of functions so that a test can stand in for
// the system. Each that can fail says why in `why`, in the system's words.
struct ReplacementSystem {
    // False when the target cannot even be examined.
    bool (*examine)(const std::string& path, ReplacementTarget& target, std::string& why);
    unsigned long (*processId)();
    // Creates `name`, only if nothing has that name yet, as a stream open
    // for writing in binary mode, with what `target` keeps (or, for a new
    // target, what the system gives new files).
    CreateOutcome (*createExclusive)(const std::string& name, const ReplacementTarget& target, FILE*& stream,
                                     std::string& why);
    // Forgets earlier errors, so that streamError tells about what follows.
    void (*clearStreamError)();
    // Why the last write to a stream failed.
    std::string (*streamError)();
    // Puts what the system holds of the stream's file on the disk.
    bool (*flushToDisk)(FILE* stream, std::string& why);
    bool (*closeStream)(FILE* stream, std::string& why);
    // Renames `from` over `to` in one step.
    RenameOutcome (*renameOver)(const std::string& from, const std::string& to, std::string& why);
    // Whether `path` could be renamed over now: TargetBusy while another
    // program holds it open (Windows, where an open file cannot be renamed
    // over, whatever it shares), as renameOver would find it, and as
    // examine tells in ReplacementTarget::heldOpen. Changes nothing.
    RenameOutcome (*probeRename)(const std::string& path, std::string& why);
    // Gives the file `existing` the second name `name`, only if nothing has
    // that name yet.
    LinkOutcome (*linkAs)(const std::string& existing, const std::string& name, std::string& why);
    // Opens `path` for reading in binary mode, and says which file it
    // opened; null with `why` when it cannot, std::bad_alloc when the system
    // lacks the memory to open it.
    FILE* (*openForReading)(const std::string& path, FileIdentity& opened, std::string& why);
    // Which file `path` leads to now; false with `why` when it cannot be
    // examined.
    bool (*identify)(const std::string& path, FileIdentity& identity, std::string& why);
    // Reads up to `most` bytes of such a stream, as ReadFromFile does.
    size_t (*readFrom)(FILE* stream, unsigned char* into, size_t most, std::string& why);
    void (*remove)(const std::string& name);
    // Makes a finished rename in `folder` durable; false with `why` when the
    // folder could not be opened or synced.
    bool (*syncFolder)(const std::string& folder, std::string& why);
    // Waits a little before a busy target is tried again.
    void (*pause)();

    // The interrupt guard. While armed, an interrupt (SIGINT, Ctrl+C, ...)
    // removes the pending files, if any is set, prints `notice` (UTF-8) on
    // standard error and ends the run as the interrupt would have ended it.
    void (*armInterrupts)(const std::string& notice);
    void (*disarmInterrupts)();
    // Between hold and release an interrupt waits, so that a step and the
    // record of the pending file change together.
    void (*holdInterrupts)();
    void (*releaseInterrupts)();
    // The temporary file of a slot (kPendingNew, kPendingKept); null: none.
    void (*setPending)(unsigned slot, const std::string* name);
    // Whether an interrupt has been handled and the run is about to end.
    bool (*interrupted)();
};

// The system's primitives, from the backend.
const ReplacementSystem& SystemReplacement();

// ReplaceFile (platform.h) on the given primitives.
ReplacementOutcome ReplaceFileWith(const ReplacementSystem& system, const Replacement& replacement,
                                   ReplacementFailure& failure);

// "<path>.<pid>-<attempt>.tmp": beside the target, and ending in ".tmp" so
// that no "*.mtl" search finds it. The new file is a temporary of the target
// ("default.mtl.<pid>-<n>.tmp"), the second name of the file kept one of the
// backup ("default.mtl.bak.<pid>-<n>.tmp"), so that whoever finds one a
// killed run left knows which it is.
std::string TemporaryName(const std::string& path, unsigned long processId, unsigned attempt);

// Whether `name` is a temporary name of `path`, exactly as TemporaryName
// makes them, and if so of which process.
bool IsTemporaryName(const std::string& name, const std::string& path, unsigned long& processId);

// The folder that holds `path`: what comes before the last separator, or "."
// for a bare name.
std::string FolderOf(const std::string& path);

// How often a busy target is tried before the replacement gives up, and
// examined before a run says that another program has it open.
constexpr int kRenameAttempts = 40;

}  // namespace platform
