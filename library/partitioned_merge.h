#pragma once

// Applies checked library pieces to the run's map, on the calling thread or
// spread over worker threads. Spread, each worker owns the records of the
// identifiers in its bucket, in a map of its own, and applies its bucket of
// every piece in the order the pieces were handed over. Every record thus
// sees exactly the entries, in exactly the order, that one thread applying
// everything would give it, so the result does not depend on the number of
// workers or on how they are scheduled. At the end the workers' maps are
// joined into the run's map without copying a record.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "buffer_budget.h"
#include "library_piece.h"
#include "material.h"
#include "record_index.h"
#include "worker_threads.h"

class PartitionedMerge {
public:
    // Pieces go into `map`; their buffers go back to `budget` once applied.
    PartitionedMerge(MaterialMap& map, BufferBudget& budget) : map(map), budget(budget) {}
    // Stops the workers, waiting for them, should Finish not have run.
    ~PartitionedMerge();
    PartitionedMerge(const PartitionedMerge&) = delete;
    PartitionedMerge& operator=(const PartitionedMerge&) = delete;

    // From now on threads [first, first + count) of `threads` apply the
    // pieces; the records read so far move to them. Fewer than two threads
    // leave the work on the calling thread.
    void Spread(WorkerThreads& threads, unsigned first, unsigned count);
    // Hands a piece over; returns its number, counting from 0. Not spread,
    // the piece is applied before this returns.
    uint64_t Submit(std::unique_ptr<LibraryPiece> piece);
    // Hands several pieces over at once, numbered from the number returned.
    uint64_t Submit(std::vector<std::unique_ptr<LibraryPiece>>& pieces);
    // How many pieces, from the first, are applied completely.
    uint64_t Applied() const { return applied.load(std::memory_order_acquire); }

    // Waits until every piece is applied and joins the records into the map.
    // A worker's failure (out of memory) is rethrown once every piece before
    // the one it failed on is applied, as one thread would have left it.
    void Finish();

    // After Finish: every kRangeSize-th record of the map, from the first,
    // found while the records were joined; empty when the work was not
    // spread. Valid while the map is not changed.
    const std::vector<MaterialMap::iterator>& RangeStarts() const { return rangeStarts; }
    static constexpr size_t kRangeSize = 1024;

private:
    struct Slot {
        std::unique_ptr<LibraryPiece> piece;
        std::atomic<unsigned> pending{0};  // workers yet to apply it
    };

    // A worker's share: its records, their index, and room for its entries
    // of a piece.
    struct Part {
        MaterialMap records;
        RecordIndex index;
        std::vector<EntryLocation> bucket;
    };

    void Work(unsigned worker);
    void Apply(MaterialMap& records, RecordIndex& index, std::vector<EntryLocation>& bucketEntries,
               const LibraryPiece& piece, unsigned bucket);
    void StopWorkers();
    void JoinParts();

    MaterialMap& map;
    BufferBudget& budget;
    // While the work is not spread: the index of the map's records, and room
    // for a piece's entries.
    RecordIndex mapIndex;
    bool mapIndexed = false;
    std::vector<EntryLocation> mapBucket;
    std::vector<Part> parts;         // one per worker, once spread
    WorkerThreads* threads = nullptr;
    unsigned firstThread = 0;
    std::vector<MaterialMap::iterator> rangeStarts;
    std::atomic<uint64_t> applied{0};

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Slot> slots;  // every piece handed over, in order; a deque keeps them in place
    // Changed under `lock`, looked at without it too by workers about to
    // sleep or between pieces.
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> handedOver{0};     // slots.size(), for workers about to sleep
    unsigned sleeping = 0;                   // workers asleep on `changed`
    unsigned working = 0;                // workers still in their loop
    std::atomic<uint64_t> failedAt{UINT64_MAX};  // the first piece a worker failed on; as `stopping`
    std::exception_ptr failure;
};
