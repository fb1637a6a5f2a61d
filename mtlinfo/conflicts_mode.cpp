#include <algorithm>
#include <cstdint>

#include "chunked_output.h"
#include "exit_status.h"
#include "folder/not_taken.h"
#include "folder/sentences.h"
#include "json_writer.h"
#include "judged_folder.h"
#include "library/merge_rule.h"
#include "merge_forecast.h"
#include "modes.h"
#include "verdicts.h"

namespace {

// One entry of a library the merge reads: `library` counts the folder's
// libraries in read order, `entry` the library's entries from 1.
struct Definition {
    uint64_t id;
    uint32_t library;
    uint32_t entry;
};

// What one library does to the merge, counted in entries.
struct LibraryEffect {
    // Equals `fresh` plus `replacing`, as each entry is counted in exactly one of the two.
    size_t entries = 0;
    size_t fresh = 0;          // the first definition of their id
    size_t replacing = 0;      // an id read before, here or in an earlier library
    size_t replacedLater = 0;  // this library's last definition of an id, which a later library replaces
};

// An id defined more than once: its definitions in reading order, the one
// the merge writes among them.
struct Conflict {
    uint64_t id;
    std::vector<sentences::Definition> definitions;
};

// An entry that is no library at all: no file, or another spelling of
// default.mtl. The lines of the libraries leave it out.
bool IsSkipped(const FolderLibrary& listed) {
    return listed.otherSpelling || WhyNotTaken(listed.file) == NotTaken::NotAFile;
}

void WriteDefinition(JsonWriter& json, const sentences::Definition& definition) {
    json.BeginObject(JsonWriter::OneLine);
    json.NameField("library", definition.library);
    json.Field("entry", static_cast<int64_t>(definition.entry));
    json.EndObject();
}

void WriteConflicts(const FolderScan& scan, const std::vector<FolderLibrary>& libraries,
                    const std::vector<LibraryEffect>& effects, const std::vector<Conflict>& conflicts) {
    ChunkedOutput out(true);
    JsonWriter writer(out);
    writer.BeginDocument();
    writer.NameField("folder", platform::CurrentFolder());
    writer.Key("conflicts");
    writer.BeginArray();
    for (const Conflict& conflict : conflicts) {
        writer.BeginObject();
        writer.TextField("id", std::to_string(conflict.id));
        writer.Key("definitions");
        writer.BeginArray();
        for (const sentences::Definition& definition : conflict.definitions) {
            WriteDefinition(writer, definition);
        }
        writer.EndArray();
        writer.Key("winner");
        for (const sentences::Definition& definition : conflict.definitions) {
            if (definition.wins) {
                WriteDefinition(writer, definition);
            }
        }
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("libraries");
    writer.BeginArray();
    for (size_t k = 0; k < libraries.size(); ++k) {
        writer.BeginObject(JsonWriter::OneLine);
        WriteFolderLibraryFields(writer, libraries[k], scan.defaultOnDisk);
        if (!libraries[k].otherSpelling && libraries[k].file.Accepted()) {
            const LibraryEffect& effect = effects[k];
            writer.Field("entries", static_cast<int64_t>(effect.entries));
            writer.Field("new", static_cast<int64_t>(effect.fresh));
            writer.Field("replacing", static_cast<int64_t>(effect.replacing));
            writer.Field("replaced_later", static_cast<int64_t>(effect.replacedLater));
        }
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    writer.Finish();
}

void SayConflicts(const FolderScan& scan, const std::vector<FolderLibrary>& libraries,
                  const std::vector<LibraryEffect>& effects, const std::vector<Conflict>& conflicts) {
    ChunkedOutput out;
    bool anyLibrary = false;
    for (const FolderLibrary& listed : libraries) {
        anyLibrary = anyLibrary || !IsSkipped(listed);
    }
    if (!anyLibrary) {
        out.Add(sentences::NoLibraryWouldBeReadLine());
        return;
    }
    if (conflicts.empty()) {
        out.Add(sentences::NoIdDefinedTwiceLine());
    }
    for (const Conflict& conflict : conflicts) {
        out.Add(sentences::ConflictLine(conflict.id, conflict.definitions));
    }
    out.Add(sentences::EmptyLine());
    for (size_t k = 0; k < libraries.size(); ++k) {
        const FolderLibrary& listed = libraries[k];
        if (IsSkipped(listed)) {
            continue;
        }
        if (!listed.file.Accepted()) {
            SayFolderLibrary(out, listed, scan.defaultOnDisk);
            continue;
        }
        const LibraryEffect& effect = effects[k];
        out.Add(sentences::EffectLine(listed.shownName, effect.entries, effect.fresh, effect.replacing,
                                      effect.replacedLater));
    }
}

}  // namespace

int ShowConflicts(bool json) {
    const FolderScan scan = ScanFolder();
    if (!scan.listingError.empty()) {
        return CannotListFolder(scan);
    }
    LibraryFile defaultFile;
    std::vector<FolderLibrary> libraries = JudgeFolder(scan, defaultFile);
    std::vector<Definition> definitions;
    bool anyNamed = false;
    for (uint32_t k = 0; k < libraries.size(); ++k) {
        const FolderLibrary& listed = libraries[k];
        anyNamed = anyNamed || listed.Named();
        if (!listed.otherSpelling && listed.file.Accepted()) {
            const std::vector<EntryLocation>& entries = listed.entries;
            for (uint32_t e = 0; e < entries.size(); ++e) {
                definitions.push_back({entries[e].id, k, e + 1});
            }
        }
    }
    // What the merge rule says of each definition, offered in reading
    // order: which earlier one it replaces, and so which replaces it.
    LastReadWins rule;
    rule.Reserve(definitions.size());
    std::vector<uint64_t> replacedBy(definitions.size(), LastReadWins::kNew);
    std::vector<bool> replacesOne(definitions.size(), false);
    for (size_t d = 0; d < definitions.size(); ++d) {
        uint64_t replaced = rule.Offer(definitions[d].id, d);
        if (replaced != LastReadWins::kNew) {
            replacedBy[replaced] = d;
            replacesOne[d] = true;
        }
    }
    std::vector<LibraryEffect> effects(libraries.size());
    for (size_t d = 0; d < definitions.size(); ++d) {
        LibraryEffect& effect = effects[definitions[d].library];
        ++effect.entries;
        effect.fresh += replacesOne[d] ? 0 : 1;
        effect.replacing += replacesOne[d] ? 1 : 0;
        // Its library's last definition of the id, which a later one replaces.
        effect.replacedLater +=
            replacedBy[d] != LastReadWins::kNew && definitions[replacedBy[d]].library != definitions[d].library ? 1 : 0;
    }

    // By id as an unsigned number, each id's definitions in reading order.
    std::vector<size_t> byId(definitions.size());
    for (size_t d = 0; d < byId.size(); ++d) {
        byId[d] = d;
    }
    std::stable_sort(byId.begin(), byId.end(),
                     [&](size_t a, size_t b) { return definitions[a].id < definitions[b].id; });
    std::vector<Conflict> conflicts;
    for (size_t begin = 0, end = 0; begin < byId.size(); begin = end) {
        end = begin + 1;
        while (end < byId.size() && definitions[byId[end]].id == definitions[byId[begin]].id) {
            ++end;
        }
        if (end - begin < 2) {
            continue;
        }
        Conflict conflict{definitions[byId[begin]].id, {}};
        for (size_t k = begin; k < end; ++k) {
            const Definition& definition = definitions[byId[k]];
            conflict.definitions.push_back(
                {libraries[definition.library].shownName, definition.entry, replacedBy[byId[k]] == LastReadWins::kNew});
        }
        conflicts.push_back(std::move(conflict));
    }

    // The status mtlmerge would end with, by the folder view's own forecast.
    const MergeForecast merge =
        ForetellTheMerge(scan, defaultFile, libraries, rule.Identifiers(), ExamineTheFiles(scan));
    if (json) {
        WriteConflicts(scan, libraries, effects, conflicts);
    } else {
        SayConflicts(scan, libraries, effects, conflicts);
    }
    return anyNamed || merge.Refused() ? kSomethingWouldNotBeDone : kAllWouldBeDone;
}
