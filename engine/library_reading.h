#pragma once

// A library read and checked, ready for the merge, whole or in pieces: the
// one reader of a run's libraries, whatever their bytes come from (a file,
// or memory for tests and fuzzers).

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
    platform::FileIdentity identity;  // opened: the file it was; otherwise none
    std::string readError;      // opened, but a read failed: the system's words
    bool accepted = false;
    int32_t materialCount = 0;  // as its header stores it, when accepted
    // Read, and not accepted for what its bytes hold: the check's verdict,
    // as CheckLibrary gives it for the whole file (offsets counted from the
    // file's start), so that it is worded the same.
    LibraryVerdict verdict;
};

// A library, or a piece of one, whose entries fit: the bytes that hold them
// (a buffer of the budget it was read with), where each lies in them, in
// file order, up to entriesEnd, and the library's number of the first.
struct CheckedLibrary {
    ByteBuffer bytes;
    std::vector<EntryLocation> entries;
    size_t entriesEnd = 0;
    uint32_t firstEntry = 0;
    // Pieces of the same library follow. The last piece is the one that
    // says what became of the library; when it was not accepted, what the
    // pieces before it held must go again.
    bool more = false;
    LibraryOutcome outcome;
};

using PieceDelivery = std::function<void(CheckedLibrary&& piece)>;

struct PieceReading {
    // 0: the library is read whole and handed on as one piece once all of
    // it is known to fit. Otherwise pieces of about this many bytes are
    // handed on as soon as their entries are checked, so that the library
    // is never held whole; the last piece says whether it fits, and what
    // the earlier ones brought must be taken back when it does not.
    size_t pieceSize = 0;
    // The number of the first piece as the budget counts them; the ones
    // after it count on from there.
    uint64_t number = BufferBudget::kNotWaitedFor;
    // Read by the thread that takes the libraries, which must never wait
    // for room in the budget.
    bool byTaker = false;
};

// Where a library's bytes come from: fills up to `most` bytes at `into` and
// returns how many it gave, 0 at the end; sets `failed` on a read error.
using ByteSource = std::function<size_t(unsigned char* into, size_t most, bool& failed)>;

// A source that hands out `bytes` in order, at most `mostPerRead` at a time.
ByteSource BytesAsSource(const unsigned char* bytes, size_t size, size_t mostPerRead = SIZE_MAX);

// Reads a library from `source` and hands its checked pieces to `deliver`,
// the last of them with `outcome` (what opening it found) completed: read
// to its end, `sizeHint` bytes expected (a file grows or shrinks while it is
// read, and is read as it ends up), into buffers of `budget`. A library
// whose header declares no entries is read no further. Throws
// std::bad_alloc, or BufferBudget::Cancelled.
void ReadChecked(const ByteSource& source, uint64_t sizeHint, const PieceReading& how, BufferBudget& budget,
                 LibraryOutcome outcome, const PieceDelivery& deliver);

// Opens the library file `path` and reads it so; the outcome says what
// opening and reading it found. A system call that fails for lack of memory
// is std::bad_alloc, as running out is.
void ReadLibraryFile(const std::string& path, const PieceReading& how, BufferBudget& budget,
                     const PieceDelivery& deliver);
