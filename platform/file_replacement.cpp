// The steps of a safe replacement, in their order, with their clean-up: the
// new contents go to a temporary file beside the target, are flushed from
// the C library and then by the system to the disk; the target to be kept
// gets a second name (a link, or a copy on the disk); only then is the new
// file renamed over the target and the kept one over the backup, and their
// folder is synced last. Until the renames the target and the backup are
// untouched; after them, each is whole. A new file that would be the
// target's very bytes is never written.

#include "file_replacement.h"

#include <new>
#include <vector>

#include "pages.h"
#include "platform.h"

namespace platform {

namespace {

constexpr unsigned kCreateAttempts = 1000;

// Arms the interrupt guard for the lifetime of a replacement.
class ArmedInterrupts {
public:
    ArmedInterrupts(const ReplacementSystem& system, const std::string& notice) : system(system) {
        system.armInterrupts(notice);
    }
    ~ArmedInterrupts() { system.disarmInterrupts(); }
    ArmedInterrupts(const ArmedInterrupts&) = delete;
    ArmedInterrupts& operator=(const ArmedInterrupts&) = delete;

private:
    const ReplacementSystem& system;
};

// Holds interrupts from Hold to Release, and releases them should memory
// run out in between.
class HeldInterrupts {
public:
    explicit HeldInterrupts(const ReplacementSystem& system) : system(system) {}
    ~HeldInterrupts() { Release(); }
    HeldInterrupts(const HeldInterrupts&) = delete;
    HeldInterrupts& operator=(const HeldInterrupts&) = delete;

