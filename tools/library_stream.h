#pragma once

// Feeds a library held in memory through the tool's reader the way a file
// reaches it: as a stream that gives a few bytes at a time, read whole or in
// pieces, applied on one thread or spread over workers. Tests and fuzz
// checks compare what this leaves with what the in-memory reader leaves.

#include <cstddef>
#include <cstdint>

#include "engine/helper_threads.h"
#include "library/material.h"

struct StreamReading {
    size_t bytesPerRead = SIZE_MAX;  // the most one read of the stream gives
    size_t pieceSize = 0;            // 0: read whole; else pieces (only right into an empty map)
    unsigned workers = 1;            // threads that apply the entries
    // Threads to apply them on, instead of starting `workers` threads for
    // the call: callers that read thousands of small libraries keep a set.
    HelperThreads* threads = nullptr;
};

// Merges the library into `map` as the tool reads a file; true when it is
// accepted, `materialCount` then holding the header's count.
bool MergeAsStream(MaterialMap& map, const unsigned char* bytes, size_t size, const StreamReading& how,
                   int32_t& materialCount);
