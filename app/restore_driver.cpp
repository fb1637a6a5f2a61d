// --restore: default.mtl.bak put back as default.mtl through the same safe
// replacement as a merge, which keeps the default.mtl it replaces as the new
// default.mtl.bak, so that a second --restore undoes the first.

#include "restore_driver.h"

#include "folder/folder_scan.h"
#include "folder/judged_library.h"
#include "folder/replacement_policy.h"
#include "folder/sentences.h"
#include "folder_turn.h"
#include "library/library_encoding.h"
#include "merge_driver.h"
#include "platform/console.h"
#include "platform/replacement.h"

namespace {

int Restore(const FolderScan& scan) {
    const std::string backupName = scan.BackupName();
    // Read whole and checked as a library: it goes back byte for byte.
    JudgedLibrary backup = JudgeLibrary(backupName.c_str(), KeepBytes::Yes);
    // About to replace it: a program that holds it for a moment is waited for.
    TargetExamination target = ExamineTarget(scan.defaultOnDisk, true);
    KeepDecision decision = DecideRestore(backup.AsBackup(), backupName, target, ExamineTarget(backupName));
    if (decision.Keep()) {
        platform::WriteError(sentences::LeftUnchanged(scan.defaultOnDisk, sentences::KeepReasonWords(decision)));
        return kMergeNotDone;
    }
    platform::Replacement replacement;
    replacement.path = scan.defaultOnDisk;
    replacement.target = target.target;
    replacement.write = [&backup](FILE* file) {
        return std::fwrite(backup.bytes.data(), 1, backup.bytes.size(), file) == backup.bytes.size();
    };
    replacement.interruptNotice = sentences::InterruptNotice(scan.defaultOnDisk);
    replacement.backupPath = decision.keepsOld ? backupName : "";
    replacement.isSame = [&backup](FILE* existing) {
        StreamComparison comparison(existing);
        comparison.Bytes(backup.bytes.data(), backup.bytes.size());
        return comparison.Same();
    };
    // What it did is said in words made before it is done: once the backup
    // is back, running out of memory must not read as nothing changed.
    const int64_t materials = backup.verdict.header.materialCount;
    platform::ReadyLine restoredAndKept(platform::LineStream::Output), restored(platform::LineStream::Output),
        alreadyThere(platform::LineStream::Output);
    restoredAndKept.Prepare(sentences::Restored(scan.defaultOnDisk, backupName, materials, true));
    restored.Prepare(sentences::Restored(scan.defaultOnDisk, backupName, materials, false));
    alreadyThere.Prepare(sentences::AlreadyWhatTheBackupHolds(scan.defaultOnDisk, backupName));
    const LeftUndoneLines leftUndone(scan.defaultOnDisk);
    platform::ReplacementFailure failure;
    platform::ReplacementOutcome outcome = platform::ReplaceFile(replacement, failure);
    int status = kMergeDone;
    switch (outcome) {
        case platform::ReplacementOutcome::Failed:
            platform::WriteError(
                sentences::ReplacementFailed(scan.defaultOnDisk, backupName, scan.OriginalName(), failure));
            status = kMergeNotDone;
            break;
        case platform::ReplacementOutcome::AlreadyTheSame: alreadyThere.Write(); break;
        case platform::ReplacementOutcome::Replaced: restored.Write(); break;
        case platform::ReplacementOutcome::ReplacedAndKept: restoredAndKept.Write(); break;
    }
    leftUndone.Say(failure, status);
    return status;
}

}  // namespace

int RestoreBackup() { return InTheFolder(false, Restore); }
