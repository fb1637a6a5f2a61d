#pragma once

// A library read from its source and checked, in pieces of entries that are
// known to fit, ready to be applied: the bytes that hold them and where each
// entry lies.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "buffer_budget.h"
#include "library/library_check.h"

struct LibraryPiece {
    ByteBuffer bytes;
    BufferBudget* budget = nullptr;      // where the bytes go back to, once applied
    // In file order, until SortIntoBuckets puts them in the order the apply
    // takes them.
    std::vector<EntryLocation> entries;
    // Once sorted into buckets: bucket b's entries are [bucketStarts[b],
    // bucketStarts[b + 1]) of `entries`.
    std::vector<size_t> bucketStarts;
    // On the first piece of a library: the entries its header declares, so
    // that room for the records they may add is made once.
    int32_t libraryEntries = 0;
    // Set for the piece that says a library (default.mtl read in pieces) did
    // not fit after all: every record read so far goes.
    bool clearsMap = false;
};

// Where a library's bytes come from: fills up to `most` bytes at `into` and
// returns how many it gave, 0 at the end; sets `failed` on a read error.
using ByteSource = std::function<size_t(unsigned char* into, size_t most, bool& failed)>;

// A source that hands out `bytes` in order, at most `mostPerRead` at a time.
ByteSource BytesAsSource(const unsigned char* bytes, size_t size, size_t mostPerRead = SIZE_MAX);

struct LibraryRead {
    bool accepted = false;
    int32_t materialCount = 0;  // as the header stores it, when accepted
    // Not accepted for what its bytes hold (no read failed): the check's
    // verdict, as CheckLibrary gives it for the whole file, offsets counted
    // from the file's start, so that it is worded the same.
    LibraryVerdict verdict;
};

struct PieceReading {
    size_t sizeHint = 0;   // the file's size, as far as it is known
    size_t pieceSize = 0;  // 0: read whole; otherwise hand pieces on as they are checked
    uint64_t library = BufferBudget::kNotWaitedFor;  // its number, as the budget knows it
};

using PieceDelivery = std::function<void(std::unique_ptr<LibraryPiece>)>;

// Reads one library from `source` and hands its checked entries to `deliver`.
// Read whole, a library is delivered once all of it is known to fit, or not
// at all. Read in pieces, each piece is delivered as soon as it is checked,
// so the library is never held whole; should a later piece not fit, a piece
// that clears the map follows. That is only right for a map that was empty
// before, which is how the first library of a run is read. Buffers come from
// `budget`.
LibraryRead ReadLibraryPieces(const ByteSource& source, const PieceReading& how, BufferBudget& budget,
                              const PieceDelivery& deliver);

// Where a library's bytes come from when they come in slices, in order:
// fills `slice` (a buffer of `budget`, the one given to ReadLibrarySlices)
// with the next; false at the end. Sets `failed` on a read error.
using SliceSource = std::function<bool(ByteBuffer& slice, bool& failed)>;

// Reads one library whose bytes come in slices, as ReadLibraryPieces reads
// it in pieces: only right for a map that was empty before. Each slice is
// handed on without a copy once checked, as a piece of the entries that lie
// in it whole; an entry that the end of a slice cuts is put together in a
// piece of its own. The slices go back to `budget` once applied.
LibraryRead ReadLibrarySlices(const SliceSource& source, BufferBudget& budget, const PieceDelivery& deliver);

// A source that hands out `bytes` in slices of `sliceSize`, each a buffer of
// `budget`.
SliceSource BytesAsSlices(const unsigned char* bytes, size_t size, size_t sliceSize, BufferBudget& budget);

// The bucket, of `buckets`, whose thread owns the records of `id`. A
// multiplicative hash: identifiers from any range spread evenly.
inline unsigned BucketOf(uint64_t id, unsigned buckets) {
    uint64_t mixed = id * 0x9E3779B97F4A7C15ull;
    return static_cast<unsigned>(((mixed >> 32) * buckets) >> 32);
}

// Puts the piece's entries in the order they are applied: bucket by bucket
// (of `buckets`), and within a bucket by identifier, entries with the same
// identifier in file order. That leaves each record as applying them in file
// order would (only entries with the same identifier depend on their order,
// and they keep it), while a thread visits its records in the order they
// lie in memory. Sorted already for the same number of buckets, it stays as
// it is.
void SortIntoBuckets(LibraryPiece& piece, unsigned buckets);
