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
// running out, which it can only before the rename, is said in the one way
// for it. Returns the exit status.
int InTheFolder(bool banner, const std::function<int(const FolderScan&)>& work);

// What a replacement left undone, said on stderr after its own line, in
// words made before it, so that saying it needs no memory then: "was not
// done" must never be said of a replacement done.
class LeftUndoneLines {
public:
    explicit LeftUndoneLines(const std::string& defaultOnDisk);
    // Names each file the replacement made that stays in the folder, and,
    // when the replacement was done but its folder not synced, says so; for
    // either, `status` becomes 1.
    void Say(const platform::ReplacementFailure& failure, int& status) const noexcept;

private:
    std::string defaultOnDisk;
    platform::ReadyLine notSyncedWithoutReason{platform::LineStream::Error};
    platform::ReadyLine staysWithoutName{platform::LineStream::Error};
};
