// The road of one run: the banner, one scan of the folder, the folder's
// turn, the run that reads its libraries and decides what the merge writes,
// their lines, the merge line, the decision whether default.mtl may be
// replaced, and the safe replacement, which keeps the old default.mtl as
// default.mtl.bak, and as default.mtl.orig where there is none. A rebuild
// takes the same road from default.mtl.orig instead of default.mtl.

#include "merge_driver.h"

#include <new>
#include <string>
#include <vector>

#include "engine/library_judge.h"
#include "engine/merge_run.h"
#include "folder/folder_scan.h"
#include "folder/not_taken.h"
#include "folder/replacement_policy.h"
#include "folder/sentences.h"
#include "folder_turn.h"
#include "library/library_check.h"
#include "library/library_encoding.h"
#include "merge_status.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/replacement.h"

namespace {

int Refuse(const std::string& defaultOnDisk, const std::string& reason) {
    platform::WriteError(sentences::LeftUnchangedLine(defaultOnDisk, reason));
    return kMergeNotDone;
}

// The library of no materials: the original of a folder that had no
// default.mtl to keep.
std::vector<unsigned char> LibraryOfNoMaterials() {
    std::vector<unsigned char> bytes;
    MemorySink sink(bytes);
    EncodeHeader(sink, 0);
    return bytes;
}

// Writes the merge over default.mtl, once the merge line is out, keeping
// the replaced file as default.mtl.bak and, with `keepOriginal`, as
// default.mtl.orig where there is none. `replaced`: default.mtl as the
// run found it. `dropped`: the materials of the replaced file that the merge
// holds no more, said once it is replaced.
int WriteTheMerge(const FolderScan& scan, MergeRun& run, const LibraryFile& replaced, bool keepOriginal,
                  size_t dropped) {
    // The line is out before the write starts, also when output goes to a
    // pipe and the write is then interrupted.
    platform::FlushOutput();

    // About to replace it: a program that holds it for a moment is waited for.
    TargetExamination target = ExamineTarget(scan.defaultOnDisk, true);
    OriginalExamination original;
    original.name = scan.OriginalName();
    if (keepOriginal) {
        original.examination = ExamineTarget(original.name);
    }
    KeepDecision decision = DecideReplacement(replaced, run.Materials(), target, scan.BackupName(),
                                              ExamineTarget(scan.BackupName()), keepOriginal ? &original : nullptr);
    if (decision.Keep()) {
        // Nothing to write is nothing refused: what keeps a write from being
        // done (a read-only or held default.mtl, its backup, its original)
        // does not matter to a default.mtl that holds the merge already. One
        // that is no valid library is never such a one.
        return run.IsHeldBy(scan.defaultOnDisk, replaced)
                   ? kMergeDone
                   : Refuse(scan.defaultOnDisk, sentences::KeepReasonWords(decision));
    }
    platform::Replacement replacement;
    replacement.path = scan.defaultOnDisk;
    replacement.target = target.target;
    replacement.write = [&run](FILE* file) { return run.Write(file); };
    // Once written, the run's memory goes back while the file goes to the disk.
    replacement.whileFlushing = [&run] { run.GiveBackMemory(); };
    replacement.interruptNotice = sentences::InterruptedLine(scan.defaultOnDisk);
    replacement.backupPath = decision.keepsOld ? scan.BackupName() : "";
    if (decision.keepsOriginal) {
        replacement.originalPath = original.name;
        replacement.originalWhenNone = LibraryOfNoMaterials();
    }
    // Only the default.mtl that was read may be replaced and kept.
    replacement.readKnown = true;
    replacement.read = replaced.identity;
    if (run.MayBeHeldBy(replaced)) {
        replacement.isSame = [&run](FILE* existing) { return run.SameAs(existing); };
    }
    // Said in words made before it is done: once the file is replaced,
    // running out of memory must not keep it from being said.
    platform::ReadyLine droppedLine(platform::LineStream::Output);
    if (dropped > 0) {
        droppedLine.Prepare(sentences::DroppedLine(dropped, scan.defaultOnDisk));
    }
    const ReplacementLines lines(scan.defaultOnDisk, scan.BackupName(), scan.OriginalName());
    platform::ReplacementFailure failure;
    platform::ReplacementOutcome outcome = platform::ReplaceFile(replacement, failure);
    int status = kMergeDone;
    if (outcome == platform::ReplacementOutcome::Failed) {
        lines.SayFailed(failure, status);
    } else if (outcome != platform::ReplacementOutcome::AlreadyTheSame) {
        droppedLine.Write();
    }
    lines.SayLeftUndone(failure, status);
    return status;
}

// Writes the merged library over default.mtl when at least one other
// library was read, after the merge line.
int WriteMerged(const FolderScan& scan, const std::vector<LibraryFile>& files, MergeRun& run,
                bool sayWhyNothingWasMerged) {
    size_t othersRead = 0;
    // The libraries not read are those the run names; a file that is no
    // library at all, passed over in silence, is none of them.
    size_t othersNotRead = 0;
    for (size_t k = 1; k < files.size(); ++k) {
        othersRead += files[k].Accepted() ? 1 : 0;
        othersNotRead += MergeNamesIt(WhyNotTaken(files[k]), false) ? 1 : 0;
    }
    if (othersRead == 0) {
        if (sayWhyNothingWasMerged) {
            platform::WriteOutput(
                (files.front().Accepted() ? sentences::EmptyLine() : "") +
                sentences::NothingMergedLine(othersNotRead, !files.front().missing, platform::CurrentFolder()));
        }
        return kMergeDone;
    }
    platform::WriteOutput(sentences::EmptyLine() + sentences::MergeLine(run.Materials()));
    return WriteTheMerge(scan, run, files.front(), true, 0);
}

// Each library's line, in reading order, the first's as `firstName`
// (default.mtl's under its own name whatever its spelling on disk). A
// library that could not be read or was left out is named on stderr in its
// place (MergeNamesIt). True when one was named.
bool PrintLines(const RunLibraries& libraries, const std::vector<LibraryFile>& files, const std::string& firstName) {
    // Every line is made before any is written: should memory run out
    // meanwhile, no line has been said yet, and the lines are said again
    // with out of memory.
    struct Said {
        bool onError;
        std::string text;
    };
    std::vector<Said> said;
    for (size_t k = 0; k < files.size(); ++k) {
        const std::string& name = k == 0 ? firstName : libraries.others[k - 1];
        const NotTaken why = WhyNotTaken(files[k]);
        if (why == NotTaken::No) {
            if (said.empty() || said.back().onError) {
                said.push_back({false, ""});
            }
            said.back().text += sentences::LibraryLine(name, files[k].MaterialCount());
        } else if (MergeNamesIt(why, k == 0)) {
            said.push_back({true, sentences::NotTakenLine(sentences::Program::Mtlmerge, name, files[k])});
        }
    }
    bool anyNotTaken = false;
    for (const Said& line : said) {
        if (line.onError) {
            platform::WriteError(line.text);
            anyNotTaken = true;
        } else {
            platform::WriteOutput(line.text);
        }
    }
    return anyNotTaken;
}

// Reads the run's libraries into `files`. False when memory ran out:
// `files` is then what a reading from the first found before it did.
bool ReadTheLibraries(MergeRun& run, std::vector<LibraryFile>& files) {
    try {
        files = run.Read();
        return true;
    } catch (MergeRun::OutOfMemory& ranOut) {
        files = std::move(ranOut.before);
        return false;
    }
}

int MergeFolder(const FolderScan& scan, bool sayWhyNothingWasMerged) {
    RunLibraries libraries{scan.defaultOnDisk, scan.OtherLibraryFiles()};
    MergeRun run(libraries);
    std::vector<LibraryFile> files;
    const bool read = ReadTheLibraries(run, files);
    // Should memory run out, the lines of the libraries read before it did.
    const bool anyNamed = PrintLines(libraries, files, FolderScan::kDefaultName);
    if (!read) {
        throw std::bad_alloc();
    }
    int status = WriteMerged(scan, files, run, sayWhyNothingWasMerged);
    return anyNamed ? kMergeNotDone : status;
}

int RebuildFolder(const FolderScan& scan) {
    const std::string originalName = scan.OriginalName();
    // What is replaced: the decision goes by it, and what of it the rebuild
    // drops is said.
    std::vector<EntryLocation> current;
    const LibraryFile replaced = CheckLibraryFile(scan.defaultOnDisk, &current);
    RunLibraries libraries{originalName, scan.OtherLibraryFiles()};
    MergeRun run(libraries);
    std::vector<LibraryFile> files;
    const bool read = ReadTheLibraries(run, files);
    // Without an original that is a valid library there is nothing to
    // rebuild from, and nothing else is said.
    if (!files.empty()) {
        KeepDecision from = DecideOriginal(files.front(), originalName);
        if (from.Keep()) {
            return Refuse(scan.defaultOnDisk, sentences::KeepReasonWords(from));
        }
    }
    const bool anyNamed = PrintLines(libraries, files, originalName);
    if (!read) {
        throw std::bad_alloc();
    }
    // Also when no other library was read: that gives the original back.
    platform::WriteOutput(sentences::EmptyLine() + sentences::MergeLine(run.Materials()));
    size_t dropped = 0;
    if (replaced.Accepted()) {
        std::vector<uint64_t> held;
        held.reserve(current.size());
        for (const EntryLocation& entry : current) {
            held.push_back(entry.id);
        }
        dropped = MaterialsDropped(std::move(held), [&run](uint64_t id) { return run.Holds(id); });
    }
    int status = WriteTheMerge(scan, run, replaced, false, dropped);
    return anyNamed ? kMergeNotDone : status;
}

}  // namespace

int RebuildFromOriginal() {
    return InTheFolder(true, [](const FolderScan& scan) { return RebuildFolder(scan); });
}

int RunMerge(bool sayWhyNothingWasMerged) {
    return InTheFolder(
        true, [sayWhyNothingWasMerged](const FolderScan& scan) { return MergeFolder(scan, sayWhyNothingWasMerged); });
}
