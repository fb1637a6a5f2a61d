#include <algorithm>
#include <utility>

#include "chunked_output.h"
#include "entry_fields.h"
#include "exit_status.h"
#include "folder/judged_library.h"
#include "folder/sentences.h"
#include "json_writer.h"
#include "library/merge_rule.h"
#include "modes.h"
#include "verdicts.h"

namespace {

// For each entry, the 1-based number of the entry of the file that replaces
// it when the file is read (the merge rule's answer); 0 for none.
std::vector<size_t> ReplacingEntries(const std::vector<EntryLocation>& entries) {
    LastReadWins rule;
    rule.Reserve(entries.size());
    std::vector<size_t> replacedBy(entries.size(), 0);
    for (size_t k = 0; k < entries.size(); ++k) {
        uint64_t replaced = rule.Offer(entries[k].id, k);
        if (replaced != LastReadWins::kNew) {
            replacedBy[static_cast<size_t>(replaced)] = k + 1;
        }
    }
    return replacedBy;
}

// A name as the merge writes it, cut at its first NUL, and, when that cuts
// it, what the file stores.
void WriteStoredName(JsonWriter& json, const std::string& stored) {
    const size_t nul = stored.find('\0');
    json.Key("name");
    json.Bytes(stored.substr(0, nul));
    if (nul != std::string::npos) {
        json.Key("stored_name");
        json.Bytes(stored);
    }
}

void WriteEntry(JsonWriter& json, const EntryFields& fields, size_t offset, size_t replacedBy) {
    json.BeginObject();
    // Identifiers exceed what many readers hold exactly in a number.
    json.TextField("id", std::to_string(fields.id));
    json.Field("offset", static_cast<int64_t>(offset));
    WriteStoredName(json, fields.name);
    json.Key("params");
    json.BeginArray(JsonWriter::OneLine);
    for (int32_t length : fields.valueLengths) {
        json.BeginObject();
        json.Field("value_bytes", length);
        json.EndObject();
    }
    json.EndArray();
    json.Key("textures");
    json.BeginArray(JsonWriter::OneLine);
    for (const std::string& name : fields.textureNames) {
        json.BeginObject();
        WriteStoredName(json, name);
        json.EndObject();
    }
    json.EndArray();
    json.Key("replaced_by");
    if (replacedBy != 0) {
        json.Integer(static_cast<int64_t>(replacedBy));
    } else {
        json.Null();
    }
    json.EndObject();
}

}  // namespace

int ListEntries(const std::string& file, bool json) {
    JudgedLibrary library = JudgeLibrary(file.c_str(), KeepBytes::Yes);
    const Verdict verdict = VerdictOf(library);
    ChunkedOutput out(json);
    JsonWriter writer(out);
    if (json) {
        writer.BeginObject();
        WriteVerdictFields(writer, file, library, verdict);
        writer.Key("entries");
        writer.BeginArray();
    } else if (verdict.kind != VerdictKind::Read) {
        SayVerdict(out, file, library, verdict);
    }
    const std::vector<size_t> replacedBy =
        verdict.kind == VerdictKind::Read ? ReplacingEntries(library.entries) : std::vector<size_t>();
    const std::vector<unsigned char>& bytes = library.bytes;
    for (size_t k = 0; k < replacedBy.size(); ++k) {
        size_t offset = library.entries[k].offset;
        EntryFields fields = ReadEntryFields(bytes.data() + offset, bytes.size() - offset);
        if (json) {
            WriteEntry(writer, fields, offset, replacedBy[k]);
        } else {
            out.Add(
                sentences::EntryLine(fields.id, fields.name, fields.valueLengths, fields.textureNames, replacedBy[k]));
        }
    }
    if (json) {
        writer.EndArray();
        writer.EndObject();
        writer.Finish();
    }
    return verdict.kind == VerdictKind::Read ? kEveryLibraryRead : kLibraryLeftOut;
}
