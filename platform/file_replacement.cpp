// The steps of a safe replacement, in their order: the new contents go to a
// temporary file beside the target, are flushed from the C library and then
// by the system to the disk; the file to be kept gets a second name (a link,
// or a copy on the disk); the folder's original, the first time, is made
// complete on the disk; only then does the new file take the target's place,
// never over a file other than the one examined, and the kept one the
// backup's, and their folder is synced last. Until then the target and the
// backup are untouched; after, each is whole. A new file that would be the
// target's very bytes is never written. What the replacement has made and
// not yet put in place belongs to its guard (PendingFiles), which removes it
// on every way out.

#include "file_replacement.h"

#include <new>
#include <utility>
#include <vector>

#include "pages.h"
#include "pending_files.h"
#include "platform_policy.h"
#include "retry.h"

namespace platform {

namespace {

bool IsBusy(RenameOutcome outcome) {
    return outcome == RenameOutcome::TargetBusy || outcome == RenameOutcome::SourceBusy;
}
bool IsBusy(PlaceOutcome outcome) { return outcome == PlaceOutcome::SourceBusy; }

// Puts what `write` writes into `stream`, flushes it from the C library and
// then to the disk (calling `whileFlushing` first, when given), and closes it;
// false with the system's words when any of that failed. Out of memory
// inside `write` closes the stream and is rethrown.
bool FillAndClose(Backend& backend, FILE* stream, const std::function<bool(FILE*)>& write,
                  const std::function<void()>& whileFlushing, std::string& why) {
    bool written;
    backend.ClearWriteFailure();
    try {
        written = write(stream) && std::fflush(stream) == 0 && !std::ferror(stream);
        if (written && whileFlushing) {
            whileFlushing();
        }
    } catch (...) {
        std::string ignored;
        backend.CloseFile(stream, ignored);
        throw;
    }
    if (!written) {
        why = backend.WriteFailure();
    } else if (!backend.FlushToDisk(stream, why)) {
        written = false;
    }
    std::string closeWhy;
    if (!backend.CloseFile(stream, closeWhy) && written) {
        written = false;
        why = closeWhy;
    }
    return written;
}

// Whether `path` holds what `isSame` says, and, when `read` is given, is
// that file unchanged; one that cannot be read is taken to differ.
bool HoldsTheSame(Backend& backend, const std::string& path, const FileIdentity* read,
                  const std::function<bool(FILE*)>& isSame) {
    std::string why;
    FileIdentity opened;
    OwnedStream existing(backend.OpenForReading(path, opened, why));
    return existing && (read == nullptr || opened == *read) && isSame(existing.Get());
}

// One replacement, step by step. Each step is true when done, false with
// `failure` saying why; whatever it made and did not put in place is the
// guard's, which removes it as the replacement ends.
class Replacing {
public:
    Replacing(Backend& backend, const Replacement& replacement, ReplacementFailure& failure)
        : backend(backend),
          r(replacement),
          failure(failure),
          keep(!replacement.backupPath.empty() && replacement.target.exists && replacement.target.regularFile),
          pending(backend, replacement.interruptNotice, failure.leftBehind) {}

    ReplacementOutcome Run() {
        if (!WriteNewFile() || (keep && !KeepOldFile()) || (!r.originalPath.empty() && !KeepOriginal())) {
            return ReplacementOutcome::Failed;
        }
        // The old file's one name once the new one is in its place: made
        // before, as nothing may run out of memory after that.
        std::string kept = pending.Name(kPendingKept);
        HeldInterrupts held(backend);
        if (!PutNewInPlace(held)) {
            return ReplacementOutcome::Failed;
        }
        return KeepOldAsBackup(held, std::move(kept));
    }

private:
    bool WriteNewFile();
    bool KeepOldFile();
    bool KeepOriginal();
    bool PutNewInPlace(HeldInterrupts& held);
    ReplacementOutcome KeepOldAsBackup(HeldInterrupts& held, std::string kept);

