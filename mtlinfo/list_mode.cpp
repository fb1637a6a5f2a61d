#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "chunked_output.h"
#include "entry_fields.h"
#include "exit_status.h"
#include "folder/judged_library.h"
#include "folder/sentences.h"
#include "json_writer.h"
#include "library/merge_rule.h"
#include "modes.h"
#include "platform/files.h"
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
    JudgedLibrary library = JudgeLibrary(file.c_str());
    const Verdict verdict = VerdictOf(library);
    ChunkedOutput out(json);
    JsonWriter writer(out);
    if (json) {
        writer.BeginDocument();
        WriteVerdictFields(writer, file, library, verdict);
        writer.Key("entries");
        writer.BeginArray();
    } else if (verdict.kind != VerdictKind::Read) {
        SayVerdict(out, file, library, verdict);
    }
    const std::vector<size_t> replacedBy =
        verdict.kind == VerdictKind::Read ? ReplacingEntries(library.entries) : std::vector<size_t>();
    // Read again one entry at a time: a listing holds no more of the file
    // than its largest entry.
    std::string failure;
    platform::InputFile input;
    if (!replacedBy.empty()) {
        input = platform::OpenRegularFile(file.c_str());
        if (input.lackOfMemory) {
            throw std::bad_alloc();
        }
        failure = input.stream == nullptr ? sentences::NotOpenedWords(input.notRegular, input.error) : "";
    }
    const platform::OwnedStream closed(input.stream);
    std::vector<unsigned char> entry;
    for (size_t k = 0; k < replacedBy.size() && failure.empty(); ++k) {
        size_t offset = library.entries[k].offset;
        size_t end = k + 1 < library.entries.size() ? library.entries[k + 1].offset : library.verdict.entriesEnd;
        entry.resize(end - offset);
        size_t got = platform::ReadFileAt(input.stream, offset, entry.data(), entry.size(), failure);
        if (!failure.empty()) {
            break;
        }
        EntryFields fields = ReadEntryFields(entry.data(), got);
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
    if (!failure.empty()) {
        // The file that was judged cannot be read again.
        out.Flush();
        platform::WriteError(sentences::MtlinfoFileError(file, sentences::CannotBeReadWhole(failure)));
        return kLibraryLeftOut;
    }
    return verdict.kind == VerdictKind::Read ? kEveryLibraryRead : kLibraryLeftOut;
}
