#pragma once

#include <cstdlib>
#include <cstring>

// True when the tool under test is the Windows build run through Wine, as the
// environment switch MTLMERGE_UNDER_WINE=1 says. Wine keeps no POSIX
// permission bits of its own and cannot run as another user, so a few cases
// change or are skipped there.
inline bool ToolRunsUnderWine() {
    const char* underWine = std::getenv("MTLMERGE_UNDER_WINE");
    return underWine != nullptr && std::strcmp(underWine, "1") == 0;
}