    bool Create(PendingSlot slot, const std::string& beside, const ReplacementTarget& like, ReplacementStep step,
                FILE*& stream);
    bool SecondName(PendingSlot slot, const std::string& keptAs, ReplacementStep step, bool mayLink);
    bool Copy(PendingSlot slot, const std::string& keptAs, ReplacementStep step);
    RenameOutcome TryToPutInPlace(bool& changed, std::string& why);
    RenameOutcome PlaceWhereNoneIs(bool& changed, std::string& why);
    RenameOutcome CheckWhatCameOut(bool& changed, std::string& why);
    std::string SetAside() noexcept;
    void HasItsName(PendingSlot slot, const std::string& stays) noexcept;

    // Whether `identity` is the file the replacement examined as its target,
    // where it knows which that was.
    bool IsTheTarget(const FileIdentity& identity) const {
        return !r.target.identity.exists || identity == r.target.identity;
    }

    // Tries `attempt` again while another program holds the file it needs,
    // for about a second; with `held`, interrupts are held for each try and
    // let go of while it waits.
    template <typename Attempt>
    auto WhileHeld(HeldInterrupts* held, Attempt&& attempt) {
        return Retry(
            policy::kHeldAttempts,
            [&] {
                if (held != nullptr) {
                    held->Hold();
                }
                return attempt();
            },
            [&](auto outcome, int) {
                if (!IsBusy(outcome)) {
                    return false;
                }
                if (held != nullptr) {
                    held->Release();
                }
                backend.Pause();
                return true;
            });
    }

