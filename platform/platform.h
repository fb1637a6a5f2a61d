#pragma once

// The few services the tool needs from the operating system. Each platform
// implements this header in a file of its own, so no platform test leaks into
// the merge logic.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// One entry of a directory search.
struct DirectoryEntry {
    std::string name;
    // Set for anything that cannot be read as a library file: directories,
    // and on systems that have them FIFOs, devices and sockets.
    bool isDirectory = false;
};

class DirectorySearch;

// Starts a search of the current folder for names matching `pattern`
// ("*" followed by a suffix, matched without regard to letter case) and
// fills `entry` with the first match. Null when nothing matches.
DirectorySearch* FindFirstEntry(const char* pattern, DirectoryEntry& entry);
// The next match, or false when the search is exhausted.
bool FindNextEntry(DirectorySearch* search, DirectoryEntry& entry);
void CloseSearch(DirectorySearch* search);

// Compares two names without regard to ASCII letter case: <0, 0 or >0.
int CompareNamesIgnoringCase(const char* a, const char* b);

// The name under which `name` exists in the current folder: `name` itself
// when it exists or when names ignore letter case anyway, otherwise the first
// case variant in listing order, otherwise `name`.
std::string ExistingNameIgnoringCase(const char* name);

// Opens a regular file for reading in binary mode, at its start. Null when
// the file is missing, unreadable or not a regular file; never blocks on a
// FIFO. The caller closes the stream.
FILE* OpenRegularFile(const char* path);

enum class PathKind { Missing, RegularFile, Other };

struct PathInfo {
    PathKind kind = PathKind::Missing;
    uint64_t size = 0;
};

PathInfo InspectPath(const char* path);

// Replaces `path` with the file that `write` produces, never leaving a
// partial file under that name: the new contents go to a temporary file in
// the same folder (a name that no "*.mtl" search finds), are flushed to disk
// and then renamed over `path`. An existing target must be writable and keeps
// its permissions. On any failure `path` is left as it was, the temporary file
// is removed and `error` says why. A run interrupted during the replacement
// (SIGINT, SIGTERM, Ctrl+C) removes the temporary file, prints
// "mtlmerge: <path> left unchanged: interrupted" on stderr and then ends as
// the interruption would have ended it.
bool ReplaceFile(const char* path, const std::function<bool(FILE*)>& write, std::string& error);

}  // namespace platform
