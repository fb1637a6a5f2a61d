#include "folder_turn.h"

#include <new>

#include "folder/sentences.h"
#include "merge_driver.h"

bool TakeTurn(const FolderScan& scan, platform::FolderLock& lock, int& status) {
    status = kMergeNotDone;
    if (!scan.listingError.empty()) {
        std::string folder = platform::CurrentFolder();
        platform::WriteError(sentences::CannotListFolder("mtlmerge", folder.empty() ? "." : folder, scan.listingError));
        return false;
    }
    std::string why;
    switch (lock.Take(scan.defaultOnDisk, why)) {
        case platform::LockOutcome::Locked: break;
        case platform::LockOutcome::Busy:
            platform::WriteError(sentences::LeftUnchanged(scan.defaultOnDisk, sentences::AnotherRunIsUsingTheFolder()));
            return false;
        case platform::LockOutcome::Failed:
            platform::WriteError(sentences::LeftUnchanged(scan.defaultOnDisk, sentences::CannotLockTheFolder(why)));
            return false;
    }
    platform::FinishKilledReplacements(scan.defaultOnDisk, scan.BackupName());
    status = kMergeDone;
    return true;
}

FolderNotSyncedLine::FolderNotSyncedLine(const std::string& defaultOnDisk) : defaultOnDisk(defaultOnDisk) {
    withoutReason.Prepare(sentences::FolderNotSynced(defaultOnDisk, ""));
}

void FolderNotSyncedLine::SayIfNotSynced(const platform::ReplacementFailure& failure, int& status) const noexcept {
    if (!failure.folderNotSynced) {
        return;
    }
    status = kMergeNotDone;
    try {
        platform::WriteError(sentences::FolderNotSynced(defaultOnDisk, failure.why));
    } catch (const std::bad_alloc&) {
        withoutReason.Write();
    }
}
