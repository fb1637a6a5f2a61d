/*
 * Puts the state of a LibraryFile into words, either as one line or as fields of a JSON object
 * that the caller has begun and will end. SayLibrary and WriteLibraryFields both branch on
 * WhyNotTaken, so the two forms agree on why a library is left out. Only the JSON form adds the
 * short rule name.
 */
#include "verdicts.h"

#include "folder/not_taken.h"
#include "folder/sentences.h"
#include "library/library_check.h"
#include "platform/console.h"

namespace {

// The rule a library breaks, for a program to tell them apart.
const char* RuleName(const LibraryFile& file) {
    // Files that were not read are settled here; NoLibrary and BrokenRule go on to the header's
    // rule. The empty name is not written, since WriteLibraryFields returns earlier for both of
    // its cases.
    switch (WhyNotTaken(file)) {
        case NotTaken::Missing:
        case NotTaken::NotRead: return file.opened ? "cannot be read" : "cannot be opened";
        case NotTaken::No:
        case NotTaken::NotAFile: return "";
        case NotTaken::NoLibrary:
        case NotTaken::BrokenRule: break;
    }
    switch (file.verdict.header.broken) {
        case HeaderRule::Magic: return "magic";
        case HeaderRule::Version: return "version";
        case HeaderRule::MaterialCount: return "material count";
        case HeaderRule::Reserved: return "reserved";
        case HeaderRule::None: break;
    }
    // The header broke no rule, so the fault lies in an entry.
    return "entry";
}

}  // namespace

void SayLibrary(ChunkedOutput& out, const std::string& shownName, const LibraryFile& file) {
    switch (WhyNotTaken(file)) {
        case NotTaken::No:
            // The count as the header stores it, as the merge prints it.
            out.Add(sentences::LibraryLine(shownName, file.MaterialCount(), file.verdict.TrailingBytes()));
            return;
        case NotTaken::NotAFile: out.Add(sentences::SkippedLine(shownName, file.notRegular)); return;
        case NotTaken::NoLibrary: out.Add(sentences::PassedOverLine(shownName, sentences::NotTakenWords(file))); return;
        case NotTaken::BrokenRule: out.Add(sentences::LeftOutLine(shownName, sentences::NotTakenWords(file))); return;
        case NotTaken::Missing:
        case NotTaken::NotRead:
            // Lines still held in `out` must come out first, or this error would appear ahead of
            // libraries listed before it.
            out.Flush();
            platform::WriteError(
                sentences::WasNotReadLine(sentences::Program::Mtlinfo, shownName, sentences::NotTakenWords(file)));
            return;
    }
}

// Writes "read" and "skipped" as WriteLibraryFields does, so a reader can test both on any
// library's object.
void WriteSkippedFields(JsonWriter& json, const std::string& shownName, const std::string& reason) {
    json.NameField("name", shownName);
    json.BoolField("read", false);
    json.BoolField("skipped", true);
    json.TextField("reason", reason);
}

void WriteLibraryFields(JsonWriter& json, const std::string& shownName, const LibraryFile& file) {
    const NotTaken why = WhyNotTaken(file);
    if (why == NotTaken::NotAFile) {
        WriteSkippedFields(json, shownName, sentences::KindWords(file.notRegular));
        return;
    }
    json.NameField("name", shownName);
    json.BoolField("read", why == NotTaken::No);
    json.BoolField("skipped", false);
    if (why == NotTaken::No) {
        json.Field("materials", file.MaterialCount());
        json.Field("trailing_bytes", static_cast<int64_t>(file.verdict.TrailingBytes()));
        return;
    }
    json.TextField("reason", sentences::NotTakenWords(file));
    json.TextField("rule", RuleName(file));
    json.BoolField("passed_over", why == NotTaken::NoLibrary);
    // An entry is named only when the header passed: a broken magic gives the rule "magic" with
    // neither field, a bad entry gives "entry" with both.
    if (why == NotTaken::BrokenRule && file.verdict.header.Accepted()) {
        json.Field("entry", file.verdict.faultyEntry);
        json.Field("offset", static_cast<int64_t>(file.verdict.fault.entryOffset));
    }
}
