#pragma once

// Reading libraries into the map. Every library goes the same way: its bytes
// are checked (library_check.h), and only entries known to fit are applied,
// each filling the map's record for its identifier (reset first when the
// identifier was read before), so the last entry read for an identifier wins.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "buffer_budget.h"
#include "library_check.h"
#include "library_piece.h"
#include "material.h"
#include "record_index.h"
#include "worker_threads.h"

// Puts every record of the map into the index, which must know all of them
// before entries are applied.
void IndexRecords(MaterialMap& map, RecordIndex& index);

// Applies entries of [bytes, bytes + size) that the check accepted, in the
// order given; `index` knows the map's records and learns the new ones.
void ApplyEntries(MaterialMap& map, RecordIndex& index, const unsigned char* bytes, size_t size,
                  const EntryLocation* begin, const EntryLocation* end);

// Merges the library held in `bytes` into `map`. True when it is accepted;
// `materialCount` then holds the header's count as stored. On false the map
// is exactly as it was: the whole library is checked before the first entry
// is applied.
bool MergeLibraryBytes(MaterialMap& map, const unsigned char* bytes, size_t size, int32_t& materialCount);

// Where a library's bytes come from: fills up to `most` bytes at `into` and
// returns how many it gave, 0 at the end; sets `failed` on a read error.
using ByteSource = std::function<size_t(unsigned char* into, size_t most, bool& failed)>;

// A source that hands out `bytes` in order, at most `mostPerRead` at a time.
ByteSource BytesAsSource(const unsigned char* bytes, size_t size, size_t mostPerRead = SIZE_MAX);

struct LibraryRead {
    bool accepted = false;
    int32_t materialCount = 0;  // as the header stores it, when accepted
};

struct PieceReading {
    size_t sizeHint = 0;   // the file's size, as far as it is known
    size_t pieceSize = 0;  // 0: read whole; otherwise hand pieces on as they are checked
    uint64_t library = BufferBudget::kNotWaitedFor;  // its number, as the budget knows it
};

// Reads one library from `source` and hands its checked entries to `deliver`.
// Read whole, a library is delivered once all of it is known to fit, or not
// at all. Read in pieces, each piece is delivered as soon as it is checked,
// so the library is never held whole; should a later piece not fit, a piece
// that clears the map follows. That is only right for a map that was empty
// before, which is how the first library of a run is read. Buffers come from
// `budget`.
LibraryRead ReadLibraryPieces(const ByteSource& source, const PieceReading& how, BufferBudget& budget,
                              const std::function<void(std::unique_ptr<LibraryPiece>)>& deliver);

// Reads one library from `source` and merges it into `map`, on the calling
// thread or, given `threads`, spread over `workers` of them: a library on its
// own, read as the run reads its files.
LibraryRead MergeLibrary(MaterialMap& map, const ByteSource& source, const PieceReading& how, BufferBudget& budget,
                         WorkerThreads* threads = nullptr, unsigned workers = 1);
