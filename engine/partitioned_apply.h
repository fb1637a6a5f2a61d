#pragma once

// Applies checked library pieces to the run's map, on the calling thread or
// spread over helper threads. Spread, each worker owns the records of the
// identifiers in its bucket, in a map of its own, and applies its bucket of
// every piece in the order the pieces were handed over. Every record thus
// sees exactly the entries, in exactly the order, that one thread applying
// everything would give it, so the result does not depend on the number of
// workers or on how they are scheduled. At the end the workers' maps are
// joined into the run's map without copying a record.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "buffer_budget.h"
#include "helper_threads.h"
#include "library/material.h"
#include "library_pieces.h"
#include "ordered_handover.h"
#include "record_index.h"

class PartitionedApply {
public:
    // Pieces go into `map`; their buffers go back to `budget` once applied.
    // Both must outlive the apply.
    PartitionedApply(MaterialMap& map, BufferBudget& budget);
    // Stops the workers and waits for them, should Drain not have run.
    ~PartitionedApply();
    PartitionedApply(const PartitionedApply&) = delete;
    PartitionedApply& operator=(const PartitionedApply&) = delete;

    // From now on helpers [first, first + count) apply the pieces; the
    // records read so far move to them. Fewer than two workers leave the
    // work on the calling thread.
    void Spread(HelperThreads& helpers, unsigned first, unsigned count);

    // Hands pieces over, numbered in order from the number returned (the
    // first is 0). Not spread, they are applied before this returns.
    uint64_t Submit(std::vector<std::unique_ptr<LibraryPiece>>& pieces);
    uint64_t Submit(std::unique_ptr<LibraryPiece> piece);

    // How many pieces, from the first, are applied completely.
    uint64_t Applied() const;

    // Waits until every piece handed over is applied, or a worker failed.
    // A worker's failure (out of memory) is rethrown once every piece before
    // the one it failed on is applied, as one thread would have left it.
    void Drain();

    // After Drain: joins the workers' records into the map. `rangeStarts`
    // then holds every `rangeSize`-th record, from the first, found on the
    // way; it stays empty when the work was not spread.
    void Join(size_t rangeSize, std::vector<MaterialMap::iterator>& rangeStarts);

private:
    // A worker's share: its records, their index, room for its entries of a
    // piece, and the pieces handed to it.
    struct Part {
        MaterialMap records;
        RecordIndex index;
        std::vector<EntryLocation> bucket;
        OrderedHandover<std::shared_ptr<const LibraryPiece>> pieces;
        std::atomic<uint64_t> done{0};  // pieces it has applied, in order
    };

    void Work(Part& part, unsigned bucket);
    void Apply(MaterialMap& records, RecordIndex& index, std::vector<EntryLocation>& bucketEntries,
               const LibraryPiece& piece, unsigned bucket, unsigned buckets);
    // The piece shared by the workers; its buffer goes back to the budget
    // when the last of them is through.
    std::shared_ptr<const LibraryPiece> Shared(std::unique_ptr<LibraryPiece> piece);

    MaterialMap& map;
    BufferBudget& budget;
    // While the work is not spread: the index of the map's records, room for
    // a piece's entries, and the pieces applied.
    RecordIndex mapIndex;
    bool mapIndexed = false;
    std::vector<EntryLocation> mapBucket;
    std::atomic<uint64_t> appliedHere{0};

    std::vector<std::unique_ptr<Part>> parts;  // one per worker, once spread
    HelperThreads* helpers = nullptr;
    unsigned firstHelper = 0;
    uint64_t handedOver = 0;
    std::atomic<uint64_t> failedAt{UINT64_MAX};  // the first piece a worker failed on
    std::mutex failureLock;
    // Declared last, so that it goes first: it waits for the workers before
    // anything they use is gone.
    std::unique_ptr<TaskGroup> workers;
};
