#include "folder_turn.h"

#include <new>

#include "folder/sentences.h"
#include "merge_driver.h"
#include "platform/command_line.h"
#include "platform/folder_lock.h"
#include "out_of_memory.h"

namespace {

// Takes the folder's turn for a run over `scan`: false, with `status` the
// exit status, when the run may go no further.
bool TakeTurn(const FolderScan& scan, platform::FolderLock& lock, int& status) {
    status = kMergeNotDone;
    if (!scan.listingError.empty()) {
        std::string folder = platform::CurrentFolder();
        platform::WriteError(sentences::CannotListFolder("mtlmerge", folder.empty() ? "." : folder, scan.listingError));
        return false;
    }
    std::string why;
    // A wait of more than a moment is said, so that it does not look like a
    // hang, in a console window of its own too.
    auto waiting = [] {
        std::string folder = platform::CurrentFolder();
        platform::WriteError(sentences::WaitingForAnotherRun(folder.empty() ? "." : folder));
    };
    switch (lock.Take(scan.defaultOnDisk, why, waiting)) {
        case platform::LockOutcome::Locked: break;
        case platform::LockOutcome::Busy:
            platform::WriteError(sentences::LeftUnchanged(scan.defaultOnDisk, sentences::AnotherRunIsUsingTheFolder()));
            return false;
        case platform::LockOutcome::Failed:
            platform::WriteError(sentences::LeftUnchanged(scan.defaultOnDisk, sentences::CannotLockTheFolder(why)));
            return false;
    }
    platform::FinishKilledReplacements(scan.defaultOnDisk, scan.BackupName(), scan.OriginalName());
    status = kMergeDone;
    return true;
}

}  // namespace

int InTheFolder(bool banner, const std::function<int(const FolderScan&)>& work) {
    try {
        if (banner) {
            platform::WriteOutput(sentences::Banner());
        }
        FolderScan scan = ScanFolder();
        ReadyOutOfMemoryLine(scan.defaultOnDisk);
        platform::FolderLock lock;
        int status;
        if (!TakeTurn(scan, lock, status)) {
            return status;
        }
        return work(scan);
    } catch (const std::bad_alloc&) {
        // Memory runs out only before the rename: default.mtl is as it was.
        SayOutOfMemory();
        return kMergeNotDone;
    }
}

LeftUndoneLines::LeftUndoneLines(const std::string& defaultOnDisk) : defaultOnDisk(defaultOnDisk) {
    notSyncedWithoutReason.Prepare(sentences::FolderNotSynced(defaultOnDisk, ""));
    staysWithoutName.Prepare(sentences::TemporaryFileStays({}));
}

void LeftUndoneLines::Say(const platform::ReplacementFailure& failure, int& status) const noexcept {
    for (const platform::LeftBehind& file : failure.leftBehind) {
        status = kMergeNotDone;
        try {
            platform::WriteError(sentences::TemporaryFileStays(file));
        } catch (const std::bad_alloc&) {
            staysWithoutName.Write();
        }
    }
    if (!failure.folderNotSynced) {
        return;
    }
    status = kMergeNotDone;
    try {
        platform::WriteError(sentences::FolderNotSynced(defaultOnDisk, failure.why));
    } catch (const std::bad_alloc&) {
        notSyncedWithoutReason.Write();
    }
}
