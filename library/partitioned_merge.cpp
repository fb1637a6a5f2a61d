#include "partitioned_merge.h"

#include <utility>

#include "library_reader.h"
#include "spin_wait.h"

PartitionedMerge::~PartitionedMerge() { StopWorkers(); }

void PartitionedMerge::Apply(MaterialMap& records, RecordIndex& index, std::vector<EntryLocation>& bucketEntries,
                             const LibraryPiece& piece, unsigned bucket) {
    if (piece.clearsMap) {
        index.Clear();
        records.clear();
        return;
    }
    TakeBucket(piece.entries, bucket, parts.empty() ? 1 : static_cast<unsigned>(parts.size()), bucketEntries);
    const EntryLocation* begin = bucketEntries.data();
    ApplyEntries(records, index, piece.bytes.data.get(), piece.bytes.size, begin, begin + bucketEntries.size());
}

void PartitionedMerge::Spread(WorkerThreads& threads, unsigned first, unsigned count) {
    if (count < 2 || !parts.empty()) {
        return;
    }
    this->threads = &threads;
    firstThread = first;
    parts.resize(count);
    // In identifier order, so each record goes in at the end of its part.
    while (!map.empty()) {
        auto node = map.extract(map.begin());
        Part& part = parts[BucketOf(node.key(), count)];
        part.index.Add(&part.records.insert(part.records.end(), std::move(node))->second);
    }
    mapIndex.Clear();
    mapBucket = std::vector<EntryLocation>();
    working = count;
    for (unsigned w = 0; w < count; ++w) {
        threads.Post(first + w, [this, w] { Work(w); });
    }
}

uint64_t PartitionedMerge::Submit(std::vector<std::unique_ptr<LibraryPiece>>& pieces) {
    if (parts.empty()) {
        if (!mapIndexed) {
            IndexRecords(map, mapIndex);
            mapIndexed = true;
        }
        uint64_t first = Applied();
        for (auto& piece : pieces) {
            Apply(map, mapIndex, mapBucket, *piece, 0);
            budget.Release(std::move(piece->bytes));
            piece.reset();
            applied.fetch_add(1, std::memory_order_acq_rel);
        }
        return first;
    }
    uint64_t first;
    bool wake;
    {
        std::lock_guard<std::mutex> held(lock);
        first = slots.size();
        for (auto& piece : pieces) {
            uint64_t number = slots.size();
            slots.emplace_back();
            if (number >= failedAt) {
                budget.Release(std::move(piece->bytes));  // never to be applied
                piece.reset();
            }
            slots.back().piece = std::move(piece);
            slots.back().pending.store(static_cast<unsigned>(parts.size()), std::memory_order_relaxed);
        }
        handedOver.store(slots.size(), std::memory_order_release);
        wake = sleeping > 0;
    }
    if (wake) {
        changed.notify_all();
    }
    return first;
}

uint64_t PartitionedMerge::Submit(std::unique_ptr<LibraryPiece> piece) {
    std::vector<std::unique_ptr<LibraryPiece>> one;
    one.push_back(std::move(piece));
    return Submit(one);
}