    void Hold() {
        system.holdInterrupts();
        held = true;
    }
    void Release() {
        if (held) {
            held = false;
            system.releaseInterrupts();
        }
    }

private:
    const ReplacementSystem& system;
    bool held = false;
};

// Removes a temporary file and forgets it in one step as far as an
// interrupt can tell.
void Discard(const ReplacementSystem& system, unsigned slot, const std::string& temporary) {
    HeldInterrupts held(system);
    held.Hold();
    system.remove(temporary);
    system.setPending(slot, nullptr);
}

// Makes a file (`make`) under the first temporary name beside `path`, from
// `attempt` on, that is not taken, and records it as pending in `slot`, with
// interrupts held, so that no interrupt finds the file made but not yet
// known. Should memory run out in between, a file made goes again (`undo`
// first lets go of it). `attempt` is left after the name taken; the outcome
// starts as `failed`.
template <typename Outcome, typename Make, typename Undo>
Outcome MakeUnderFreeName(const ReplacementSystem& system, const std::string& path, unsigned slot, unsigned& attempt,
                          std::string& name, Outcome failed, Outcome nameTaken, Outcome made, Make&& make,
                          Undo&& undo) {
    Outcome outcome = failed;
    HeldInterrupts held(system);
    held.Hold();
    try {
        for (; attempt < kCreateAttempts && !system.interrupted(); ++attempt) {
            name = TemporaryName(path, system.processId(), attempt);
            outcome = make(name);
            if (outcome != nameTaken) {
                break;
            }
        }
        if (outcome == made) {
            system.setPending(slot, &name);
            ++attempt;
        }
    } catch (...) {
        if (outcome == made) {
            undo();
            system.remove(name);
            system.setPending(slot, nullptr);
        }
        throw;
    }
    return outcome;
}

// Creates the first free temporary name beside `path` from `attempt` on for
// writing, pending in `slot`.
CreateOutcome CreateTemporary(const ReplacementSystem& system, const std::string& path, const ReplacementTarget& target,
                              unsigned slot, unsigned& attempt, std::string& temporary, FILE*& stream,
                              std::string& why) {
    CreateOutcome created = MakeUnderFreeName(
        system, path, slot, attempt, temporary, CreateOutcome::Failed, CreateOutcome::NameTaken,
        CreateOutcome::Created,
        [&](const std::string& name) { return system.createExclusive(name, target, stream, why); },
        [&] {
            std::string ignored;
            system.closeStream(stream, ignored);
        });
    if (created == CreateOutcome::LackOfMemory) {
        throw std::bad_alloc();
    }
    return created;
}

void NoteCreateFailure(CreateOutcome created, ReplacementStep step, const std::string& why,
                       ReplacementFailure& failure) {
    failure.step = step;
    failure.everyNameTaken = created == CreateOutcome::NameTaken;
    failure.permissionsNotSet = created == CreateOutcome::PermissionsNotSet;
    failure.why = why;
}

// Puts what `write` writes into `stream`, flushes it from the C library and
// then to the disk, and closes it; false with the system's words when any
// of that failed. Out of memory inside `write` closes the stream and is
// rethrown.
bool FillAndClose(const ReplacementSystem& system, FILE* stream, const std::function<bool(FILE*)>& write,
                  std::string& why) {
    bool written;
    system.clearStreamError();
    try {
        written = write(stream) && std::fflush(stream) == 0 && !std::ferror(stream);
    } catch (...) {
        std::string ignored;
        system.closeStream(stream, ignored);
        throw;
    }
    if (!written) {
        why = system.streamError();
    } else if (!system.flushToDisk(stream, why)) {
        written = false;
    }
    std::string closeWhy;
    if (!system.closeStream(stream, closeWhy) && written) {
        written = false;
        why = closeWhy;
    }
    return written;
}

// Whether `identity` is the file the replacement examined as its target,
// where it knows which that was.
bool IsTheTarget(const Replacement& replacement, const FileIdentity& identity) {
    return !replacement.target.identity.exists || identity == replacement.target.identity;
}

// Gives the file to be replaced a second, temporary name beside it (one of
// `keptAs`, the backup or the original), pending in `slot`: a hard link,
// which keeps everything of it at no cost, or where links are not allowed
// (or not `mayLink`) a copy with its permissions, complete and on the disk
// before it is ever renamed into place. Either is made of the file the
// target was when it was examined, or not at all (TargetChanged). A failure
// is `step`'s.
bool KeepUnderSecondName(const ReplacementSystem& system, const Replacement& replacement, const std::string& keptAs,
                         unsigned slot, ReplacementStep step, bool mayLink, unsigned& attempt, std::string& kept,
                         ReplacementFailure& failure) {
    std::string why;
    LinkOutcome linked =
        !mayLink
            ? LinkOutcome::NotAllowed
            : MakeUnderFreeName(
                  system, keptAs, slot, attempt, kept, LinkOutcome::Failed, LinkOutcome::NameTaken, LinkOutcome::Linked,
                  [&](const std::string& name) { return system.linkAs(replacement.path, name, why); }, [] {});
    if (linked == LinkOutcome::Linked) {
        // The name leads to whatever had the target's name at that moment.
        // Out of memory finding out: the second name goes again.
        FileIdentity linkedFile;
        bool isTheTarget;
        try {
            isTheTarget = system.identify(kept, linkedFile, why) && IsTheTarget(replacement, linkedFile);
        } catch (...) {
            Discard(system, slot, kept);
            throw;
        }
        if (isTheTarget) {
            return true;
        }
        Discard(system, slot, kept);
        failure.step = ReplacementStep::TargetChanged;
        return false;
    }
    failure.step = step;
    if (linked != LinkOutcome::NotAllowed) {
        failure.everyNameTaken = linked == LinkOutcome::NameTaken;
        failure.why = why;
        return false;
    }
    FileIdentity opened;
    FILE* from = system.openForReading(replacement.path, opened, why);
    if (from == nullptr) {
        failure.why = why;
        return false;
    }
    // Closed however the copy ends, out of memory too, and before the file
    // it copies is renamed.
    struct Closer {
        FILE* stream;
        ~Closer() { std::fclose(stream); }
    } closeFrom{from};
    if (!IsTheTarget(replacement, opened)) {
        failure.step = ReplacementStep::TargetChanged;
        return false;
    }
    FILE* to = nullptr;
    CreateOutcome created = CreateTemporary(system, keptAs, replacement.target, slot, attempt, kept, to, why);
    if (created != CreateOutcome::Created) {
        NoteCreateFailure(created, step, why, failure);
        return false;
    }
    std::string readWhy;
    auto copy = [&system, from, &readWhy](FILE* into) {
        // Each chunk goes to the system as it is, in one write, and the
        // disk is told to start on it: the flush at the end waits for less.
        std::setvbuf(into, nullptr, _IONBF, 0);
        std::vector<unsigned char> chunk(size_t{1} << 20);
        uint64_t copied = 0;
        for (;;) {
            size_t got = system.readFrom(from, chunk.data(), chunk.size(), readWhy);
            if (!readWhy.empty()) {
                return false;
            }
            if (got == 0) {
                return true;
            }
            if (std::fwrite(chunk.data(), 1, got, into) != got) {
                return false;
            }
            StartWriteback(into, copied, got);
            copied += got;
        }
    };
    bool copied;
    try {
        copied = FillAndClose(system, to, copy, why);
    } catch (...) {
        Discard(system, slot, kept);
        throw;
    }
    if (!copied) {
        Discard(system, slot, kept);
        failure.why = readWhy.empty() ? why : readWhy;
        return false;
    }
    return true;
}

// Makes the folder's original under `originalPath`, where nothing has that
// name: a copy of the file to be replaced, made as the backup's copy is (a
// link would share the file with default.mtl.bak until the next change
// replaces that, and with every other name the old default.mtl has, so that
// whatever writes one of them in place would change the original), or,
// when there is no file to keep, a new file of `originalWhenNone`;
// complete on the disk before it takes its name, which it then takes
// without replacing what may have it meanwhile (a folder that has an
// original keeps it). True, with `made` when this run made it; false with
// `failure` when it could not be made. What this run made stays pending in
// kPendingOriginal, to go again should the renames not happen.
bool MakeOriginal(const ReplacementSystem& system, const Replacement& replacement, unsigned& attempt, bool& made,
                  ReplacementFailure& failure) {
    made = false;
    const ReplacementTarget& target = replacement.target;
    const std::string& originalPath = replacement.originalPath;
    std::string pending, why;
    if (target.exists && target.regularFile && target.size > 0) {
        if (!KeepUnderSecondName(system, replacement, originalPath, kPendingOriginal, ReplacementStep::Original, false,
                                 attempt, pending, failure)) {
            return false;
        }
    } else {
        FILE* stream = nullptr;
        // A new file, with what the system gives new files.
        CreateOutcome created =
            CreateTemporary(system, originalPath, ReplacementTarget(), kPendingOriginal, attempt, pending, stream, why);
        if (created != CreateOutcome::Created) {
            NoteCreateFailure(created, ReplacementStep::Original, why, failure);
            return false;
        }
        const std::vector<unsigned char>& bytes = replacement.originalWhenNone;
        bool written;
        try {
            written = FillAndClose(
                system, stream,
                [&bytes](FILE* into) { return std::fwrite(bytes.data(), 1, bytes.size(), into) == bytes.size(); }, why);
        } catch (...) {
            Discard(system, kPendingOriginal, pending);
            throw;
        }
        if (!written) {
            Discard(system, kPendingOriginal, pending);
            failure.step = ReplacementStep::Original;
            failure.why = why;
            return false;
        }
    }
    // Given its name and recorded under it in one step, as far as an
    // interrupt can tell.
    HeldInterrupts held(system);
    held.Hold();
    PlaceOutcome placed = PlaceOutcome::Failed;
    try {
        placed = system.placeAs(pending, originalPath, why);
        if (placed == PlaceOutcome::Placed) {
            system.setPending(kPendingOriginal, &originalPath);
            made = true;
            return true;
        }
    } catch (...) {
        system.remove(placed == PlaceOutcome::Placed ? originalPath : pending);
        system.setPending(kPendingOriginal, nullptr);
        throw;
    }
    system.remove(pending);
    system.setPending(kPendingOriginal, nullptr);
    if (placed == PlaceOutcome::NameTaken) {
        return true;
    }
    failure.step = ReplacementStep::Original;
    failure.why = why;
    return false;
}

// Whether the target holds what the replacement would write; a target that
// cannot be read is taken to differ.
bool HoldsTheSame(const ReplacementSystem& system, const Replacement& replacement) {
    std::string why;
    FileIdentity opened;
    FILE* existing = system.openForReading(replacement.path, opened, why);
    if (existing == nullptr) {
        return false;
    }
    bool same;
    try {
        same = replacement.isSame(existing);
    } catch (...) {
        std::fclose(existing);
        throw;
    }
    std::fclose(existing);
    return same;
}

}  // namespace

std::string TemporaryName(const std::string& path, unsigned long processId, unsigned attempt) {
    return path + "." + std::to_string(processId) + "-" + std::to_string(attempt) + ".tmp";
}

bool IsTemporaryName(const std::string& name, const std::string& path, unsigned long& processId) {
    // Numbers as TemporaryName writes them: the name must come out of it
    // again, character for character, so that the rule is written once.
    const std::string prefix = path + ".";
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    size_t at = prefix.size();
    auto number = [&name, &at](unsigned long long& value) {
        size_t start = at;
        value = 0;
        while (at < name.size() && at - start < 19 && name[at] >= '0' && name[at] <= '9') {
            value = value * 10 + static_cast<unsigned long long>(name[at++] - '0');
        }
        return at > start;
    };
    unsigned long long process = 0, attempt = 0;
    if (!number(process) || at >= name.size() || name[at++] != '-' || !number(attempt) ||
        process > static_cast<unsigned long long>(static_cast<unsigned long>(-1)) || attempt > ~0u) {
        return false;
    }
    if (name != TemporaryName(path, static_cast<unsigned long>(process), static_cast<unsigned>(attempt))) {
        return false;
    }
    processId = static_cast<unsigned long>(process);
    return true;
}

std::string FolderOf(const std::string& path) {
    size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? std::string(".") : path.substr(0, separator + 1);
}

ReplacementOutcome ReplaceFileWith(const ReplacementSystem& system, const Replacement& replacement,
                                   ReplacementFailure& failure) {
    failure = ReplacementFailure();
    const std::string& path = replacement.path;
    const ReplacementTarget& target = replacement.target;
    const bool keep = !replacement.backupPath.empty() && target.exists && target.regularFile;
    if (replacement.readKnown && replacement.read != target.identity) {
        failure.step = ReplacementStep::TargetChanged;
        return ReplacementOutcome::Failed;
    }
    if (replacement.isSame && target.exists && target.regularFile && HoldsTheSame(system, replacement)) {
        return ReplacementOutcome::AlreadyTheSame;
    }
    ArmedInterrupts armed(system, replacement.interruptNotice);
    unsigned nameAttempt = 0;  // of the temporary names, shared by every file
    std::string temporary, why;
    FILE* stream = nullptr;
    CreateOutcome created = CreateTemporary(system, path, target, kPendingNew, nameAttempt, temporary, stream, why);
    if (created != CreateOutcome::Created) {
        NoteCreateFailure(created, ReplacementStep::CreateTemporary, why, failure);
        return ReplacementOutcome::Failed;
    }
    // Out of memory anywhere until the renames (in `write`, in keeping the
    // old file, or in the words of a failure): the temporary files go all
    // the same, and the failure is rethrown.
    std::string kept;
    bool keptMade = false;
    bool originalMade = false;  // by this run: it goes again unless the target is replaced
    // Removes the original this run made, and forgets it.
    auto dropOriginal = [&] {
        if (originalMade) {
            Discard(system, kPendingOriginal, replacement.originalPath);
            originalMade = false;
        }
    };
    try {
        if (!FillAndClose(system, stream, replacement.write, why)) {
            Discard(system, kPendingNew, temporary);
            failure.step = ReplacementStep::Write;
            failure.why = why;
            return ReplacementOutcome::Failed;
        }
        if (keep) {
            // While another program holds the target open without letting it
            // be renamed, no second name is made of it: that program would
            // keep it from being removed again should the wait be in vain.
            for (int attempt = 1;; ++attempt) {
                RenameOutcome free = system.probeRename(path, why);
                if (free == RenameOutcome::Renamed) {
                    break;
                }
                if (free != RenameOutcome::TargetBusy || attempt == kRenameAttempts) {
                    Discard(system, kPendingNew, temporary);
                    failure.step = ReplacementStep::Rename;
                    failure.targetBusy = free == RenameOutcome::TargetBusy;
                    failure.why = why;
                    return ReplacementOutcome::Failed;
                }
                system.pause();
            }
            if (!KeepUnderSecondName(system, replacement, replacement.backupPath, kPendingKept, ReplacementStep::Backup,
                                     true, nameAttempt, kept, failure)) {
                Discard(system, kPendingNew, temporary);
                return ReplacementOutcome::Failed;
            }
            keptMade = true;
        }
        if (!replacement.originalPath.empty() &&
            !MakeOriginal(system, replacement, nameAttempt, originalMade, failure)) {
            Discard(system, kPendingNew, temporary);
            if (keptMade) {
                Discard(system, kPendingKept, kept);
            }
            return ReplacementOutcome::Failed;
        }
    } catch (...) {
        Discard(system, kPendingNew, temporary);
        if (keptMade) {
            Discard(system, kPendingKept, kept);
        }
        throw;
    }

    // Renamed and forgotten with interrupts held: an interrupt arriving
    // meanwhile must never claim that the target was left unchanged after
    // it was replaced, nor find the target replaced and the backup not yet
    // in place. A target that another program holds open for a moment (a
    // second run, a virus scanner) is waited out for a while.
    HeldInterrupts held(system);
    for (int attempt = 1;; ++attempt) {
        RenameOutcome renamed = RenameOutcome::Failed;
        RenameOutcome keptRenamed = RenameOutcome::Renamed;
        std::string keptWhy;
        bool putBack = false;
        bool keptLackedMemory = false;  // the backup's rename ran out of memory
        bool interrupted = false;
        try {
            held.Hold();
            interrupted = system.interrupted();
            renamed = interrupted ? RenameOutcome::Failed : system.renameOver(temporary, path, why);
        } catch (...) {
            // Out of memory telling why a rename failed: nothing was renamed.
            held.Release();
            Discard(system, kPendingNew, temporary);
            if (keptMade) {
                Discard(system, kPendingKept, kept);
            }
            dropOriginal();
            throw;
        }
        if (renamed == RenameOutcome::Renamed) {
            // The target is replaced: nothing that fails now, not even
            // memory, may say otherwise.
            system.setPending(kPendingNew, nullptr);
            if (keep) {
                try {
                    keptRenamed = system.renameOver(kept, replacement.backupPath, keptWhy);
                } catch (const std::bad_alloc&) {
                    keptRenamed = RenameOutcome::Failed;
                    keptLackedMemory = true;
                }
                // Otherwise the old file goes back under its name, so that
                // both names are as they were; the new one goes with it.
                if (keptRenamed != RenameOutcome::Renamed) {
                    try {
                        std::string putBackWhy;
                        putBack = system.renameOver(kept, path, putBackWhy) == RenameOutcome::Renamed;
                    } catch (...) {
                    }
                }
                // Renamed into place, or back, or the only name the old file
                // has left: no temporary file to remove any more.
                system.setPending(kPendingKept, nullptr);
            }
            // The original this run made goes with the new file when that
            // went back; otherwise it stays, made for the replacement done.
            if (originalMade) {
                if (putBack) {
                    try {
                        system.remove(replacement.originalPath);
                    } catch (...) {
                    }
                }
                system.setPending(kPendingOriginal, nullptr);
                originalMade = false;
            }
        }
        held.Release();
        if (renamed == RenameOutcome::Renamed) {
            // Makes the renames themselves durable.
            // Out of memory can only be the system's words for a failure;
            // the replacement is done whatever they are.
            try {
                failure.folderNotSynced = !system.syncFolder(FolderOf(path), failure.why);
            } catch (const std::bad_alloc&) {
                failure.folderNotSynced = true;
                failure.why.clear();
            }
            if (keptRenamed == RenameOutcome::Renamed) {
                return keep ? ReplacementOutcome::ReplacedAndKept : ReplacementOutcome::Replaced;
            }
            if (putBack && keptLackedMemory) {
                throw std::bad_alloc();  // both names are as they were
            }
            failure.step = ReplacementStep::Backup;
            failure.targetBusy = keptRenamed == RenameOutcome::TargetBusy;
            failure.why = keptWhy;
            failure.replacedAnyway = !putBack;
            failure.keptAs = putBack ? "" : kept;
            return ReplacementOutcome::Failed;
        }
        if (renamed != RenameOutcome::TargetBusy || attempt == kRenameAttempts) {
            Discard(system, kPendingNew, temporary);
            if (keptMade) {
                Discard(system, kPendingKept, kept);
            }
            dropOriginal();
            failure.step = interrupted ? ReplacementStep::Interrupted : ReplacementStep::Rename;
            failure.targetBusy = renamed == RenameOutcome::TargetBusy;
            failure.why = interrupted ? "" : why;
            return ReplacementOutcome::Failed;
        }
        system.pause();
    }
}

bool ExamineReplacementTarget(const std::string& path, ReplacementTarget& target, std::string& why,
                              bool waitWhileHeld) {
    const ReplacementSystem& system = SystemReplacement();
    for (int attempt = 1;; ++attempt) {
        target = ReplacementTarget();
        bool examined = system.examine(path, target, why);
        if (!examined || target.heldOpen.empty() || !waitWhileHeld || attempt == kRenameAttempts) {
            return examined;
        }
        system.pause();
    }
}

ReplacementOutcome ReplaceFile(const Replacement& replacement, ReplacementFailure& failure) {
    return ReplaceFileWith(SystemReplacement(), replacement, failure);
}

}  // namespace platform
