#pragma once

// What every run that may change default.mtl (a merge, a restore) does
// before it reads anything, and says after its replacement: so that runs on
// one folder take turns, and what a run killed midway left undone is done.

#include <string>

#include "folder/folder_scan.h"
#include "platform/platform.h"

// Takes the folder's turn for a run over `scan`: a folder that could not be
// listed, or whose lock another run holds all the while (or the system
// refuses), is said on stderr and the run goes no further: false, and
// `status` is the exit status. Otherwise true, with `lock` held and what
// killed runs left finished.
bool TakeTurn(const FolderScan& scan, platform::FolderLock& lock, int& status);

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
