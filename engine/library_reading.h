#pragma once

// One library read whole and checked, ready for the merge: the one reader of
// a run's libraries, whatever their bytes come from (a file, or memory for
// tests and fuzzers).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "buffer_budget.h"
#include "library/library_check.h"
#include "platform/platform.h"

// What became of one library.
struct LibraryOutcome {
    bool opened = false;
    bool missing = false;  // not opened because there is no such file
    platform::EntryKind notRegular = platform::EntryKind::RegularFile;  // not opened: it is this instead
    // Why else it could not be opened, in the system's words. Never for
    // lack of memory: that ends the reading (std::bad_alloc), as it is no
    // fault of the file.
    std::string openError;
    uint64_t size = 0;          // opened: its size when it was opened
    std::string readError;      // opened, but a read failed: the system's words
    bool accepted = false;
    int32_t materialCount = 0;  // as its header stores it, when accepted
};

struct CheckedLibrary {
    LibraryOutcome outcome;
    // Accepted with entries: the bytes after the header, a buffer of the
    // budget it was read with, and where every entry lies in them, in file
    // order, up to entriesEnd.
    ByteBuffer bytes;
    std::vector<EntryLocation> entries;
    size_t entriesEnd = 0;
};

// Where a library's bytes come from: fills up to `most` bytes at `into` and
// returns how many it gave, 0 at the end; sets `failed` on a read error.
using ByteSource = std::function<size_t(unsigned char* into, size_t most, bool& failed)>;

// A source that hands out `bytes` in order, at most `mostPerRead` at a time.
ByteSource BytesAsSource(const unsigned char* bytes, size_t size, size_t mostPerRead = SIZE_MAX);

// Reads a library from `source` to its end, `sizeHint` bytes expected (a
// file grows or shrinks while it is read, and is read as it ends up), into
// a buffer of `budget` for library `number` (as the budget counts them),
// and checks it; `library.outcome` says whether it is accepted and with
// which count. A library whose header declares no entries is read no
// further. Throws std::bad_alloc, or BufferBudget::Cancelled.
void ReadChecked(const ByteSource& source, uint64_t sizeHint, BufferBudget& budget, uint64_t number,
                 CheckedLibrary& library);

// Opens the library file `path` and reads it so; the outcome says what
// opening and reading it found. A system call that fails for lack of memory
// is std::bad_alloc, as running out is.
CheckedLibrary ReadLibraryFile(const std::string& path, BufferBudget& budget, uint64_t number);
