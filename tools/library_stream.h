#pragma once

// Feeds a library held in memory through the tool's reader the way a file
// reaches it: as a stream that gives a few bytes at a time, read whole or in
// pieces, applied on one thread or spread over workers. Tests and fuzz
// checks compare what this leaves with what the in-memory reader leaves.

#include <cstddef>
#include <cstdint>

#include "engine/buffer_budget.h"
#include "engine/helper_threads.h"
#include "engine/library_pieces.h"
#include "library/material.h"

struct StreamReading {
    size_t bytesPerRead = SIZE_MAX;  // the most one read of the stream gives
    size_t pieceSize = 0;            // 0: read whole; else pieces (only right into an empty map)
    // When not 0, the bytes come in slices of this size, each handed on
    // once checked, as default.mtl is read when readers bring its bytes
    // (only right into an empty map); bytesPerRead and pieceSize then do not
    // matter.
    size_t sliceSize = 0;
    unsigned workers = 1;            // threads that apply the entries
    // Threads to apply them on, instead of starting `workers` threads for
    // the call: callers that read thousands of small libraries keep a set.
    HelperThreads* threads = nullptr;
};

// Merges the library into `map` as the tool reads a file; true when it is
// accepted, `materialCount` then holding the header's count.
bool MergeAsStream(MaterialMap& map, const unsigned char* bytes, size_t size, const StreamReading& how,
                   int32_t& materialCount);
// The same, with everything the reading tells: a rejected library's verdict too.
LibraryRead ReadAsStream(MaterialMap& map, const unsigned char* bytes, size_t size, const StreamReading& how);

// Reads one library from `source` and merges it into `map`, on the calling
// thread or, given `helpers`, spread over `workers` of them: a library on
// its own, read as the run reads its files.
LibraryRead MergeFromSource(MaterialMap& map, const ByteSource& source, const PieceReading& how, BufferBudget& budget,
                            HelperThreads* helpers = nullptr, unsigned workers = 1);

// The same for a library whose bytes come in slices.
LibraryRead MergeFromSlices(MaterialMap& map, const SliceSource& source, BufferBudget& budget,
                            HelperThreads* helpers = nullptr, unsigned workers = 1);
