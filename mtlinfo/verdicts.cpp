/*
 * Sorts a judged library into one verdict, then words that verdict as a line for people or as JSON
 * fields for programs. VerdictOf comes first; its result goes, with the same library, to
 * SayVerdict or WriteVerdictFields. Both branch on the verdict's kind but take counts and offsets
 * from the library, so the two arguments must belong together.
 */
#include "verdicts.h"

#include "folder/sentences.h"
#include "library/library_check.h"
#include "platform/platform.h"

namespace {

// The rule a library breaks, for a program to tell them apart.
const char* RuleName(const JudgedLibrary& library, VerdictKind kind) {
    switch (kind) {
        case VerdictKind::NotOpened: return "cannot be opened";
        case VerdictKind::NotRead: return "cannot be read";
        case VerdictKind::Read:
        case VerdictKind::Skipped: return "";
        case VerdictKind::LeftOut: break;
    }
    // Only LeftOut gets this far. When the header broke no rule, the fault lies in an entry, so
    // None ends up as "entry".
    switch (library.verdict.header.broken) {
        case HeaderRule::Magic: return "magic";
        case HeaderRule::Version: return "version";
        case HeaderRule::MaterialCount: return "material count";
        case HeaderRule::Reserved: return "reserved";
        case HeaderRule::None: break;
    }
    return "entry";
}

}  // namespace

Verdict VerdictOf(const JudgedLibrary& library, bool isDefault) {
    Verdict verdict;
    if (library.Accepted()) {
        return verdict;
    }
    // A read error outranks `opened`: once readError holds words, the verdict is NotRead whatever
    // the flag says.
    if (!library.opened && library.readError.empty()) {
        // A folder named "stone.mtl" is Skipped and leaves the exit status alone; with isDefault
        // set, the same folder becomes NotOpened, which counts as left out.
        if (library.notRegular != platform::EntryKind::RegularFile && !isDefault) {
            verdict.kind = VerdictKind::Skipped;
            verdict.reason = sentences::KindWords(library.notRegular);
            return verdict;
        }
        verdict.kind = VerdictKind::NotOpened;
    } else {
        verdict.kind = library.readError.empty() ? VerdictKind::LeftOut : VerdictKind::NotRead;
    }
    verdict.reason = library.WhyLeftOut();
    return verdict;
}

void SayVerdict(ChunkedOutput& out, const std::string& shownName, const JudgedLibrary& library,
                const Verdict& verdict) {
    switch (verdict.kind) {
        case VerdictKind::Read:
            // The count as the header stores it, as the merge prints it.
            out.Add(
                sentences::ReadLine(shownName, library.verdict.header.materialCount, library.verdict.TrailingBytes()));
            return;
        case VerdictKind::LeftOut: out.Add(sentences::LeftOutLine(shownName, verdict.reason)); return;
        case VerdictKind::Skipped: out.Add(sentences::SkippedLine(shownName, library.notRegular)); return;
        case VerdictKind::NotOpened:
        case VerdictKind::NotRead:
            // Lines still held in `out` must go first, or the error would appear ahead of the
            // libraries listed before it.
            out.Flush();
            platform::WriteError(sentences::MtlinfoFileError(shownName, verdict.reason));
            return;
    }
}

void WriteVerdictFields(JsonWriter& json, const std::string& shownName, const JudgedLibrary& library,
                        const Verdict& verdict) {
    json.NameField("name", shownName);
    json.BoolField("read", verdict.kind == VerdictKind::Read);
    json.BoolField("skipped", verdict.kind == VerdictKind::Skipped);
    if (verdict.kind == VerdictKind::Read) {
        json.Field("materials", library.verdict.header.materialCount);
        json.Field("trailing_bytes", static_cast<int64_t>(library.verdict.TrailingBytes()));
        return;
    }
    json.TextField("reason", verdict.reason);
    // A skipped entry broke no rule, so it gets a reason but no "rule".
    if (verdict.kind == VerdictKind::Skipped) {
        return;
    }
    json.TextField("rule", RuleName(library, verdict.kind));
    // A header fault such as "magic" belongs to no entry, so the position is written only when the
    // header was accepted.
    if (verdict.kind == VerdictKind::LeftOut && library.verdict.header.Accepted()) {
        json.Field("entry", library.verdict.faultyEntry);
        json.Field("offset", static_cast<int64_t>(library.verdict.fault.entryOffset));
    }
}
