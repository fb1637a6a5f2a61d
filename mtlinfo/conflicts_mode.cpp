#include <algorithm>
#include <cstdint>
#include <tuple>

#include "chunked_output.h"
#include "exit_status.h"
#include "folder/sentences.h"
#include "json_writer.h"
#include "judged_folder.h"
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
    size_t entries = 0;
    size_t fresh = 0;          // the first definition of their id
    size_t replacing = 0;      // an id read before, here or in an earlier library
    size_t replacedLater = 0;  // this library's last definition of an id, which a later library replaces
};

// An id defined more than once: its definitions in reading order, the
// winner last.
struct Conflict {
    uint64_t id;
    std::vector<sentences::Definition> definitions;
};

void WriteDefinition(JsonWriter& json, const sentences::Definition& definition) {
    json.BeginObject(JsonWriter::OneLine);
    json.NameField("library", definition.library);
    json.Field("entry", static_cast<int64_t>(definition.entry));
    json.EndObject();
}

void WriteConflicts(const std::vector<FolderLibrary>& libraries, const std::vector<Verdict>& verdicts,
                    const std::vector<LibraryEffect>& effects, const std::vector<Conflict>& conflicts) {
    ChunkedOutput out(true);
    JsonWriter writer(out);
    writer.BeginObject();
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
        WriteDefinition(writer, conflict.definitions.back());
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("libraries");
    writer.BeginArray();
    for (size_t k = 0; k < libraries.size(); ++k) {
        writer.BeginObject(JsonWriter::OneLine);
        WriteVerdictFields(writer, libraries[k].shownName, libraries[k].library, verdicts[k]);
        if (verdicts[k].kind == VerdictKind::Read) {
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

void SayConflicts(const std::vector<FolderLibrary>& libraries, const std::vector<Verdict>& verdicts,
                  const std::vector<LibraryEffect>& effects, const std::vector<Conflict>& conflicts) {
    ChunkedOutput out;
    bool anyLibrary = false;
    for (const Verdict& verdict : verdicts) {
        anyLibrary = anyLibrary || verdict.kind != VerdictKind::Skipped;
    }
    if (!anyLibrary) {
        out.Add(sentences::NoLibraryWouldBeRead());
        return;
    }
    if (conflicts.empty()) {
        out.Add(sentences::NoIdDefinedTwice());
    }
    for (const Conflict& conflict : conflicts) {
        out.Add(sentences::ConflictLine(conflict.id, conflict.definitions));
    }
    out.Add("\n");
    for (size_t k = 0; k < libraries.size(); ++k) {
        const FolderLibrary& listed = libraries[k];
        if (verdicts[k].kind == VerdictKind::Skipped) {
            continue;
        }
        if (verdicts[k].kind != VerdictKind::Read) {
            SayVerdict(out, listed.shownName, listed.library, verdicts[k]);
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
    std::vector<FolderLibrary> libraries = JudgeFolder(scan);
    std::vector<Verdict> verdicts;
    std::vector<Definition> definitions;
    bool anyLeftOut = false;
    for (uint32_t k = 0; k < libraries.size(); ++k) {
        const FolderLibrary& listed = libraries[k];
        verdicts.push_back(listed.VerdictOf(scan.defaultOnDisk));
        anyLeftOut = anyLeftOut || LeavesOut(verdicts.back());
        if (!listed.skipped && listed.library.Accepted()) {
            const std::vector<EntryLocation>& entries = listed.library.entries;
            for (uint32_t e = 0; e < entries.size(); ++e) {
                definitions.push_back({entries[e].id, k, e + 1});
            }
        }
    }
    // By id as an unsigned number, each id's definitions in read order.
    std::sort(definitions.begin(), definitions.end(), [](const Definition& a, const Definition& b) {
        return std::tie(a.id, a.library, a.entry) < std::tie(b.id, b.library, b.entry);
    });

    std::vector<LibraryEffect> effects(libraries.size());
    std::vector<Conflict> conflicts;
    for (size_t begin = 0, end = 0; begin < definitions.size(); begin = end) {
        end = begin + 1;
        while (end < definitions.size() && definitions[end].id == definitions[begin].id) {
            ++end;
        }
        ++effects[definitions[begin].library].fresh;
        for (size_t k = begin; k < end; ++k) {
            const Definition& definition = definitions[k];
            LibraryEffect& effect = effects[definition.library];
            ++effect.entries;
            effect.replacing += k > begin ? 1 : 0;
            bool lastOfItsLibrary = k + 1 == end || definitions[k + 1].library != definition.library;
            effect.replacedLater += lastOfItsLibrary && k + 1 < end ? 1 : 0;
        }
        if (end - begin < 2) {
            continue;
        }
        Conflict conflict{definitions[begin].id, {}};
        for (size_t k = begin; k < end; ++k) {
            conflict.definitions.push_back({libraries[definitions[k].library].shownName, definitions[k].entry});
        }
        conflicts.push_back(std::move(conflict));
    }

    if (json) {
        WriteConflicts(libraries, verdicts, effects, conflicts);
    } else {
        SayConflicts(libraries, verdicts, effects, conflicts);
    }
    return anyLeftOut ? kLibraryLeftOut : kEveryLibraryRead;
}
