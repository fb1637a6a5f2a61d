#pragma once

// What mtlinfo says of one library file, in every mode: the verdict and its
// reason, as a line (on standard output, or on standard error for a file
// that cannot be opened or read, as mtlmerge says it) or as JSON fields.

#include <string>

#include "chunked_output.h"
#include "folder/judged_library.h"
#include "json_writer.h"

enum class VerdictKind {
    Read,       // the merge would read it
    LeftOut,    // its bytes break a rule
    Skipped,    // no regular file: no library, as the folder's other entries that are none
    NotOpened,  // the system would not open it
    NotRead,    // opened, but a read failed
};

struct Verdict {
    VerdictKind kind = VerdictKind::Read;
    std::string reason;  // LeftOut: the rule it breaks; NotOpened, NotRead: why, as mtlinfo words it
};

// The verdict on a judged library. What is no regular file is skipped,
// but for default.mtl, which the merge would need to read.
Verdict VerdictOf(const JudgedLibrary& library, bool isDefault = false);

// Says it: a line on standard output, or, for a file that cannot be opened
// or read, one on standard error after what `out` holds.
void SayVerdict(ChunkedOutput& out, const std::string& shownName, const JudgedLibrary& library, const Verdict& verdict);

// Its fields in a JSON object: "name", "read", "skipped", and "materials"
// and "trailing_bytes", or "reason" and "rule" (and for an entry that does
// not fit, "entry" and "offset").
void WriteVerdictFields(JsonWriter& json, const std::string& shownName, const JudgedLibrary& library,
                        const Verdict& verdict);

// Whether the verdict makes the exit status 1.
inline bool LeavesOut(const Verdict& verdict) {
    return verdict.kind != VerdictKind::Read && verdict.kind != VerdictKind::Skipped;
}
