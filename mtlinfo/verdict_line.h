#pragma once

#include <string>

#include "judged_library.h"
#include "platform/platform.h"

// The line mtlinfo prints for a library, ending in a newline: the merge's own
// line when the merge would read it ("stone.mtl: 4 materials"), with a note
// when bytes follow its last entry, or "NAME: left out: REASON".
std::string VerdictLine(const std::string& shownName, const JudgedLibrary& library);

// The line for a folder entry that the merge skips because it is no file:
// "NAME: skipped: a folder".
std::string SkippedLine(const std::string& name, platform::EntryKind kind);
