#pragma once

// The one interface between what the platform layer does the same on every
// system (the folder search, the steps of a replacement, the clearing of
// what killed runs left, the wait for the folder's lock) and each system: a
// few named primitives, implemented once per system (backend_posix.cpp,
// backend_win32.cpp). A test stands in for the system in the replacement
// (ReplaceFileWith, file_replacement.h) by implementing them itself; the
// others run on the system's backend. Each primitive that can fail says why in `why`, in the system's
// words; none of them words anything of the tool.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "folder_listing.h"
#include "folder_lock.h"
#include "replacement.h"

namespace platform {

// What a name leads to now.
struct PathStatus {
    EntryKind kind = EntryKind::Unknown;  // of what it leads to, links followed
    bool isLink = false;                  // the name itself is a link
    FileIdentity identity;                // identity.exists is false when nothing has the name
};

// PermissionsNotSet: made, but it could not take the target's permissions
// (and is removed again). LackOfMemory: the system had not the memory to make
// it, which the replacement tells as running out of memory.
enum class CreateOutcome { Created, NameTaken, PermissionsNotSet, LackOfMemory, Failed };
// TargetBusy, SourceBusy: another program holds that file open, which keeps
// it from being renamed, over or away (Windows, whatever the program shares).
enum class RenameOutcome { Renamed, TargetBusy, SourceBusy, Failed };
// NotPossible: the file system exchanges no names (or the system has no such
// call); Missing: nothing has the second name.
enum class ExchangeOutcome { Exchanged, NotPossible, Missing, Failed };
// NotAllowed: the file system (FAT, say) or the system's rules allow no
// such link there; a copy serves instead.
enum class LinkOutcome { Linked, NameTaken, NotAllowed, Failed };
// SourceBusy: another program holds `from` open (Windows).
enum class PlaceOutcome { Placed, NameTaken, SourceBusy, Failed };
// Busy: another program holds it open (Windows); Removed also when nothing
// has the name any more.
enum class RemoveOutcome { Removed, Busy, Failed };
// NotPossible: the folder allows no lock (see LockOutcome::Locked).
enum class LockAttempt { Held, Busy, NotPossible, Failed };

// The slots of the files a replacement may have pending at once: the new
// file, the second name of the file it keeps, and the folder's original it
// makes.
enum PendingSlot : unsigned { kPendingNew, kPendingKept, kPendingOriginal, kPendingSlots };

class Backend {
public:
    virtual ~Backend() = default;

    // ---- The folder and the processes of this machine

    // The entries of the current folder whose name `keep` accepts, in
    // whatever order the system lists them. False, with no entries, when the
    // folder cannot be listed or its listing breaks off; std::bad_alloc when
    // the system lacks the memory to list it.
    virtual bool ListFolder(const std::function<bool(const std::string&)>& keep, std::vector<DirectoryEntry>& entries,
                            std::string& why) = 0;
    virtual unsigned long ProcessId() = 0;
    // Whether a process with this id may still exist on this machine: false
    // only when the system says there is none.
    virtual bool ProcessMayExist(unsigned long processId) = 0;

    // ---- What names lead to

    // What the system says of `path` as a file to replace (replacement.h).
    virtual bool Examine(const std::string& path, ReplacementTarget& target, std::string& why) = 0;
    // What `path` leads to now; false only when it cannot be examined (a
    // name nothing has is no failure).
    virtual bool Identify(const std::string& path, PathStatus& status, std::string& why) = 0;
    // How long ago a FileIdentity's `modified` time was, in seconds
    // (negative when it lies ahead).
    virtual double SecondsSince(int64_t modified) = 0;

    // ---- Files

