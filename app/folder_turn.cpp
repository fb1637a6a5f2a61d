/*
 * Runs a piece of work over the current folder while holding the folder's lock, and supplies the
 * stderr lines for a replacement that failed or left something behind. Control goes from banner to
 * scan, out-of-memory line, lock and leftovers of killed runs, then to the work, whose return
 * value becomes the exit status. ReplacementLines must be constructed before the replacement
 * starts: its constructor may run out of memory, while its Say methods fall back on the lines
 * prepared there.
 */
#include "folder_turn.h"

#include <new>

#include "folder/sentences.h"
#include "merge_status.h"
#include "platform/command_line.h"
#include "platform/folder_lock.h"
#include "out_of_memory.h"

namespace {

// Takes the folder's turn for a run over `scan`: false, with `status` the
// exit status, when the run may go no further.
bool TakeTurn(const FolderScan& scan, platform::FolderLock& lock, int& status) {
    // Failure is assumed from the start, so each early return below carries kMergeNotDone; only
    // the last step turns it into kMergeDone.
    status = kMergeNotDone;
    if (!scan.listingError.empty()) {
        platform::WriteError(sentences::CannotListFolderLine(sentences::Program::Mtlmerge, platform::CurrentFolder(),
                                                             scan.listingError));
        return false;
    }
    std::string why;
    // A wait of more than a moment is said, so that it does not look like a
    // hang, in a console window of its own too.
    auto waiting = [] { platform::WriteError(sentences::WaitingForAnotherRunLine(platform::CurrentFolder())); };
    switch (lock.Take(why, waiting)) {
        case platform::LockOutcome::Locked: break;
        case platform::LockOutcome::Busy:
            platform::WriteError(
                sentences::LeftUnchangedLine(scan.defaultOnDisk, sentences::AnotherRunIsUsingTheFolderWords()));
            return false;
        case platform::LockOutcome::Failed:
            platform::WriteError(
                sentences::LeftUnchangedLine(scan.defaultOnDisk, sentences::CannotLockTheFolderWords(why)));
            return false;
    }
    // Done only once the lock is held: before that, a half-finished replacement could belong to a
    // run still at work.
    platform::FinishKilledReplacements(scan.defaultOnDisk, scan.BackupName(), scan.OriginalName());
    status = kMergeDone;
    return true;
}

}  // namespace

int InTheFolder(bool banner, const std::function<int(const FolderScan&)>& work) {
    try {
        if (banner) {
            platform::WriteOutput(sentences::BannerLines());
        }
        FolderScan scan = ScanFolder();
        ReadyOutOfMemoryLine(scan.defaultOnDisk);
        // Declared here rather than inside TakeTurn, so that the lock object lives until the work
        // has returned.
        platform::FolderLock lock;
        int status;
        if (!TakeTurn(scan, lock, status)) {
            return status;
        }
        return work(scan);
    } catch (const std::bad_alloc&) {
        // Only while default.mtl is as it was: what a replacement did is
        // said in lines made before it.
        SayOutOfMemory();
        return kMergeNotDone;
    }
}

ReplacementLines::ReplacementLines(const std::string& defaultOnDisk, const std::string& backupName,
                                   const std::string& originalName)
    : defaultOnDisk(defaultOnDisk), backupName(backupName), originalName(originalName) {
    // A stand-alone failure, replaced but with one step undone, from which both fallback lines are
    // made; the real details are not known yet.
    platform::ReplacementFailure doneAnyway;
    doneAnyway.replacedAnyway = true;
    doneAnyway.step = platform::ReplacementStep::Backup;
    backupNotKept.Prepare(sentences::ReplacementFailedLine(defaultOnDisk, backupName, originalName, doneAnyway));
    doneAnyway.step = platform::ReplacementStep::TargetChanged;
    targetNotPutBack.Prepare(sentences::ReplacementFailedLine(defaultOnDisk, backupName, originalName, doneAnyway));
    notSyncedWithoutReason.Prepare(sentences::FolderNotSyncedLine(defaultOnDisk, ""));
    staysWithoutName.Prepare(sentences::TemporaryFileStaysLine({}));
}

void ReplacementLines::SayFailed(const platform::ReplacementFailure& failure, int& status) const {
    status = kMergeNotDone;
    try {
        platform::WriteError(sentences::ReplacementFailedLine(defaultOnDisk, backupName, originalName, failure));
    } catch (const std::bad_alloc&) {
        // Rethrown, this reaches the handler in InTheFolder, which may say out of memory only
        // while default.mtl is unchanged; once it is replaced, a prepared line chosen by the
        // failed step goes out instead.
        if (!failure.replacedAnyway) {
            throw;  // left unchanged: out of memory, as it is
        }
        (failure.step == platform::ReplacementStep::TargetChanged ? targetNotPutBack : backupNotKept).Write();
    }
}

void ReplacementLines::SayLeftUndone(const platform::ReplacementFailure& failure, int& status) const noexcept {
    // Each file has its own try: if memory runs out on the second of three, that one gets the
    // nameless line and the third is still attempted by name.
    for (const platform::LeftBehind& file : failure.leftBehind) {
        status = kMergeNotDone;
        try {
            platform::WriteError(sentences::TemporaryFileStaysLine(file));
        } catch (const std::bad_alloc&) {
            staysWithoutName.Write();
        }
    }
    if (!failure.folderNotSynced) {
        return;
    }
    status = kMergeNotDone;
    try {
        platform::WriteError(sentences::FolderNotSyncedLine(defaultOnDisk, failure.syncWhy));
    } catch (const std::bad_alloc&) {
        notSyncedWithoutReason.Write();
    }
}
