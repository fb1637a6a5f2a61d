#pragma once

// What mtlmerge would do with default.mtl, found as it finds it: one
// forecast for every view of a folder (its lines, its JSON, --conflicts),
// so that each ends with the status mtlmerge would end with.

#include <cstddef>
#include <string>
#include <vector>

#include "engine/library_file.h"
#include "folder/folder_scan.h"
#include "folder/replacement_policy.h"
#include "judged_folder.h"

// What the system says now of the files a replacement of default.mtl
// goes by: default.mtl itself, its backup and its original.
struct ExaminedFiles {
    TargetExamination target;
    TargetExamination backup;
    OriginalExamination original;
};

ExaminedFiles ExamineTheFiles(const FolderScan& scan);

struct MergeForecast {
    // A library besides default.mtl would be read: the merge would write.
    bool merges = false;
    // merges: mtlmerge's own decision whether default.mtl may be replaced.
    KeepDecision decision;
    // merges: default.mtl holds what the merge would write already, so it
    // writes nothing, and refuses nothing.
    bool upToDate = false;

    bool Refused() const { return merges && decision.Keep() && !upToDate; }
};

// The forecast for the folder of `scan`, whose libraries JudgeFolder found
// (and `defaultFile`, default.mtl); `materials`: what the merge would hold,
// one per distinct id.
MergeForecast ForetellTheMerge(const FolderScan& scan, const LibraryFile& defaultFile,
                               const std::vector<FolderLibrary>& libraries, size_t materials,
                               const ExaminedFiles& files);

// Whether default.mtl (`current`, as JudgeFolder found it) holds what a run
// of `materials` materials would write, found as mtlmerge finds it: a run
// of its own reads the folder's libraries as the merge reads them, and
// MergeRun::IsHeldBy compares. `original`: for --rebuild, what JudgeFolder's
// check found of default.mtl.orig, which that run reads in default.mtl's
// place; null for a merge. Libraries that changed since they were judged
// make the answer no: it would not be about what mtlinfo shows.
bool HoldsWhatTheRunWrites(const FolderScan& scan, const LibraryFile& current,
                           const std::vector<FolderLibrary>& libraries, size_t materials,
                           const LibraryFile* original = nullptr);
