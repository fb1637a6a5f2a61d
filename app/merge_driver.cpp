// The road of one run: the banner, one scan of the folder, the run that
// reads and merges its libraries (printing their lines as they are applied),
// the merge line, the decision whether default.mtl may be replaced, and the
// safe replacement.

#include "merge_driver.h"

#include <new>
#include <string>
#include <vector>

#include "engine/merge_run.h"
#include "folder/folder_scan.h"
#include "folder/replacement_policy.h"
#include "folder/sentences.h"
#include "platform/platform.h"

namespace {

// The out-of-memory line, made before the run starts, while there is
// memory, so that saying it needs none: for the name the folder most likely
// holds, and made again once the folder shows another.
platform::ReadyErrorLine outOfMemory;
[[maybe_unused]] const bool outOfMemoryMade = [] {
    try {
        outOfMemory.Prepare(sentences::OutOfMemory(FolderScan::kDefaultName));
    } catch (const std::bad_alloc&) {
    }
    return true;
}();

int Refuse(const std::string& defaultOnDisk, const std::string& reason) {
    platform::WriteError(sentences::LeftUnchanged(defaultOnDisk, reason));
    return 1;
}

DefaultLibraryState StateOf(const LibraryOutcome& outcome) {
    DefaultLibraryState state;
    state.opened = outcome.opened;
    state.missing = outcome.missing;
    state.notRegular = outcome.notRegular;
    state.openError = outcome.openError;
    state.size = outcome.size;
    state.accepted = outcome.accepted;
    return state;
}

// Writes the merged map over default.mtl when at least one other library
// was read, after the merge line.
int WriteMerged(const FolderScan& scan, const std::vector<LibraryOutcome>& outcomes, MaterialMap& map, MergeRun& run) {
    size_t othersRead = 0;
    for (size_t k = 1; k < outcomes.size(); ++k) {
        othersRead += outcomes[k].accepted ? 1 : 0;
    }
    if (othersRead == 0) {
        return 0;
    }
    platform::WriteOutput("\n" + sentences::MergeLine(map.size()));
    // The line is out before the write starts, also when output goes to a
    // pipe and the write is then interrupted.
    platform::FlushOutput();

    TargetExamination target = ExamineTarget(scan.defaultOnDisk);
    KeepDecision decision = DecideReplacement(StateOf(outcomes.front()), map.size(), target);
    if (decision.Keep()) {
        return Refuse(scan.defaultOnDisk, sentences::KeepReasonWords(decision));
    }
    platform::ReplacementFailure failure;
    auto write = [&run, &map](FILE* file) { return run.Write(file, map); };
    if (!platform::ReplaceFile(scan.defaultOnDisk, target.target, write, sentences::InterruptNotice(scan.defaultOnDisk),
                               failure)) {
        return Refuse(scan.defaultOnDisk, sentences::ReplacementFailureWords(failure));
    }
    return 0;
}

int MergeFolder(const FolderScan& scan) {
    platform::RemoveStaleTemporaries(scan.defaultOnDisk);
    RunLibraries libraries{scan.defaultOnDisk, scan.OtherLibraryFiles()};
    MergeRun run(libraries);
    // Each library's line, in reading order, once all of it is applied;
    // default.mtl's under its own name whatever its spelling on disk.
    auto printLines = [&libraries](const std::vector<LibraryOutcome>& outcomes, size_t first, size_t end) {
        std::string lines;
        for (size_t k = first; k < end; ++k) {
            if (outcomes[k].accepted) {
                const std::string& name = k == 0 ? std::string(FolderScan::kDefaultName) : libraries.others[k - 1];
                lines += sentences::LibraryLine(name, outcomes[k].materialCount);
            }
        }
        if (!lines.empty()) {
            platform::WriteOutput(lines);
        }
    };
    MaterialMap map;
    std::vector<LibraryOutcome> outcomes = run.Read(map, printLines);
    int status = WriteMerged(scan, outcomes, map, run);
    run.KeepUntilExit(map);
    return status;
}

}  // namespace

int RunMerge() {
    try {
        platform::WriteOutput(sentences::Banner());
        FolderScan scan = ScanFolder();
        if (scan.defaultOnDisk != FolderScan::kDefaultName) {
            outOfMemory.Prepare(sentences::OutOfMemory(scan.defaultOnDisk));
        }
        return MergeFolder(scan);
    } catch (const std::bad_alloc&) {
        // Memory runs out only before the rename: default.mtl is as it was.
        if (!outOfMemory.Ready()) {
            try {
                outOfMemory.Prepare(sentences::OutOfMemory(FolderScan::kDefaultName));
            } catch (const std::bad_alloc&) {
            }
        }
        outOfMemory.Write();
        return 1;
    }
}
