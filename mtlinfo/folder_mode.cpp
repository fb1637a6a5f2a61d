#include <algorithm>
#include <cstdint>
#include <vector>

#include "chunked_output.h"
#include "engine/library_judge.h"
#include "engine/merge_run.h"
#include "exit_status.h"
#include "folder/replacement_policy.h"
#include "folder/sentences.h"
#include "json_writer.h"
#include "judged_folder.h"
#include "library/library_encoding.h"
#include "library/merge_rule.h"
#include "merge_forecast.h"
#include "modes.h"
#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/replacement.h"
#include "verdicts.h"

namespace {

// What mtlinfo knows of the current folder, found once, then said as lines
// or as JSON.
struct FolderView {
    FolderScan scan;
    LibraryFile defaultFile;  // also when it is missing
    std::vector<FolderLibrary> libraries;
    bool anyNamed = false;  // the merge names one on stderr
    size_t distinct = 0;    // materials of the merge: one per distinct id
    // The backup a merge made, when there is one: never merged, but worth
    // knowing of, with what --restore would do with it, by the decision
    // --restore goes by.
    bool hasBackup = false;
    LibraryFile backup;
    KeepDecision restore;
    // What mtlmerge would do with default.mtl, so that a merge line is
    // shown only where mtlmerge would write, with its refusal or that
    // default.mtl holds the merge already.
    MergeForecast merge;
    // The original the first merge kept, when there is one: never merged,
    // but what --rebuild merges from, with what it would do, and, when it
    // would be done, how many materials of default.mtl no library here
    // holds, which it would drop.
    bool hasOriginal = false;
    LibraryFile original;
    std::vector<EntryLocation> originalEntries;
    KeepDecision rebuild;
    size_t rebuildDrops = 0;

