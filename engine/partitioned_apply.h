#pragma once

// Applies checked library pieces to the run's map, on the calling thread or
// spread over helper threads. Spread, the identifiers are shared out among a
// number of buckets, each with records of its own, and every bucket applies
// its share of every piece in the order the pieces were handed over. Every
// record thus sees exactly the entries, in exactly the order, that one
// thread applying everything would give it, so the result does not depend on
// the number of workers or buckets or on how they are scheduled. A bucket is
// worked on by one worker at a time, by whichever is free: a worker that
// the system holds back holds back one bucket, not a share of the work. At
// the end the buckets' records are joined into the run's map without copying
// a record.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
#include "record_index.h"

class PartitionedApply {
public:
    // Pieces go into `map`, which must outlive the apply; each piece's
    // buffer goes back to the budget it came from once applied. `onFailure`,
    // when given, runs on the worker that fails first, so that whatever
    // waits for the workers (a reader waiting for room) stops waiting.
    // Records made on the calling thread take their storage from `arena`
    // (null: the heap).
    explicit PartitionedApply(MaterialMap& map, std::function<void()> onFailure = nullptr,
                              RecordArena* arena = nullptr);
    // Stops the workers and waits for them, should Drain not have run.
    ~PartitionedApply();
    PartitionedApply(const PartitionedApply&) = delete;
    PartitionedApply& operator=(const PartitionedApply&) = delete;

    // From now on helpers [first, first + workers) apply the pieces, in
    // `buckets` buckets; the records read so far move to their buckets.
    // Bucket b makes its records in arenas[b] when that is given (else on
    // the heap). Fewer than two workers leave the work on the calling thread.
    void Spread(HelperThreads& helpers, unsigned first, unsigned workers, unsigned buckets,
                const std::vector<RecordArena*>& arenas = std::vector<RecordArena*>());

    // Hands pieces over, numbered in order from the number returned (the
    // first is 0). Not spread, they are applied before this returns.
    uint64_t Submit(std::vector<std::unique_ptr<LibraryPiece>>& pieces);
    uint64_t Submit(std::unique_ptr<LibraryPiece> piece);

    // Puts a piece's entries in the order the buckets take them, which
    // Submit does otherwise; any thread may, once the work is spread (or
    // known to stay on the calling thread).
    void Prepare(LibraryPiece& piece) const;

    // How many pieces, from the first, are applied completely.
    uint64_t Applied() const;

    // Work a worker with no piece to apply may do meanwhile: true when it
    // did some, and may be called again. Set before Spread; it runs on the
    // workers, any number at once.
    void WhenIdle(std::function<bool()> work) { whenIdle = std::move(work); }

    // Waits until every piece handed over is applied, or a worker failed.
    // A worker's failure (out of memory) is rethrown once every piece before
    // the one it failed on is applied, as one thread would have left it.
    void Drain();

    // After Drain: joins the buckets' records into the map. `rangeStarts`
    // then holds every `rangeSize`-th record, from the first, found on the
    // way; it stays empty when the work was not spread.
    void Join(size_t rangeSize, std::vector<MaterialMap::iterator>& rangeStarts);

private:
    using Record = std::pair<uint64_t, MaterialMap::node_type>;
    // Blocks of a few records at a time, from the bucket's arena: they never
    // move or leave storage behind as they grow.
    using Records = std::deque<Record, record_storage::Allocator<Record>>;

    // A bucket's share: its records, each a map node of its own that is in
    // no map until the join, in the order they were made, and their index.
    struct Bucket {
        Records records;
        MaterialMap maker;  // where its nodes are made, one at a time
        RecordIndex index;
        RecordArena* arena = nullptr;
        unsigned number = 0;
        // Under the lock: the pieces it has applied, whether it is waiting
        // for a worker or has one, and whether it failed.
        uint64_t done = 0;
        bool scheduled = false;
        bool failed = false;
    };

    void Work();
    // Takes the next bucket that has pieces to apply; null when there will
    // be none.
    Bucket* TakeReady();
    // Applies the bucket's pieces until it has none left.
    void Serve(Bucket& bucket);
    void ApplyToBucket(Bucket& bucket, const LibraryPiece& piece);
    void ApplyHere(const LibraryPiece& piece);
    // Under the lock: queues every bucket that has pieces to apply and no
    // worker; gives back the pieces every bucket is through with (into
    // `through`, to be released outside the lock).
    void ScheduleBuckets();
    void TakeThrough(std::vector<std::unique_ptr<LibraryPiece>>& through);
    static void Release(std::vector<std::unique_ptr<LibraryPiece>>& pieces);
    // Gives a piece's buffer back to its budget.
    static void GiveBack(std::unique_ptr<LibraryPiece>& piece) noexcept;

    MaterialMap& map;
    std::function<void()> onFailure;
    std::function<bool()> whenIdle;
    RecordArena* hereArena;
    // While the work is not spread: the index of the map's records, and the
    // pieces applied.
    RecordIndex mapIndex;
    bool mapIndexed = false;
    std::atomic<uint64_t> appliedHere{0};

    // Once spread.
    std::vector<std::unique_ptr<Bucket>> buckets;
    HelperThreads* helpers = nullptr;
    unsigned firstHelper = 0;
    unsigned workerCount = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::unique_ptr<LibraryPiece>> held;  // the pieces some bucket still needs, from firstHeld on
    uint64_t firstHeld = 0;
    uint64_t handedOver = 0;
    uint64_t failedAt = UINT64_MAX;  // the first piece a bucket failed on
    std::deque<Bucket*> ready;       // buckets with pieces to apply and no worker
    unsigned sleeping = 0;           // workers waiting for a bucket
    bool closed = false;
    bool cancelled = false;
    std::atomic<bool> readyOrEnded{false};  // looked at without the lock by a worker about to sleep
    std::atomic<uint64_t> applied{0};       // pieces every bucket has applied
    // Declared last, so that it goes first: it waits for the workers before
    // anything they use is gone.
    std::unique_ptr<TaskGroup> workers;
};
