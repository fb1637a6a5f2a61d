// --restore: default.mtl.bak put back as default.mtl through the same safe
// replacement as a merge, which keeps the default.mtl it replaces as the new
// default.mtl.bak, so that a second --restore undoes the first.

#include "restore_driver.h"

#include "engine/library_judge.h"
#include "folder/folder_scan.h"
#include "folder/replacement_policy.h"
#include "folder/sentences.h"
#include "folder_turn.h"
#include "library/library_encoding.h"
#include "merge_status.h"
#include "platform/console.h"
#include "platform/replacement.h"

namespace {

int Restore(const FolderScan& scan) {
    const std::string backupName = scan.BackupName();
    // Read whole and checked as a library: it goes back byte for byte.
    std::vector<unsigned char> bytes;
    const LibraryFile backup = ReadLibraryFileWhole(backupName, bytes);
    // About to replace it: a program that holds it for a moment is waited for.
    TargetExamination target = ExamineTarget(scan.defaultOnDisk, true);
    KeepDecision decision = DecideRestore(backup, backupName, target, ExamineTarget(backupName));
    const auto isSame = [&bytes](FILE* existing) { return StreamHolds(existing, bytes.data(), bytes.size()); };
    if (decision.Keep()) {
        // What keeps default.mtl from being written does not matter when it
        // holds what the backup holds already; a backup that is no valid
        // library is refused all the same.
        if (backup.Accepted() && platform::HoldsTheSame(scan.defaultOnDisk, target.target.identity, isSame)) {
            platform::WriteOutput(sentences::AlreadyWhatTheBackupHoldsLine(scan.defaultOnDisk, backupName));
            return kMergeDone;
        }
        platform::WriteError(sentences::LeftUnchangedLine(scan.defaultOnDisk, sentences::KeepReasonWords(decision)));
        return kMergeNotDone;
    }
    platform::Replacement replacement;
    replacement.path = scan.defaultOnDisk;
    replacement.target = target.target;
    replacement.write = [&bytes](FILE* file) {
        return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    };
    replacement.interruptNotice = sentences::InterruptedLine(scan.defaultOnDisk);
    replacement.backupPath = decision.keepsOld ? backupName : "";
    replacement.isSame = isSame;
    // What it did is said in words made before it is done: once the backup
    // is back, running out of memory must not read as nothing changed.
    const int64_t materials = backup.MaterialCount();
    platform::ReadyLine restoredAndKept(platform::LineStream::Output), restored(platform::LineStream::Output),
        alreadyThere(platform::LineStream::Output);
    restoredAndKept.Prepare(sentences::RestoredLine(scan.defaultOnDisk, backupName, materials, true));
    restored.Prepare(sentences::RestoredLine(scan.defaultOnDisk, backupName, materials, false));
    alreadyThere.Prepare(sentences::AlreadyWhatTheBackupHoldsLine(scan.defaultOnDisk, backupName));
    const ReplacementLines lines(scan.defaultOnDisk, backupName, scan.OriginalName());
    platform::ReplacementFailure failure;
    platform::ReplacementOutcome outcome = platform::ReplaceFile(replacement, failure);
    int status = kMergeDone;
    switch (outcome) {
        case platform::ReplacementOutcome::Failed: lines.SayFailed(failure, status); break;
        case platform::ReplacementOutcome::AlreadyTheSame: alreadyThere.Write(); break;
        case platform::ReplacementOutcome::Replaced: restored.Write(); break;
        case platform::ReplacementOutcome::ReplacedAndKept: restoredAndKept.Write(); break;
    }
    lines.SayLeftUndone(failure, status);
    return status;
}

}  // namespace

int RestoreBackup() { return InTheFolder(false, Restore); }
