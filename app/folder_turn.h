#pragma once

// What every run that may change default.mtl (a merge, a restore, a
// rebuild) does before it reads anything, and says after its replacement: so
// that runs on one folder take turns, and what a run killed midway left
// undone is done.

#include <functional>
#include <string>

#include "folder/folder_scan.h"
#include "platform/console.h"
#include "platform/replacement.h"

// A run over the current folder, from its start: the banner when `banner`,
// one scan of the folder, the out-of-memory line made for default.mtl as the
// folder spells it, and the folder's turn; then `work` over the scan, with
// the folder's lock held and what killed runs left finished. A folder that
// could not be listed, or whose lock another run holds all the while (or
// the system refuses), is said on stderr and `work` is not done. Memory
// running out while default.mtl is as it was is said in the one way for it;
// once a replacement has put a file in its place, the lines of
// ReplacementLines say what was done. Returns the exit status.
int InTheFolder(bool banner, const std::function<int(const FolderScan&)>& work);

// What a replacement did not do, said on stderr after it, with lines made
// before it for what is said once a file is in default.mtl's place, so that
// saying it needs no memory then: "left unchanged" must never be said of a
// replacement done.
class ReplacementLines {
public:
    ReplacementLines(const std::string& defaultOnDisk, const std::string& backupName, const std::string& originalName);
    // The line of a replacement that failed, in its words; for one done
    // anyway (the new file in place, the old one elsewhere) without where
    // the old one is and the system's words, should memory run out as the
    // line is made. `status` becomes 1.
    void SayFailed(const platform::ReplacementFailure& failure, int& status) const;
    // Names each file the replacement made that stays in the folder, and,
    // when the replacement was done but its folder not synced, says so; for
    // either, `status` becomes 1.
    void SayLeftUndone(const platform::ReplacementFailure& failure, int& status) const noexcept;

private:
    std::string defaultOnDisk, backupName, originalName;
    platform::ReadyLine backupNotKept{platform::LineStream::Error};
    platform::ReadyLine targetNotPutBack{platform::LineStream::Error};
    platform::ReadyLine notSyncedWithoutReason{platform::LineStream::Error};
    platform::ReadyLine staysWithoutName{platform::LineStream::Error};
};
