#pragma once

// Runs libraries held in memory through the tool's merge as a run reads its
// files: each library read from a stream that gives a few bytes at a time.
// Tests, fuzz checks and benchmarks compare what this writes with what the
// plain reader and the writer make of the same libraries.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/merge_run.h"
#include "tools/library_builder.h"

struct InMemoryMerge {
    std::vector<LibraryFile> files;  // what became of each library, the first as default.mtl
    Bytes written;                   // what the run writes for them
};

// Merges `libraries` (the first as default.mtl), each library read at most
// `bytesPerRead` bytes at a time.
InMemoryMerge MergeInMemory(const std::vector<Bytes>& libraries, size_t bytesPerRead = SIZE_MAX,
                            const RunPolicy& policy = RunPolicy());

// The same for libraries that lie in memory elsewhere.
struct LibraryBytes {
    const unsigned char* bytes;
    size_t size;
};
InMemoryMerge MergeInMemory(const std::vector<LibraryBytes>& libraries, size_t bytesPerRead = SIZE_MAX,
                            const RunPolicy& policy = RunPolicy());

// A run over `libraries` as MergeInMemory reads them, to be read by the
// caller.
MergeRun RunInMemory(const std::vector<LibraryBytes>& libraries, size_t bytesPerRead = SIZE_MAX,
                     const RunPolicy& policy = RunPolicy());