    // Creates `name`, only if nothing has that name yet, as a stream open
    // for writing in binary mode, with what `target` keeps (or, for a new
    // target, what the system gives new files).
    virtual CreateOutcome CreateExclusive(const std::string& name, const ReplacementTarget& target, FILE*& stream,
                                          std::string& why) = 0;
    // Forgets earlier write failures, so that WriteFailure tells about what
    // follows; why the last write to a stream failed.
    virtual void ClearWriteFailure() = 0;
    virtual std::string WriteFailure() = 0;
    // Puts what the system holds of the stream's file on the disk.
    virtual bool FlushToDisk(FILE* stream, std::string& why) = 0;
    virtual bool CloseFile(FILE* stream, std::string& why) = 0;
    // Opens `path` for reading in binary mode, and says which file it
    // opened; null with `why` when it cannot, std::bad_alloc when the system
    // lacks the memory to open it.
    virtual FILE* OpenForReading(const std::string& path, FileIdentity& opened, std::string& why) = 0;
    // Reads up to `most` bytes of such a stream, as ReadFromFile does.
    virtual size_t Read(FILE* stream, unsigned char* into, size_t most, std::string& why) = 0;

    // ---- Names

    // Gives the file `existing` the second name `name`, only if nothing has
    // that name yet.
    virtual LinkOutcome Link(const std::string& existing, const std::string& name, std::string& why) = 0;
    // Renames `from` over `to` in one step. Two names of one file leave one;
    // should `from` stay all the same (it could not be removed), the
    // outcome is Renamed with `why` saying why.
    virtual RenameOutcome RenameOver(const std::string& from, const std::string& to, std::string& why) = 0;
    // Whether `path` could be renamed over now: TargetBusy while another
    // program holds it open (Windows, where an open file cannot be renamed
    // over, whatever it shares), as RenameOver would find it, and as Examine
    // tells in ReplacementTarget::heldOpen. Changes nothing.
    virtual RenameOutcome MayRenameOver(const std::string& path, std::string& why) = 0;
    // Exchanges the names `a` and `b` in one step: each then names the file
    // the other named.
    virtual ExchangeOutcome Exchange(const std::string& a, const std::string& b, std::string& why) = 0;
    // Renames `from` to `to`, only if nothing has that name: what has it is
    // never replaced. Should `from` stay as a second name (it could not be
    // removed), the outcome is Placed with `why` saying why.
    virtual PlaceOutcome Place(const std::string& from, const std::string& to, std::string& why) = 0;
    virtual RemoveOutcome Remove(const std::string& name, std::string& why) = 0;
    // Makes a finished rename in `folder` durable; false with `why` when the
    // folder could not be opened or synced.
    virtual bool SyncFolder(const std::string& folder, std::string& why) = 0;
    // Waits a little (policy::kHeldPauseMilliseconds) before a file another
    // program holds is tried again.
    virtual void Pause() = 0;

    // ---- Interrupts

    // While armed, an interrupt (SIGINT, Ctrl+C, ...) removes the pending
    // files, if any is set, prints `notice` (UTF-8) on standard error and
    // ends the run as the interrupt would have ended it.
    virtual void ArmInterrupts(const std::string& notice) = 0;
    virtual void DisarmInterrupts() = 0;
    // Between hold and release an interrupt waits, so that a step and the
    // record of the pending file change together. Holds nest: interrupts
    // come again at the release of the first hold. errno and the last error
    // survive both.
    virtual void HoldInterrupts() = 0;
    virtual void ReleaseInterrupts() = 0;
    // The pending file of a slot, as an interrupt would remove it; null:
    // none.
    virtual void SetPending(PendingSlot slot, const std::string* name) = 0;
    // Whether an interrupt has been handled and the run is about to end.
    virtual bool Interrupted() = 0;

    // ---- The folder's lock

    // One try at the lock of the current folder, without waiting.
    virtual LockAttempt TryFolderLock(FolderLock::Held*& held, std::string& why) = 0;
    virtual void ReleaseFolderLock(FolderLock::Held* held) noexcept = 0;
};

// The backend of the system the program runs on.
Backend& SystemBackend();

}  // namespace platform
