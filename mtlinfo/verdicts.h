#pragma once

// What mtlinfo says of one library file, in every mode, by the one reading
// of why a library is not taken (WhyNotTaken) and in the merge's words: a
// line on standard output, or for a file that cannot be opened or read, the
// merge's line for it on standard error; or its JSON fields.

#include <string>

#include "chunked_output.h"
#include "engine/library_file.h"
#include "json_writer.h"

// Says it: a line on standard output, or, for a file that cannot be opened
// or read, one on standard error after what `out` holds.
void SayLibrary(ChunkedOutput& out, const std::string& shownName, const LibraryFile& file);

// Its fields in a JSON object: "name", "read", "skipped", and "materials"
// and "trailing_bytes", or "reason", and but for a skipped one "rule" and
// "passed_over" (and for an entry that does not fit, "entry" and "offset").
void WriteLibraryFields(JsonWriter& json, const std::string& shownName, const LibraryFile& file);

// The fields of an entry that is skipped for `reason`, as a library that is
// no file is.
void WriteSkippedFields(JsonWriter& json, const std::string& shownName, const std::string& reason);
