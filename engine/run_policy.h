#pragma once

// Every knob of a run, in one place. A run takes them as they are here;
// tests and benchmarks may set others. The figures they were chosen by are
// in docs/performance.md.

#include <cstddef>
#include <cstdint>

struct RunPolicy {
    // Bytes of libraries read ahead of the merge at most (the library the
    // merge waits for is read whatever its size).
    size_t readAheadBytes = size_t{4} << 20;
    // Read buffers from this size on, as many as fit in readAheadBytes but
    // at most reusedBuffers, are kept for reuse: a buffer's pages are new to
    // the system only once.
    size_t reusedBufferSize = size_t{64} << 10;
    size_t reusedBuffers = 64;
    // default.mtl, taken last, is read in pieces of this size, each handed
    // on once checked, so that it is never held whole.
    size_t pieceSize = size_t{256} << 10;
    // The winners copied out of the libraries' buffers go to blocks of
    // this size (or of the one entry that is larger).
    size_t winnerBlockBytes = size_t{1} << 20;
    // A library's buffer holds its winners itself, instead of a copy, when
    // they fill at least this share of it, in percent.
    unsigned keptWhenWinning = 75;
    // Helpers are worth starting for a folder of at least fewLibraries
    // libraries besides default.mtl whose size, on average over a sample of
    // sampledLibraries of them, is below smallLibraryBytes: many small
    // files, whose opening and reading runs side by side. More than
    // mostHelpers stop paying.
    size_t fewLibraries = 16;
    size_t sampledLibraries = 16;
    uint64_t smallLibraryBytes = uint64_t{256} << 10;
    unsigned mostHelpers = 3;
    // From this many materials on, the merged library is spread over
    // buckets by identifier before it is sorted (wide: 3.2 ms of sorting
    // 65,000 became about 1 ms).
    size_t spreadSortFrom = 4096;
    // How far ahead an offer to the merge rule, and the writing of the
    // winners, fetch what they will look at into the cache, in entries.
    size_t lookAhead = 8;
    // How many times the main thread looks for the next library before it
    // sleeps: a sleep and a wake-up cost more than the reading of many small
    // files, while the next is usually a moment away.
    int pollsBeforeSleep = 2000;
};
