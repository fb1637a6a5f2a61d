#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "material.h"

// Merges the library held in `bytes` into `map`. True when the header is
// accepted and every entry fits the bytes; `materialCount` then holds the
// header's count as stored. On false the map is exactly as it was: the whole
// library is checked before the first entry is applied.
bool MergeLibraryBytes(MaterialMap& map, const unsigned char* bytes, size_t size, int32_t& materialCount);

// Merges library files read from streams into a map, later entries replacing
// earlier ones with the same identifier. A rejected library leaves the map as
// it was. One reader serves a run: it keeps its buffers between calls.
class LibraryReader {
public:
    // Files are read `chunkSize` bytes at a time where they need not be held
    // whole (tests make it small to put entries across chunk boundaries).
    explicit LibraryReader(size_t chunkSize = size_t{1} << 18) : chunkSize(chunkSize) {}

    // Reads a library from an open stream, positioned at its start.
    bool Merge(MaterialMap& map, FILE* file, int32_t& materialCount);

private:
    // Bytes read from a file and not yet used: [begin, end) of `storage`.
    struct Buffer {
        std::unique_ptr<unsigned char[]> storage;
        size_t capacity = 0;
        size_t begin = 0;
        size_t end = 0;
    };

    bool MergeStreaming(MaterialMap& map, FILE* file, int32_t count);
    bool MergeWhole(MaterialMap& map, FILE* file, int32_t count);
    // Moves the unused bytes to the front and reads more behind them,
    // growing the storage only when the unused bytes fill it. False at the
    // end of the file or on a read error.
    bool Refill(FILE* file);

    size_t chunkSize;
    Buffer buffer;
    std::vector<std::pair<uint64_t, size_t>> order;  // (id, offset) of each entry
};
