/*
 * Foretells whether the merge would write default.mtl, be refused or find nothing to do. The
 * folder's files are examined first, and ForetellTheMerge weighs that result together with the
 * judged libraries. HoldsWhatTheRunWrites then reads the libraries a second time through a
 * MergeRun, and its answer counts only while that reading agrees with the judgement.
 */
#include "merge_forecast.h"

#include "engine/merge_run.h"

ExaminedFiles ExamineTheFiles(const FolderScan& scan) {
    ExaminedFiles files;
    files.target = ExamineTarget(scan.defaultOnDisk);
    files.backup = ExamineTarget(scan.BackupName());
    files.original.name = scan.OriginalName();
    files.original.examination = ExamineTarget(files.original.name);
    return files;
}

MergeForecast ForetellTheMerge(const FolderScan& scan, const LibraryFile& defaultFile,
                               const std::vector<FolderLibrary>& libraries, size_t materials,
                               const ExaminedFiles& files) {
    MergeForecast forecast;
    for (const FolderLibrary& listed : libraries) {
        forecast.merges = forecast.merges || listed.CountsAsRead();
    }
    // With no accepted library besides default.mtl, the decision and upToDate keep their defaults,
    // and the libraries are not read again.
    if (forecast.merges) {
        forecast.decision =
            DecideReplacement(defaultFile, materials, files.target, scan.BackupName(), files.backup, &files.original);
        forecast.upToDate = HoldsWhatTheRunWrites(scan, defaultFile, libraries, materials);
    }
    return forecast;
}

bool HoldsWhatTheRunWrites(const FolderScan& scan, const LibraryFile& current,
                           const std::vector<FolderLibrary>& libraries, size_t materials, const LibraryFile* original) {
    if (!MergeRun::MayHoldAMergeOf(current, materials)) {
        return false;  // the run's own first test, on what was judged
    }
    // What was judged of the libraries the run reads, in its order.
    std::vector<const LibraryFile*> judged = {original != nullptr ? original : &current};
    // The order matters: the loop below pairs judged[k] with files[k], default.mtl or its original
    // being at 0.
    for (const FolderLibrary& listed : libraries) {
        if (!listed.isDefault && !listed.otherSpelling && listed.readByTheMerge) {
            judged.push_back(&listed.file);
        }
    }
    RunLibraries read{original != nullptr ? scan.OriginalName() : scan.defaultOnDisk, scan.OtherLibraryFiles()};
    MergeRun run(read);
    const std::vector<LibraryFile> files = run.Read();
    // Equal sizes keep judged[k] in range and, as judged is never empty, make files.front() valid.
    if (files.size() != judged.size() || run.Materials() != materials) {
        return false;
    }
    // A library judged with 4 materials but now read with 5 ends here with false.
    for (size_t k = 0; k < files.size(); ++k) {
        if (files[k].Accepted() != judged[k]->Accepted() || files[k].MaterialCount() != judged[k]->MaterialCount()) {
            return false;
        }
    }
    // default.mtl as the run read it, or, rebuilding, as it was checked.
    return run.IsHeldBy(scan.defaultOnDisk, original != nullptr ? current : files.front());
}