    Backend& backend;
    const Replacement& r;
    ReplacementFailure& failure;
    const bool keep;  // the old file is kept as the backup
    PendingFiles pending;
};

// Creates the first free temporary name beside `beside` for writing, pending
// in `slot`, with what `like` keeps; a failure is `step`'s.
bool Replacing::Create(PendingSlot slot, const std::string& beside, const ReplacementTarget& like, ReplacementStep step,
                       FILE*& stream) {
    std::string why;
    CreateOutcome created = pending.Make(
        slot, beside, CreateOutcome::Failed, CreateOutcome::NameTaken, CreateOutcome::Created,
        [&](const std::string& name) { return backend.CreateExclusive(name, like, stream, why); },
        [&] {
            std::string ignored;
            backend.CloseFile(stream, ignored);
        });
    if (created == CreateOutcome::LackOfMemory) {
        throw std::bad_alloc();
    }
    if (created != CreateOutcome::Created) {
        failure.step = step;
        failure.everyNameTaken = created == CreateOutcome::NameTaken;
        failure.permissionsNotSet = created == CreateOutcome::PermissionsNotSet;
        failure.why = why;
        return false;
    }
    return true;
}

bool Replacing::WriteNewFile() {
    FILE* stream = nullptr;
    if (!Create(kPendingNew, r.path, r.target, ReplacementStep::CreateTemporary, stream)) {
        return false;
    }
    if (!FillAndClose(backend, stream, r.write, r.whileFlushing, failure.why)) {
        failure.step = ReplacementStep::Write;
        return false;
    }
    return true;
}

// While another program holds the target open without letting it be
// renamed, no second name is made of it: that program would keep it from
// being removed again should the wait be in vain. Where the target is a link,
// a second name would be of the link, not of the file that was read: the
// backup is a copy of that.
bool Replacing::KeepOldFile() {
    std::string why;
    RenameOutcome free = WhileHeld(nullptr, [&] { return backend.MayRenameOver(r.path, why); });
    if (free != RenameOutcome::Renamed) {
        failure.step = ReplacementStep::Rename;
        failure.targetBusy = IsBusy(free);
        failure.why = why;
        return false;
    }
    return SecondName(kPendingKept, r.backupPath, ReplacementStep::Backup, !r.target.isLink);
}

// Gives the file to be replaced a second, temporary name beside it (one of
// `keptAs`, the backup or the original), pending in `slot`: a hard link,
// which keeps everything of it at no cost, or where links are not allowed
// (or not `mayLink`) a copy. Either is made of the file the target was when
// it was examined, or not at all (TargetChanged). A failure is `step`'s.
bool Replacing::SecondName(PendingSlot slot, const std::string& keptAs, ReplacementStep step, bool mayLink) {
    if (!mayLink) {
        return Copy(slot, keptAs, step);
    }
    std::string why;
    LinkOutcome linked = pending.Make(
        slot, keptAs, LinkOutcome::Failed, LinkOutcome::NameTaken, LinkOutcome::Linked,
        [&](const std::string& name) { return backend.Link(r.path, name, why); }, [] {});
    if (linked == LinkOutcome::NotAllowed) {
        return Copy(slot, keptAs, step);
    }
    if (linked != LinkOutcome::Linked) {
        failure.step = step;
        failure.everyNameTaken = linked == LinkOutcome::NameTaken;
        failure.why = why;
        return false;
    }
    // The name leads to whatever had the target's name at that moment.
    PathStatus linkedFile;
    if (!backend.Identify(pending.Name(slot), linkedFile, why) || !IsTheTarget(linkedFile.identity)) {
        failure.step = ReplacementStep::TargetChanged;
        return false;
    }
    return true;
}

// A copy of the file to be replaced with its permissions, complete and on
// the disk before it is ever renamed into place, and closed, as the file it
// copies, before anything is renamed.
bool Replacing::Copy(PendingSlot slot, const std::string& keptAs, ReplacementStep step) {
    std::string why;
    FileIdentity opened;
    OwnedStream from(backend.OpenForReading(r.path, opened, why));
    if (!from) {
        failure.step = step;
        failure.why = why;
        return false;
    }
    if (!IsTheTarget(opened)) {
        failure.step = ReplacementStep::TargetChanged;
        return false;
    }
    FILE* to = nullptr;
    if (!Create(slot, keptAs, r.target, step, to)) {
        return false;
    }
    std::string readWhy;
    auto copy = [this, &from, &readWhy](FILE* into) {
        // Each chunk goes to the system as it is, in one write, and the
        // disk is told to start on it: the flush at the end waits for less.
        std::setvbuf(into, nullptr, _IONBF, 0);
        std::vector<unsigned char> chunk(policy::kCopyChunkBytes);
        uint64_t copied = 0;
        for (;;) {
            size_t got = backend.Read(from.Get(), chunk.data(), chunk.size(), readWhy);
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
    if (!FillAndClose(backend, to, copy, nullptr, why)) {
        failure.step = step;
        failure.why = readWhy.empty() ? why : readWhy;
        return false;
    }
    return true;
}

// Makes the folder's original under `originalPath`, where nothing has that
// name: a copy of the file to be replaced (a link would share the file with
// default.mtl.bak until the next change replaces that, and with every other
// name the old default.mtl has, so that whatever writes one of them in place
// would change the original), or, when there is no file to keep, a new file
// of `originalWhenNone`; complete on the disk before it takes its name, which
// it then takes without replacing what may have it meanwhile (a folder that
// has an original keeps it). What this run made stays pending, to go again
// should the new file not take the target's place.
bool Replacing::KeepOriginal() {
    const ReplacementTarget& target = r.target;
    if (target.exists && target.regularFile && target.size > 0) {
        if (!Copy(kPendingOriginal, r.originalPath, ReplacementStep::Original)) {
            return false;
        }
    } else {
        FILE* stream = nullptr;
        // A new file, with what the system gives new files.
        if (!Create(kPendingOriginal, r.originalPath, ReplacementTarget(), ReplacementStep::Original, stream)) {
            return false;
        }
        const std::vector<unsigned char>& bytes = r.originalWhenNone;
        auto write = [&bytes](FILE* into) { return std::fwrite(bytes.data(), 1, bytes.size(), into) == bytes.size(); };
        if (!FillAndClose(backend, stream, write, nullptr, failure.why)) {
            failure.step = ReplacementStep::Original;
            return false;
        }
    }
    // Given its name and recorded under it in one step, as far as an
    // interrupt can tell.
    std::string placedAs = r.originalPath, why;
    HeldInterrupts held(backend);
    PlaceOutcome placed = WhileHeld(&held, [&] {
        why.clear();
        PlaceOutcome outcome = backend.Place(pending.Name(kPendingOriginal), r.originalPath, why);
        if (outcome == PlaceOutcome::Placed) {
            if (!why.empty()) {
                pending.Remove(kPendingOriginal);  // the temporary name that stayed
            }
            pending.Renamed(kPendingOriginal, std::move(placedAs));
        }
        return outcome;
    });
    held.Release();
    if (placed == PlaceOutcome::Placed) {
        return true;
    }
    if (placed == PlaceOutcome::SourceBusy) {
        failure.targetBusy = true;
        failure.heldName = pending.Name(kPendingOriginal);
    }
    pending.Remove(kPendingOriginal);
    if (placed == PlaceOutcome::NameTaken) {
        return true;
    }
    failure.step = ReplacementStep::Original;
    failure.why = why;
    return false;
}

// Puts the new file in the target's place, never over a file other than the
// one examined: where the system can, the two are exchanged and what came
// out is checked, going back when it is not the file examined; elsewhere the
// target is identified again just before the rename. A file that another
// program holds open for a moment (the target, or the new file itself) is
// waited out for a while. Interrupts are held from the try that succeeds on.
bool Replacing::PutNewInPlace(HeldInterrupts& held) {
    std::string why;
    bool interrupted = false, changed = false;
    RenameOutcome put = WhileHeld(&held, [&] {
        interrupted = backend.Interrupted();
        return interrupted ? RenameOutcome::Failed : TryToPutInPlace(changed, why);
    });
    if (put == RenameOutcome::Renamed) {
        return true;
    }
    failure.step = interrupted ? ReplacementStep::Interrupted
                   : changed   ? ReplacementStep::TargetChanged
                               : ReplacementStep::Rename;
    if (!interrupted && !changed) {
        failure.targetBusy = IsBusy(put);
        failure.heldName = put == RenameOutcome::SourceBusy ? pending.Name(kPendingNew) : "";
        failure.why = why;
    }
    return false;
}

RenameOutcome Replacing::TryToPutInPlace(bool& changed, std::string& why) {
    if (!r.target.exists) {
        return PlaceWhereNoneIs(changed, why);
    }
    switch (backend.Exchange(pending.Name(kPendingNew), r.path, why)) {
        case ExchangeOutcome::Exchanged: return CheckWhatCameOut(changed, why);
        // Gone meanwhile: there is nothing to replace any more.
        case ExchangeOutcome::Missing: return PlaceWhereNoneIs(changed, why);
        case ExchangeOutcome::Failed: return RenameOutcome::Failed;
        case ExchangeOutcome::NotPossible: break;
    }
    PathStatus now;
    if (!backend.Identify(r.path, now, why)) {
        return RenameOutcome::Failed;
    }
    if (!IsTheTarget(now.identity)) {
        changed = true;
        return RenameOutcome::Failed;
    }
    why.clear();
    RenameOutcome renamed = backend.RenameOver(pending.Name(kPendingNew), r.path, why);
    if (renamed == RenameOutcome::Renamed) {
        HasItsName(kPendingNew, why);
    }
    return renamed;
}

// Where the run found no target, one that another program has made since is
// never replaced.
RenameOutcome Replacing::PlaceWhereNoneIs(bool& changed, std::string& why) {
    why.clear();
    switch (backend.Place(pending.Name(kPendingNew), r.path, why)) {
        case PlaceOutcome::Placed: HasItsName(kPendingNew, why); return RenameOutcome::Renamed;
        case PlaceOutcome::NameTaken: changed = true; return RenameOutcome::Failed;
        case PlaceOutcome::SourceBusy: return RenameOutcome::SourceBusy;
        case PlaceOutcome::Failed: break;
    }
    return RenameOutcome::Failed;
}

// After the exchange the new file has the target's name, and the name it had
// leads to what came out, which must be the file examined. That name of the
// old file goes: the kept name keeps it. Anything else, another program's
// file that replaced the target meanwhile, goes back; should that fail, it is
// set aside, never removed, and the failure says where.
RenameOutcome Replacing::CheckWhatCameOut(bool& changed, std::string& why) {
    PathStatus cameOut;
    bool isTheTarget = false, lackedMemory = false;
    try {
        isTheTarget = backend.Identify(pending.Name(kPendingNew), cameOut, why) && IsTheTarget(cameOut.identity);
    } catch (const std::bad_alloc&) {
        lackedMemory = true;  // for the system's words: what came out is not known
    }
    if (isTheTarget) {
        pending.Remove(kPendingNew);
        return RenameOutcome::Renamed;
    }
    std::string backWhy;
    bool back = false;
    try {
        back = backend.Exchange(pending.Name(kPendingNew), r.path, backWhy) == ExchangeOutcome::Exchanged;
    } catch (const std::bad_alloc&) {
    }
    if (!back) {
        failure.replacedAnyway = true;
        failure.keptAs = SetAside();
        failure.why = std::move(backWhy);
    } else if (lackedMemory) {
        throw std::bad_alloc();  // both names are as they were
    }
    changed = true;
    return RenameOutcome::Failed;
}

// Another program's file, under the new file's temporary name, which a later
// run would take for the new file of a killed run and remove: with
// interrupts still held, it is given a name of its own (SetAsideName) where
// it can be, and is no longer the replacement's. Returns the name it has.
std::string Replacing::SetAside() noexcept {
    std::string asideAs;
    try {
        for (unsigned attempt = 0; attempt < policy::kTemporaryNameAttempts; ++attempt) {
            std::string name = SetAsideName(r.path, backend.ProcessId(), attempt), why;
            PlaceOutcome placed = backend.Place(pending.Name(kPendingNew), name, why);
            if (placed == PlaceOutcome::Placed) {
                asideAs.swap(name);
                HasItsName(kPendingNew, why);
            }
            if (placed != PlaceOutcome::NameTaken) {
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        // It stays under the temporary name, which the failure gives.
    }
    std::string temporary = pending.Keep(kPendingNew);
    return asideAs.empty() ? temporary : asideAs;
}

// The file of `slot` has the name it was to have. Should its temporary name
// have stayed as well (`stays`: the system's words for why it could not go),
// that second name goes as any pending file does, or is named where it
// cannot; otherwise the file is no longer the replacement's.
void Replacing::HasItsName(PendingSlot slot, const std::string& stays) noexcept {
    if (stays.empty()) {
        pending.Keep(slot);
    } else {
        pending.Remove(slot);
    }
}

// With the new file in place and interrupts held: the old file, under the
// kept name, is renamed over the backup. Should that fail, it goes back under
// the target's name, so that both names are as they were, the new file and
// the original this run made going with it; should that fail too, the new
// file stays and the failure says where the old one is. Nothing that fails
// now, not even memory, may say that the target was left unchanged when it
// was replaced.
ReplacementOutcome Replacing::KeepOldAsBackup(HeldInterrupts& held, std::string kept) {
    RenameOutcome keptRenamed = RenameOutcome::Renamed;
    std::string keptWhy;
    bool putBack = false;
    bool keptLackedMemory = false;  // the backup's rename ran out of memory
    if (keep) {
        try {
            keptRenamed = WhileHeld(nullptr, [&] {
                keptWhy.clear();
                return backend.RenameOver(kept, r.backupPath, keptWhy);
            });
        } catch (const std::bad_alloc&) {
            keptRenamed = RenameOutcome::Failed;
            keptLackedMemory = true;
        }
        // By an exchange where the system has one: the kept name then leads
        // to the new file, which goes.
        bool exchangedBack = false;
        if (keptRenamed != RenameOutcome::Renamed) {
            try {
                std::string putBackWhy;
                exchangedBack = backend.Exchange(kept, r.path, putBackWhy) == ExchangeOutcome::Exchanged;
                putBack = exchangedBack || backend.RenameOver(kept, r.path, putBackWhy) == RenameOutcome::Renamed;
            } catch (...) {
            }
        }
        if (exchangedBack) {
            pending.Remove(kPendingKept);
        } else if (keptRenamed == RenameOutcome::Renamed) {
            HasItsName(kPendingKept, keptWhy);
        } else {
            // Back, or the only name the old file has left: not the
            // replacement's to remove any more.
            pending.Keep(kPendingKept);
        }
    }
    if (putBack) {
        pending.Remove(kPendingOriginal);
    } else {
        pending.Keep(kPendingOriginal);  // made for the replacement done
    }
    held.Release();
    // Makes the renames themselves durable. Out of memory can only be the
    // system's words for a failure; the replacement is done whatever they are.
    // Told only with the new file in place: put back, nothing was replaced.
    bool synced = false;
    try {
        synced = backend.SyncFolder(FolderOf(r.path), failure.syncWhy);
    } catch (const std::bad_alloc&) {
        failure.syncWhy.clear();
    }
    failure.folderNotSynced = !synced && !putBack;
    if (keptRenamed == RenameOutcome::Renamed) {
        return keep ? ReplacementOutcome::ReplacedAndKept : ReplacementOutcome::Replaced;
    }
    if (putBack && keptLackedMemory) {
        throw std::bad_alloc();  // both names are as they were
    }
    failure.step = ReplacementStep::Backup;
    failure.targetBusy = IsBusy(keptRenamed);
    failure.why = std::move(keptWhy);
    failure.replacedAnyway = !putBack;
    if (keptRenamed == RenameOutcome::SourceBusy) {
        try {
            failure.heldName = kept;
        } catch (const std::bad_alloc&) {
            // Said as the backup held, rather than as nothing replaced.
        }
    }
    if (!putBack) {
        failure.keptAs = std::move(kept);
    }
    return ReplacementOutcome::Failed;
}

}  // namespace

std::string TemporaryName(const std::string& path, unsigned long processId, unsigned attempt) {
    return path + "." + std::to_string(processId) + "-" + std::to_string(attempt) + ".tmp";
}

std::string SetAsideName(const std::string& path, unsigned long processId, unsigned attempt) {
    return path + "." + std::to_string(processId) + "-" + std::to_string(attempt) + ".other";
}

bool IsTemporaryName(const std::string& name, const std::string& path, unsigned long& processId) {
    // Numbers as TemporaryName writes them: the name must come out of it
    // again, character for character, so that the rule is written once.
    // "<path>.", compared in place: every name of a folder is asked.
    if (name.size() <= path.size() || name.compare(0, path.size(), path) != 0 || name[path.size()] != '.') {
        return false;
    }
    size_t at = path.size() + 1;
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

ReplacementOutcome ReplaceFileWith(Backend& backend, const Replacement& replacement, ReplacementFailure& failure) {
    failure = ReplacementFailure();
    const ReplacementTarget& target = replacement.target;
    if (replacement.readKnown && replacement.read != target.identity) {
        failure.step = ReplacementStep::TargetChanged;
        return ReplacementOutcome::Failed;
    }
    if (replacement.isSame && target.exists && target.regularFile &&
        HoldsTheSame(backend, replacement.path, nullptr, replacement.isSame)) {
        return ReplacementOutcome::AlreadyTheSame;
    }
    Replacing replacing(backend, replacement, failure);
    return replacing.Run();
}

bool ExamineReplacementTargetWith(Backend& backend, const std::string& path, ReplacementTarget& target,
                                  std::string& why, bool waitWhileHeld) {
    bool examined = false;
    Retry(
        policy::kHeldAttempts,
        [&] {
            target = ReplacementTarget();
            examined = backend.Examine(path, target, why);
            return examined;
        },
        [&](bool, int) {
            if (!examined || target.heldOpen.empty() || !waitWhileHeld) {
                return false;
            }
            backend.Pause();
            return true;
        });
    return examined;
}

bool ExamineReplacementTarget(const std::string& path, ReplacementTarget& target, std::string& why,
                              bool waitWhileHeld) {
    return ExamineReplacementTargetWith(SystemBackend(), path, target, why, waitWhileHeld);
}

ReplacementOutcome ReplaceFile(const Replacement& replacement, ReplacementFailure& failure) {
    return ReplaceFileWith(SystemBackend(), replacement, failure);
}

bool HoldsTheSame(const std::string& path, const FileIdentity& read, const std::function<bool(FILE*)>& isSame) {
    return read.exists && HoldsTheSame(SystemBackend(), path, &read, isSame);
}

}  // namespace platform
