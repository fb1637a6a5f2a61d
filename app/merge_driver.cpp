// The road of one run: the banner, one scan of the folder, the folder's
// turn, the run that reads its libraries and decides what the merge writes,
// their lines, the merge line, the decision whether default.mtl may be
// replaced, and the safe replacement, which keeps the old default.mtl as
// default.mtl.bak, and as default.mtl.orig where there is none. A rebuild
// takes the same road from default.mtl.orig instead of default.mtl.

#include "merge_driver.h"

#include <string>
#include <vector>

#include "engine/merge_run.h"
#include "folder/folder_scan.h"
#include "folder/judged_library.h"
#include "folder/replacement_policy.h"
#include "folder/sentences.h"
#include "folder_turn.h"
#include "library/library_check.h"
#include "library/library_encoding.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/replacement.h"

namespace {

int Refuse(const std::string& defaultOnDisk, const std::string& reason) {
    platform::WriteError(sentences::LeftUnchanged(defaultOnDisk, reason));
    return kMergeNotDone;
}

DefaultLibraryState StateOf(const LibraryOutcome& outcome) {
    DefaultLibraryState state;
    state.opened = outcome.opened;
    state.missing = outcome.missing;
    state.notRegular = outcome.notRegular;
    state.openError = outcome.openError;
    state.readError = outcome.readError;
    state.size = outcome.size;
    state.accepted = outcome.accepted;
    return state;
}

// The default.mtl a run replaces, as it was read: what the decision goes by,
// which file it was, and its count when it was accepted.
struct ReadDefault {
    DefaultLibraryState state;
    platform::FileIdentity identity;
    int32_t materialCount = 0;
};

ReadDefault ReadDefaultOf(const LibraryOutcome& outcome) {
    return {StateOf(outcome), outcome.identity, outcome.materialCount};
}

ReadDefault ReadDefaultOf(const JudgedLibrary& library) {
    return {library.AsDefaultLibrary(), library.identity, library.verdict.header.materialCount};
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
// default.mtl.orig where there is none. `dropped`: the materials of the
// replaced file that the merge holds no more, said once it is replaced.
int WriteTheMerge(const FolderScan& scan, MergeRun& run, const ReadDefault& replaced, bool keepOriginal,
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
    KeepDecision decision = DecideReplacement(replaced.state, run.Materials(), target, scan.BackupName(),
                                              ExamineTarget(scan.BackupName()), keepOriginal ? &original : nullptr);
    if (decision.Keep()) {
        return Refuse(scan.defaultOnDisk, sentences::KeepReasonWords(decision));
    }
    platform::Replacement replacement;
    replacement.path = scan.defaultOnDisk;
    replacement.target = target.target;
    replacement.write = [&run](FILE* file) { return run.Write(file); };
    // Once written, the run's memory goes back while the file goes to the disk.
    replacement.whileFlushing = [&run] { run.GiveBackMemory(); };
    replacement.interruptNotice = sentences::InterruptNotice(scan.defaultOnDisk);
    replacement.backupPath = decision.keepsOld ? scan.BackupName() : "";
    if (decision.keepsOriginal) {
        replacement.originalPath = original.name;
        replacement.originalWhenNone = LibraryOfNoMaterials();
    }
    // Only the default.mtl that was read may be replaced and kept.
    replacement.readKnown = true;
    replacement.read = replaced.identity;
    // Only a default.mtl whose header counts what the merge holds can be
    // what the merge would write; any other differs in its first bytes.
    if (replaced.state.accepted && replaced.materialCount >= 0 &&
        static_cast<size_t>(replaced.materialCount) == run.Materials()) {
        replacement.isSame = [&run](FILE* existing) { return run.SameAs(existing); };
    }
    // Said in words made before it is done: once the file is replaced,
    // running out of memory must not keep it from being said.
    platform::ReadyLine droppedLine(platform::LineStream::Output);
    if (dropped > 0) {
        droppedLine.Prepare(sentences::Dropped(dropped, scan.defaultOnDisk));
    }
    const LeftUndoneLines leftUndone(scan.defaultOnDisk);
    platform::ReplacementFailure failure;
    platform::ReplacementOutcome outcome = platform::ReplaceFile(replacement, failure);
    int status = kMergeDone;
    if (outcome == platform::ReplacementOutcome::Failed) {
        platform::WriteError(
            sentences::ReplacementFailed(scan.defaultOnDisk, scan.BackupName(), scan.OriginalName(), failure));
        status = kMergeNotDone;
    } else if (outcome != platform::ReplacementOutcome::AlreadyTheSame) {
        droppedLine.Write();
    }
    leftUndone.Say(failure, status);
    return status;
}

// Writes the merged map over default.mtl when at least one other library
// was read, after the merge line.
int WriteMerged(const FolderScan& scan, const std::vector<LibraryOutcome>& outcomes, MergeRun& run,
                bool sayWhyNothingWasMerged) {
    size_t othersRead = 0;
    for (size_t k = 1; k < outcomes.size(); ++k) {
        othersRead += outcomes[k].accepted ? 1 : 0;
    }
    if (othersRead == 0) {
        if (sayWhyNothingWasMerged) {
            platform::WriteOutput(
                (outcomes.front().accepted ? "\n" : "") +
                sentences::NothingMerged(outcomes.size() - 1, !outcomes.front().missing, platform::CurrentFolder()));
        }
        return kMergeDone;
    }
    platform::WriteOutput("\n" + sentences::MergeLine(run.Materials()));
    return WriteTheMerge(scan, run, ReadDefaultOf(outcomes.front()), true, 0);
}

// The line on stderr for a library file that is there and was not taken:
// the system's words for why it could not be opened or read, or the check's
// for why it was left out. Empty when it was taken, when it turned out to be
// no file at all (skipped as such entries are), and for a file without the
// magic of a material library, which is no library at all (a text file of
// another program, say). default.mtl's reasons for not being read are the
// refusal's, should a merge follow.
std::string WhyNotTaken(const std::string& name, const LibraryOutcome& outcome, bool isDefault) {
    if (outcome.accepted) {
        return "";
    }
    if (!outcome.opened) {
        bool regular = outcome.notRegular == platform::EntryKind::RegularFile;
        return isDefault || !regular || outcome.openError.empty() ? ""
                                                                  : sentences::LibraryNotRead(name, outcome.openError);
    }
    if (!outcome.readError.empty()) {
        return isDefault ? "" : sentences::LibraryNotRead(name, outcome.readError);
    }
    if (outcome.verdict.header.broken == HeaderRule::Magic) {
        return "";
    }
    return sentences::LibraryLeftOut(name, DescribeRejection(outcome.verdict));
}

// Each library's line, in reading order, the first's as `firstName`
// (default.mtl's under its own name whatever its spelling on disk). A
// library that could not be read or was left out is named on stderr in its
// place. True when one was not taken.
bool PrintLines(const RunLibraries& libraries, const std::vector<LibraryOutcome>& outcomes,
                const std::string& firstName) {
    // Every line is made before any is written: should memory run out
    // meanwhile, no line has been said yet, and the lines are said again
    // with out of memory.
    struct Said {
        bool onError;
        std::string text;
    };
    std::vector<Said> said;
    for (size_t k = 0; k < outcomes.size(); ++k) {
        const std::string& name = k == 0 ? firstName : libraries.others[k - 1];
        std::string whyNot = WhyNotTaken(name, outcomes[k], k == 0);
        if (outcomes[k].accepted) {
            if (said.empty() || said.back().onError) {
                said.push_back({false, ""});
            }
            said.back().text += sentences::LibraryLine(name, outcomes[k].materialCount);
        } else if (!whyNot.empty()) {
            said.push_back({true, std::move(whyNot)});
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

// Reads the run's libraries and prints their lines, the first's as
// `firstName`; should memory run out, the lines of the libraries read before
// it did. `anyNotTaken`: as PrintLines says.
std::vector<LibraryOutcome> ReadAndPrint(const RunLibraries& libraries, MergeRun& run, const std::string& firstName,
                                         bool& anyNotTaken) {
    std::vector<LibraryOutcome> outcomes;
    try {
        outcomes = run.Read();
    } catch (const MergeRun::OutOfMemory& ranOut) {
        PrintLines(libraries, ranOut.before, firstName);
        throw;
    }
    anyNotTaken = PrintLines(libraries, outcomes, firstName);
    return outcomes;
}

int MergeFolder(const FolderScan& scan, bool sayWhyNothingWasMerged) {
    RunLibraries libraries{scan.defaultOnDisk, scan.OtherLibraryFiles()};
    MergeRun run(libraries);
    bool anyNotTaken = false;
    const std::vector<LibraryOutcome> outcomes = ReadAndPrint(libraries, run, FolderScan::kDefaultName, anyNotTaken);
    int status = WriteMerged(scan, outcomes, run, sayWhyNothingWasMerged);
    return anyNotTaken ? kMergeNotDone : status;
}

// The original there is to rebuild from, as a restore's backup is judged.
BackupState OriginalOf(const LibraryOutcome& outcome) {
    BackupState state;
    state.missing = outcome.missing;
    state.read = StateOf(outcome);
    state.rejection = outcome.opened && outcome.readError.empty() ? DescribeRejection(outcome.verdict) : "";
    return state;
}

int RebuildFolder(const FolderScan& scan) {
    const std::string originalName = scan.OriginalName();
    // Judged before anything else is read: without an original that is a
    // valid library there is nothing to rebuild from.
    KeepDecision from = DecideOriginal(JudgeLibrary(originalName.c_str()).AsBackup(), originalName);
    if (from.Keep()) {
        return Refuse(scan.defaultOnDisk, sentences::KeepReasonWords(from));
    }
    // What is replaced: the decision goes by it, and what of it the rebuild
    // drops is said.
    const JudgedLibrary current = JudgeLibrary(scan.defaultOnDisk.c_str());
    RunLibraries libraries{originalName, scan.OtherLibraryFiles()};
    MergeRun run(libraries);
    bool anyNotTaken = false;
    const std::vector<LibraryOutcome> outcomes = ReadAndPrint(libraries, run, originalName, anyNotTaken);
    from = DecideOriginal(OriginalOf(outcomes.front()), originalName);
    if (from.Keep()) {
        return Refuse(scan.defaultOnDisk, sentences::KeepReasonWords(from));  // it changed since it was judged
    }
    // Also when no other library was read: that gives the original back.
    platform::WriteOutput("\n" + sentences::MergeLine(run.Materials()));
    size_t dropped = 0;
    if (current.Accepted()) {
        std::vector<uint64_t> held;
        held.reserve(current.entries.size());
        for (const EntryLocation& entry : current.entries) {
            held.push_back(entry.id);
        }
        dropped = MaterialsDropped(std::move(held), [&run](uint64_t id) { return run.Holds(id); });
    }
    int status = WriteTheMerge(scan, run, ReadDefaultOf(current), false, dropped);
    return anyNotTaken ? kMergeNotDone : status;
}

}  // namespace

int RebuildFromOriginal() {
    return InTheFolder(true, [](const FolderScan& scan) { return RebuildFolder(scan); });
}

int RunMerge(bool sayWhyNothingWasMerged) {
    return InTheFolder(
        true, [sayWhyNothingWasMerged](const FolderScan& scan) { return MergeFolder(scan, sayWhyNothingWasMerged); });
}
