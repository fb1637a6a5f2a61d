#include "replacement_policy.h"

#include <algorithm>

#include "library/library_format.h"
#include "not_taken.h"

TargetExamination ExamineTarget(const std::string& path, bool waitWhileHeld) {
    TargetExamination examination;
    examination.examined = platform::ExamineReplacementTarget(path, examination.target, examination.why, waitWhileHeld);
    return examination;
}

namespace {

// What the system says of the file to replace and of the backup that the
// replaced file would replace.
KeepDecision DecideOnTheFiles(const TargetExamination& target, const std::string& backupName,
                              const TargetExamination& backup) {
    KeepDecision decision;
    decision.backupName = backupName;
    if (!target.examined) {
        decision.reason = KeepReason::CannotBeExamined;
        decision.systemWords = target.why;
        return decision;
    }
    if (target.target.exists) {
        if (!target.target.regularFile) {
            decision.reason = KeepReason::NotRegularFile;
            return decision;
        }
        // The rename would replace a read-only file too, and root may write
        // any file: the permission the file itself carries decides.
        if (target.target.readOnly) {
            decision.reason = KeepReason::ReadOnly;
            return decision;
        }
        if (!target.target.heldOpen.empty()) {
            decision.reason = KeepReason::HeldOpen;
            decision.systemWords = target.target.heldOpen;
            return decision;
        }
        if (!target.target.writeRefusal.empty()) {
            decision.reason = KeepReason::CannotBeWritten;
            decision.systemWords = target.target.writeRefusal;
            return decision;
        }
    }
    // Only a file with something in it is worth keeping: an older backup
    // stays rather than give way to an empty one.
    decision.keepsOld = target.target.exists && target.target.size > 0;
    // The same rules for the backup, which the kept file replaces; one that
    // cannot even be examined is found out by the rename.
    if (decision.keepsOld && backup.examined && backup.target.exists) {
        if (!backup.target.regularFile) {
            decision.reason = KeepReason::BackupNotAFile;
        } else if (backup.target.readOnly) {
            decision.reason = KeepReason::BackupReadOnly;
        }
    }
    return decision;
}

// What reading default.mtl found, and the size of the merge. Only a missing
// or empty default.mtl, or one accepted as a library, is replaced: any
// other may be someone's data that the merge could not read.
KeepDecision DecideReading(const LibraryFile& read, size_t materials) {
    KeepDecision decision;
    switch (WhyNotTaken(read)) {
        case NotTaken::No:
        case NotTaken::Missing: break;
        case NotTaken::NotAFile:
        case NotTaken::NotRead:
            if (read.held) {
                // The same story as when another program holds it open but
                // lets it be read: it cannot be replaced while it does.
                decision.reason = KeepReason::HeldOpen;
                decision.systemWords = read.openError;
            } else {
                decision.reason = KeepReason::CannotBeRead;
                decision.found = read;
            }
            return decision;
        case NotTaken::NoLibrary:
        case NotTaken::BrokenRule:
            if (read.verdict.header.headerBytes != 0) {
                decision.reason = KeepReason::NotALibrary;
                decision.found = read;
                return decision;
            }
            break;
    }
    if (materials > static_cast<size_t>(library_format::kMaxMaterialCount)) {
        // The library could not be read back, by the next run either.
        decision.reason = KeepReason::TooManyMaterials;
        decision.materials = materials;
    }
    return decision;
}

// Whether a file the tool keeps (the backup, the original) is there to be
// put back or rebuilt from: a valid library; each way it is not has its
// reason.
KeepDecision DecideKeptFile(const LibraryFile& kept, KeepReason missing, KeepReason cannotBeRead,
                            KeepReason notALibrary) {
    KeepDecision decision;
    switch (WhyNotTaken(kept)) {
        case NotTaken::No: return decision;
        case NotTaken::Missing: decision.reason = missing; return decision;
        case NotTaken::NotAFile:
        case NotTaken::NotRead: decision.reason = cannotBeRead; break;
        case NotTaken::NoLibrary:
        case NotTaken::BrokenRule: decision.reason = notALibrary; break;
    }
    decision.found = kept;
    return decision;
}

}  // namespace

KeepDecision DecideReplacement(const LibraryFile& read, size_t materials, const TargetExamination& target,
                               const std::string& backupName, const TargetExamination& backup,
                               const OriginalExamination* original) {
    KeepDecision decision = DecideReading(read, materials);
    if (decision.Keep()) {
        return decision;
    }
    decision = DecideOnTheFiles(target, backupName, backup);
    if (decision.Keep() || original == nullptr) {
        return decision;
    }
    // Never replaced, nor made over what has its name: a folder that has
    // an original keeps it. One that is no file of the folder's own (a
    // link, whatever it leads to, or no regular file) would take none, and
    // where the name cannot even be examined, whether there is one is not
    // known: the first merge would go on without its way back.
    decision.originalName = original->name;
    const TargetExamination& examined = original->examination;
    if (examined.target.isLink || (examined.examined && examined.target.exists && !examined.target.regularFile)) {
        decision.reason = KeepReason::OriginalNotAFile;
        return decision;
    }
    if (!examined.examined) {
        decision.reason = KeepReason::OriginalCannotBeExamined;
        decision.systemWords = examined.why;
        return decision;
    }
    decision.keepsOriginal = !examined.target.exists;
    return decision;
}

KeepDecision DecideOriginal(const LibraryFile& original, const std::string& originalName) {
    KeepDecision decision = DecideKeptFile(original, KeepReason::NoOriginal, KeepReason::OriginalCannotBeRead,
                                           KeepReason::OriginalNotALibrary);
    decision.originalName = originalName;
    return decision;
}

size_t MaterialsDropped(std::vector<uint64_t> held, const std::function<bool(uint64_t)>& rebuildHolds) {
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    size_t dropped = 0;
    for (uint64_t id : held) {
        dropped += rebuildHolds(id) ? 0 : 1;
    }
    return dropped;
}

KeepDecision DecideRestore(const LibraryFile& backupRead, const std::string& backupName,
                           const TargetExamination& target, const TargetExamination& backup) {
    KeepDecision decision =
        DecideKeptFile(backupRead, KeepReason::NoBackup, KeepReason::BackupCannotBeRead, KeepReason::BackupNotALibrary);
    decision.backupName = backupName;
    if (decision.Keep()) {
        return decision;
    }
    return DecideOnTheFiles(target, backupName, backup);
}
