#include <cstdint>

#include "exit_status.h"
#include "folder/judged_library.h"
#include "folder/replacement_policy.h"
#include "folder/sentences.h"
#include "judged_folder.h"
#include "library/merge_rule.h"
#include "modes.h"

namespace {

std::string LineOf(const FolderLibrary& listed, const FolderScan& scan) {
    if (listed.otherSpelling) {
        return sentences::OtherSpellingLine(listed.shownName, scan.defaultOnDisk);
    }
    return listed.skipped ? sentences::SkippedLine(listed.shownName, listed.kind)
                          : VerdictLine(listed.shownName, listed.library);
}

// The backup a merge made, when there is one: never merged, but worth
// knowing of, with what --restore would do with it, by the decision
// --restore goes by; empty otherwise.
std::string BackupLineOf(const FolderScan& scan) {
    const std::string name = scan.BackupName();
    JudgedLibrary backup = JudgeLibrary(name.c_str());
    if (backup.missing) {
        return "";
    }
    KeepDecision restore =
        DecideRestore(backup.AsBackup(), name, ExamineTarget(scan.defaultOnDisk), ExamineTarget(name));
    return sentences::BackupLine(name, backup.Accepted(), backup.verdict.header.materialCount, scan.defaultOnDisk,
                                 restore.Keep() ? sentences::KeepReasonWords(restore) : "");
}

}  // namespace

int ShowFolder() {
    FolderScan scan = ScanFolder();
    std::vector<FolderLibrary> libraries = JudgeFolder(scan);
    std::string out;
    bool anyLeftOut = false;
    long readBesidesDefault = 0;
    // The merged library holds one material per distinct id: what the merge
    // rule counts, offered the libraries' entries in reading order.
    LastReadWins rule;
    uint64_t position = 0;
    DefaultLibraryState defaultLibrary;
    defaultLibrary.missing = true;
    // Shown beside default.mtl, or first when there is none.
    const std::string backupLine = BackupLineOf(scan);
    if (libraries.empty() || !libraries.front().isDefault) {
        out += backupLine;
    }
    for (const FolderLibrary& listed : libraries) {
        out += LineOf(listed, scan);
        if (listed.isDefault) {
            defaultLibrary = listed.library.AsDefaultLibrary();
            out += backupLine;
        }
        anyLeftOut = anyLeftOut || listed.LeftOut();
        readBesidesDefault += listed.CountsAsRead() ? 1 : 0;
        if (listed.library.Accepted()) {
            for (const EntryLocation& entry : listed.library.entries) {
                rule.Offer(entry.id, position++);
            }
        }
    }
    if (!out.empty()) {
        out += "\n";
    }
    bool wouldBeKept = false;
    if (readBesidesDefault > 0) {
        const size_t distinct = rule.Identifiers();
        // mtlmerge's own decision, so that a merge line is only shown where
        // mtlmerge would write it, and its refusal otherwise.
        KeepDecision decision = DecideReplacement(defaultLibrary, distinct, ExamineTarget(scan.defaultOnDisk),
                                                  scan.BackupName(), ExamineTarget(scan.BackupName()));
        wouldBeKept = decision.Keep();
        out += wouldBeKept ? sentences::WouldBeLeftUnchanged(scan.defaultOnDisk, sentences::KeepReasonWords(decision))
                           : sentences::MergeLine(distinct);
    } else {
        out += sentences::NothingWouldBeWritten();
    }
    platform::WriteOutput(out);
    return anyLeftOut || wouldBeKept ? kLibraryLeftOut : kEveryLibraryRead;
}
