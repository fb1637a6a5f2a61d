#pragma once

// Applies checked library pieces to the run's map, on the calling thread or
// spread over helper threads. Spread, each worker owns the records of the
// identifiers in its bucket and applies its bucket of every piece in the
// order the pieces were handed over. Every record thus sees exactly the
// entries, in exactly the order, that one thread applying everything would
// give it, so the result does not depend on the number of workers or on how
// they are scheduled. At the end the workers' records are joined into the
// run's map without copying a record.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "helper_threads.h"
#include "library/material.h"
#include "library/record_storage.h"
#include "library_pieces.h"
#include "ordered_handover.h"
#include "record_index.h"

class PartitionedApply {
public:
    // Pieces go into `map`, which must outlive the apply; each piece's
    // buffer goes back to the budget it came from once applied. `onFailure`,
    // when given, runs on the worker that fails first, so that whatever
    // waits for the workers (a reader waiting for room) stops waiting. Records
    // made on the calling thread take their storage from `arena` (null: the
    // heap).
    explicit PartitionedApply(MaterialMap& map, std::function<void()> onFailure = nullptr,
                              RecordArena* arena = nullptr);
    // Stops the workers and waits for them, should Drain not have run.
    ~PartitionedApply();
    PartitionedApply(const PartitionedApply&) = delete;
    PartitionedApply& operator=(const PartitionedApply&) = delete;

    // From now on helpers [first, first + count) apply the pieces; the
    // records read so far move to them. Worker w makes its records in
    // arenas[w] when that is given (else on the heap). Fewer than two
    // workers leave the work on the calling thread.
    void Spread(HelperThreads& helpers, unsigned first, unsigned count,
                const std::vector<RecordArena*>& arenas = std::vector<RecordArena*>());

    // Hands pieces over, numbered in order from the number returned (the
    // first is 0). Not spread, they are applied before this returns.
    uint64_t Submit(std::vector<std::unique_ptr<LibraryPiece>>& pieces);
    uint64_t Submit(std::unique_ptr<LibraryPiece> piece);

    // Puts a piece's entries in the order the workers take them, which
    // Submit does otherwise; any thread may, once the work is spread (or
    // known to stay on the calling thread).
    void Prepare(LibraryPiece& piece) const;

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
    using Record = std::pair<uint64_t, MaterialMap::node_type>;

    // A worker's share: its records, each a map node of its own that is in
    // no map until the join, in the order they were made; their index; room
    // for its entries of a piece; and the pieces handed to it.
    struct Part {
        std::vector<Record> records;
        MaterialMap maker;  // where its nodes are made, one at a time
        RecordIndex index;
        OrderedHandover<std::shared_ptr<const LibraryPiece>> pieces;
        std::atomic<uint64_t> done{0};  // pieces it has applied, in order
        RecordArena* arena = nullptr;
    };

    void Work(Part& part, unsigned bucket);
    void ApplyToPart(Part& part, const LibraryPiece& piece, unsigned bucket);
    void ApplyHere(const LibraryPiece& piece);
    // The piece shared by the workers; its buffer goes back to its budget
    // when the last of them is through.
    static std::shared_ptr<const LibraryPiece> Shared(std::unique_ptr<LibraryPiece> piece);

    MaterialMap& map;
    std::function<void()> onFailure;
    RecordArena* hereArena;
    // While the work is not spread: the index of the map's records, room for
    // a piece's entries, and the pieces applied.
    RecordIndex mapIndex;
    bool mapIndexed = false;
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