void PartitionedMerge::Work(unsigned worker) {
    std::vector<Slot*> ready;  // the pieces handed over and not yet applied here
    for (uint64_t number = 0;;) {
        // Every piece there is, taken in one go: one lock for many small pieces.
        ready.clear();
        spin_wait::Briefly([&] {
            return handedOver.load(std::memory_order_acquire) > number || stopping.load(std::memory_order_acquire) ||
                   number >= failedAt.load(std::memory_order_acquire);
        });
        {
            std::unique_lock<std::mutex> held(lock);
            ++sleeping;
            changed.wait(held, [&] { return stopping || number < slots.size() || number >= failedAt; });
            --sleeping;
            for (uint64_t k = number; k < slots.size() && k < failedAt; ++k) {
                ready.push_back(&slots[k]);
            }
        }
        if (ready.empty()) {
            break;
        }
        for (Slot* slot : ready) {
            if (number >= failedAt.load(std::memory_order_acquire)) {
                break;
            }
            try {
                Part& part = parts[worker];
                Apply(part.records, part.index, part.bucket, *slot->piece, worker);
            } catch (...) {
                {
                    std::lock_guard<std::mutex> held(lock);
                    if (number < failedAt) {
                        failedAt.store(number, std::memory_order_release);
                        failure = std::current_exception();
                    }
                }
                budget.Cancel();  // nothing more will be applied: readers must not wait for room
                changed.notify_all();
                ready.clear();
                break;
            }
            if (slot->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                // The last worker through owns the piece now and gives its
                // memory back.
                std::unique_ptr<LibraryPiece> done = std::move(slot->piece);
                budget.Release(std::move(done->bytes));
                done.reset();
                // Nobody waits for this: the count is looked at, not waited on.
                applied.store(number + 1, std::memory_order_release);
            }
            ++number;
        }
        if (ready.empty() || number >= failedAt.load(std::memory_order_acquire)) {
            break;
        }
    }
    // Notified under the lock: once StopWorkers sees no worker left, the
    // merge may be destroyed, so the last touch of `changed` must come
    // before `working` shows zero.
    std::lock_guard<std::mutex> held(lock);
    --working;
    changed.notify_all();
}

void PartitionedMerge::StopWorkers() {
    std::unique_lock<std::mutex> held(lock);
    stopping.store(true, std::memory_order_release);
    changed.notify_all();
    changed.wait(held, [this] { return working == 0; });
}

void PartitionedMerge::Finish() {
    if (parts.empty()) {
        return;
    }
    StopWorkers();
    if (failure) {
        std::rethrow_exception(failure);
    }
    JoinParts();
}

// Each worker takes its records out of its part, in order and with their
// identifiers, into an array; one thread then merges the arrays by
// identifier into the map. Taking the nodes out is the costly part of the
// join (a tree walk and a rebalancing per node), and it runs on all workers
// at once; the merge reads identifiers from the arrays and touches each node
// once, announced a few steps ahead.
void PartitionedMerge::JoinParts() {
    budget.DropKept();  // the pieces are applied: their memory serves the join
    using Taken = std::pair<uint64_t, MaterialMap::node_type>;
    std::vector<std::vector<Taken>> taken(parts.size());
    threads->RunOnEach(firstThread, static_cast<unsigned>(parts.size()), [this, &taken](unsigned w) {
        MaterialMap& records = parts[w].records;
        parts[w].index.Clear();
        taken[w].reserve(records.size());
        for (auto record = records.begin(); record != records.end();) {
            auto next = std::next(record);
            uint64_t id = record->first;
            taken[w].emplace_back(id, records.extract(record));
            record = next;
        }
    });
    constexpr size_t kAhead = 8;
    std::vector<size_t> heads(parts.size(), 0);
    size_t joined = 0;
    for (;;) {
        size_t lowest = parts.size();
        for (size_t k = 0; k < parts.size(); ++k) {
            if (heads[k] < taken[k].size() &&
                (lowest == parts.size() || taken[k][heads[k]].first < taken[lowest][heads[lowest]].first)) {
                lowest = k;
            }
        }
        if (lowest == parts.size()) {
            break;
        }
        std::vector<Taken>& from = taken[lowest];
        size_t at = heads[lowest]++;
        if (at + kAhead < from.size()) {
            // The node's links, which the insertion rewrites, lie just before
            // its key; a prefetch of an address off the node costs nothing.
            const char* key = reinterpret_cast<const char*>(&from[at + kAhead].second.key());
            __builtin_prefetch(key - 32, 1);
            __builtin_prefetch(key, 1);
        }
        auto placed = map.insert(map.end(), std::move(from[at].second));
        if (joined++ % kRangeSize == 0) {
            rangeStarts.push_back(placed);
        }
    }
    parts.clear();
}
