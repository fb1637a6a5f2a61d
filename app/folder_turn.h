#pragma once

// What every run that may change default.mtl (a merge, a restore, a
// rebuild) does before it reads anything, and says after its replacement: so
// that runs on one folder take turns, and what a run killed midway left
// undone is done.

#include <functional>
#include <string>

#include "folder/folder_scan.h"
#include "platform/platform.h"

// A run over the current folder, from its start: the banner when `banner`,
// one scan of the folder, the out-of-memory line made for default.mtl as the
// folder spells it, and the folder's turn; then `work` over the scan, with
// the folder's lock held and what killed runs left finished. A folder that
// could not be listed, or whose lock another run holds all the while (or
// the system refuses), is said on stderr and `work` is not done. Memory
// running out, which it can only before the rename, is said in the one way
// for it. Returns the exit status.
int InTheFolder(bool banner, const std::function<int(const FolderScan&)>& work);

// Made before a replacement, so that saying its folder was not synced needs
// no memory then: "was not done" must never be said of a replacement done.
class FolderNotSyncedLine {
public:
    explicit FolderNotSyncedLine(const std::string& defaultOnDisk);
    // When the replacement was done but its folder not synced, says so on
    // stderr and makes `status` 1.
    void SayIfNotSynced(const platform::ReplacementFailure& failure, int& status) const noexcept;

private:
    std::string defaultOnDisk;
    platform::ReadyLine withoutReason{platform::LineStream::Error};
};