    bool Merges() const { return merge.merges; }
    bool Refused() const { return merge.Refused(); }
};

// Whether default.mtl, as `target` examined it, holds what --restore would
// put back, found as --restore finds it: then it writes nothing.
bool HoldsTheBackup(const FolderView& view, const TargetExamination& target) {
    if (!view.backup.Accepted() || !target.target.exists || view.backup.size != target.target.size) {
        return false;  // another size is other bytes: not even read
    }
    std::vector<unsigned char> bytes;
    const LibraryFile backup = ReadLibraryFileWhole(view.scan.BackupName(), bytes);
    return backup.Accepted() &&
           platform::HoldsTheSame(view.scan.defaultOnDisk, target.target.identity, [&bytes](FILE* existing) {
               return StreamHolds(existing, bytes.data(), bytes.size());
           });
}

FolderView LookAtTheFolder() {
    FolderView view;
    view.scan = ScanFolder();
    if (!view.scan.listingError.empty()) {
        return view;  // nothing is known of a folder not listed
    }
    view.libraries = JudgeFolder(view.scan, view.defaultFile);
    // The merged library holds one material per distinct id: what the merge
    // rule counts, offered the libraries' entries in reading order.
    LastReadWins rule;
    uint64_t position = 0;
    // What a rebuild would hold and what default.mtl holds, by identifier.
    std::vector<uint64_t> rebuilt, held;
    for (const FolderLibrary& listed : view.libraries) {
        view.anyNamed = view.anyNamed || listed.Named();
        if (!listed.otherSpelling && listed.file.Accepted()) {
            for (const EntryLocation& entry : listed.entries) {
                rule.Offer(entry.id, position++);
                (listed.isDefault ? held : rebuilt).push_back(entry.id);
            }
        }
    }
    view.distinct = rule.Identifiers();
    const std::string backupName = view.scan.BackupName();
    view.backup = CheckLibraryFile(backupName);
    view.hasBackup = !view.backup.missing;
    const ExaminedFiles examined = ExamineTheFiles(view.scan);
    if (view.hasBackup) {
        view.restore = DecideRestore(view.backup, backupName, examined.target, examined.backup);
        if (view.restore.Keep() && HoldsTheBackup(view, examined.target)) {
            view.restore = KeepDecision();  // nothing to write, nothing refused
        }
    }
    const std::string& originalName = examined.original.name;
    view.original = CheckLibraryFile(originalName, &view.originalEntries);
    view.hasOriginal = !view.original.missing;
    if (view.hasOriginal) {
        view.rebuild = DecideOriginal(view.original, originalName);
        if (!view.rebuild.Keep()) {
            for (const EntryLocation& entry : view.originalEntries) {
                rebuilt.push_back(entry.id);
            }
            std::sort(rebuilt.begin(), rebuilt.end());
            rebuilt.erase(std::unique(rebuilt.begin(), rebuilt.end()), rebuilt.end());
            view.rebuild =
                DecideReplacement(view.defaultFile, rebuilt.size(), examined.target, backupName, examined.backup);
            if (view.rebuild.Keep() &&
                HoldsWhatTheRunWrites(view.scan, view.defaultFile, view.libraries, rebuilt.size(), &view.original)) {
                view.rebuild = KeepDecision();  // nothing to write, nothing refused
            }
        }
        if (!view.rebuild.Keep()) {
            view.rebuildDrops = MaterialsDropped(std::move(held), [&rebuilt](uint64_t id) {
                return std::binary_search(rebuilt.begin(), rebuilt.end(), id);
            });
        }
    }
    view.merge = ForetellTheMerge(view.scan, view.defaultFile, view.libraries, view.distinct, examined);
    return view;
}

std::string BackupLineOf(const FolderView& view) {
    const LibraryFile& backup = view.backup;
    return sentences::BackupLine(view.scan.BackupName(), backup.Accepted(), backup.MaterialCount(),
                                 view.scan.defaultOnDisk,
                                 view.restore.Keep() ? sentences::KeepReasonWords(view.restore) : "");
}

std::string OriginalLineOf(const FolderView& view) {
    const LibraryFile& original = view.original;
    return sentences::OriginalLine(view.scan.OriginalName(), original.Accepted(), original.MaterialCount(),
                                   view.scan.defaultOnDisk,
                                   view.rebuild.Keep() ? sentences::KeepReasonWords(view.rebuild) : "");
}

// What is shown beside default.mtl's line, or first when there is none: the
// backup and the original.
void SayWhatIsKept(ChunkedOutput& out, const FolderView& view) {
    if (view.hasBackup) {
        out.Add(BackupLineOf(view));
    }
    if (view.hasOriginal) {
        out.Add(OriginalLineOf(view));
    }
}

void SayFolder(const FolderView& view) {
    ChunkedOutput out;
    // Shown beside default.mtl, or first when there is none.
    const bool defaultFirst = !view.libraries.empty() && view.libraries.front().isDefault;
    if (!defaultFirst) {
        SayWhatIsKept(out, view);
    }
    for (const FolderLibrary& listed : view.libraries) {
        SayFolderLibrary(out, listed, view.scan.defaultOnDisk);
        if (listed.isDefault) {
            SayWhatIsKept(out, view);
        }
    }
    if (out.Said()) {
        out.Add(sentences::EmptyLine());
    }
    if (!view.Merges()) {
        out.Add(sentences::NothingWouldBeWrittenLine());
    } else {
        // Where mtlmerge prints it: also before a refusal.
        out.Add(sentences::MergeLine(view.distinct));
        if (view.Refused()) {
            out.Add(sentences::WouldBeLeftUnchangedLine(view.scan.defaultOnDisk,
                                                        sentences::KeepReasonWords(view.merge.decision)));
        } else if (view.merge.upToDate) {
            out.Add(sentences::AlreadyUpToDateLine(view.scan.defaultOnDisk));
        }
    }
    if (view.rebuildDrops > 0) {
        out.Add(sentences::RebuildWouldDropLine(view.rebuildDrops, view.scan.defaultOnDisk, view.scan.OriginalName()));
    }
}

void WriteFolder(const FolderView& view) {
    ChunkedOutput out(true);
    JsonWriter json(out);
    json.BeginDocument();
    json.NameField("folder", platform::CurrentFolder());
    json.Key("libraries");
    json.BeginArray();
    for (const FolderLibrary& listed : view.libraries) {
        json.BeginObject(JsonWriter::OneLine);
        WriteFolderLibraryFields(json, listed, view.scan.defaultOnDisk);
        json.BoolField("default", listed.isDefault);
        json.EndObject();
    }
    json.EndArray();
    // A file kept beside default.mtl, and whether `action` would take it.
    auto keptFile = [&json](const char* key, bool there, const std::string& name, const LibraryFile& kept,
                            const char* action, const KeepDecision& decision, const size_t* drops) {
        json.Key(key);
        if (!there) {
            json.Null();
            return;
        }
        json.BeginObject(JsonWriter::OneLine);
        WriteLibraryFields(json, name, kept);
        json.Key(action);
        json.BeginObject(JsonWriter::OneLine);
        json.BoolField("refused", decision.Keep());
        if (decision.Keep()) {
            json.TextField("reason", sentences::KeepReasonWords(decision));
        }
        if (drops != nullptr) {
            json.Field("drops", static_cast<int64_t>(*drops));
        }
        json.EndObject();
        json.EndObject();
    };
    keptFile("backup", view.hasBackup, view.scan.BackupName(), view.backup, "restore", view.restore, nullptr);
    keptFile("original", view.hasOriginal, view.scan.OriginalName(), view.original, "rebuild", view.rebuild,
             &view.rebuildDrops);
    json.Key("merged_materials");
    if (view.Merges()) {
        json.Integer(static_cast<int64_t>(view.distinct));
    } else {
        json.Null();
    }
    json.Key("default_mtl");
    json.BeginObject(JsonWriter::OneLine);
    json.NameField("name", view.scan.defaultOnDisk);
    json.TextField("outcome", !view.Merges()        ? "not written"
                              : view.Refused()      ? "refused"
                              : view.merge.upToDate ? "up to date"
                                                    : "written");
    if (view.Refused()) {
        json.TextField("reason", sentences::KeepReasonWords(view.merge.decision));
    }
    json.EndObject();
    json.EndObject();
    json.Finish();
}

}  // namespace

int ShowFolder(bool json) {
    const FolderView view = LookAtTheFolder();
    if (!view.scan.listingError.empty()) {
        return CannotListFolder(view.scan);
    }
    if (json) {
        WriteFolder(view);
    } else {
        SayFolder(view);
    }
    return view.anyNamed || view.Refused() ? kSomethingWouldNotBeDone : kAllWouldBeDone;
}
