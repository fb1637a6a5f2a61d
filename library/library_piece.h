#pragma once

// Checked entries ready to be applied: the bytes that hold them and where
// each entry lies.

#include <cstdint>
#include <vector>

#include "buffer_budget.h"
#include "library_check.h"

struct LibraryPiece {
    ByteBuffer bytes;
    std::vector<EntryLocation> entries;  // in file order
    // Set for the piece that says a library (default.mtl read in pieces) did
    // not fit after all: every record read so far goes.
    bool clearsMap = false;
};

// The bucket, of `buckets`, whose thread owns the records of `id`. A
// multiplicative hash: identifiers from any range spread evenly.
inline unsigned BucketOf(uint64_t id, unsigned buckets) {
    uint64_t mixed = id * 0x9E3779B97F4A7C15ull;
    return static_cast<unsigned>(((mixed >> 32) * buckets) >> 32);
}

// The entries of bucket `bucket` of `buckets`, in the order they are applied:
// by identifier, entries with the same identifier in file order. That leaves
// each record as applying them in file order would (only entries with the
// same identifier depend on their order, and they keep it), while new
// records go into the tree next to the ones before them.
void TakeBucket(const std::vector<EntryLocation>& entries, unsigned bucket, unsigned buckets,
                std::vector<EntryLocation>& into);
