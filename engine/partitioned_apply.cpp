#include "partitioned_apply.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "library/library_reader.h"

namespace {

// The map's record for `id`, reset when it was there already, inserted when
// it was not. The index finds an existing record without a walk down the
// tree; a new one above every id of the map goes in at the end without a
// search, which is how a library in identifier order is read.
Material& RecordFor(MaterialMap& map, RecordIndex& index, uint64_t id) {
    if (Material* found = index.Find(id)) {
        found->Reset();
        return *found;
    }
    auto position = map.end();
    if (!map.empty() && std::prev(position)->first > id) {
        position = map.lower_bound(id);
    }
    Material& record = map.try_emplace(position, id)->second;
    record.id = id;
    index.Add(&record);
    return record;
}

void IndexRecords(MaterialMap& map, RecordIndex& index) {
    index.Clear();
    for (auto& record : map) {
        index.Add(&record.second);
    }
}

// Applies entries of [bytes, bytes + size) that the check accepted, in the
// order given; `index` knows the map's records and learns the new ones.
void ApplyEntries(MaterialMap& map, RecordIndex& index, const unsigned char* bytes, size_t size,
                  const EntryLocation* begin, const EntryLocation* end) {
    // Filling a record touches its node and eight blocks on the heap, each
    // likely a cache miss; one after the other they would dominate. So the
    // records of the entries ahead are fetched in stages: the index slot
    // first, then the record it names, then the record's blocks, then the
    // blocks those name. A record that is not there yet costs nothing here.
    constexpr ptrdiff_t kSlotAhead = 12, kRecordAhead = 8, kBlocksAhead = 4, kValuesAhead = 2;
    const ptrdiff_t count = end - begin;
    for (ptrdiff_t k = 0; k < count; ++k) {
        if (k + kSlotAhead < count) {
            index.PrefetchSlot(begin[k + kSlotAhead].id);
        }
        if (k + kRecordAhead < count) {
            __builtin_prefetch(bytes + begin[k + kRecordAhead].offset);
            if (const Material* ahead = index.Peek(begin[k + kRecordAhead].id)) {
                __builtin_prefetch(ahead);
                __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 64);
                __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 128);
            }
        }
        if (k + kBlocksAhead < count) {
            if (const Material* ahead = index.Peek(begin[k + kBlocksAhead].id)) {
                __builtin_prefetch(ahead->name.Data());
                __builtin_prefetch(ahead->params.Items());
                __builtin_prefetch(ahead->textures.Items());
            }
        }
        if (k + kValuesAhead < count) {
            if (const Material* ahead = index.Peek(begin[k + kValuesAhead].id)) {
                const MaterialParam* params = ahead->params.Items();
                for (int32_t j = 0; j < ahead->params.Size(); ++j) {
                    __builtin_prefetch(params[j].values.Items());
                }
                const MaterialTexture* textures = ahead->textures.Items();
                for (int32_t j = 0; j < ahead->textures.Size(); ++j) {
                    __builtin_prefetch(textures[j].name.Data());
                }
            }
        }
        const EntryLocation& entry = begin[k];
        ApplyEntry(bytes + entry.offset, size - entry.offset, RecordFor(map, index, entry.id));
    }
}

}  // namespace

PartitionedApply::PartitionedApply(MaterialMap& map, BufferBudget& budget) : map(map), budget(budget) {
    platform::ReadyForUse(failureLock);
}

PartitionedApply::~PartitionedApply() {
    for (auto& part : parts) {
        part->pieces.Cancel();
    }
}

void PartitionedApply::Apply(MaterialMap& records, RecordIndex& index, std::vector<EntryLocation>& bucketEntries,
                             const LibraryPiece& piece, unsigned bucket, unsigned buckets) {
    if (piece.clearsMap) {
        index.Clear();
        records.clear();
        return;
    }
    TakeBucket(piece.entries, bucket, buckets, bucketEntries);
    const EntryLocation* begin = bucketEntries.data();
    ApplyEntries(records, index, piece.bytes.data.get(), piece.bytes.size, begin, begin + bucketEntries.size());
}

void PartitionedApply::Spread(HelperThreads& helpers, unsigned first, unsigned count) {
    if (count < 2 || !parts.empty()) {
        return;
    }
    // Everything that may run out of memory comes before the records move.
    // A failing worker makes readers stop waiting for room that will never
    // come back.
    auto group = std::make_unique<TaskGroup>(&helpers, [this] { budget.Cancel(); });
    std::vector<std::unique_ptr<Part>> made;
    for (unsigned w = 0; w < count; ++w) {
        made.push_back(std::make_unique<Part>());
    }
    this->helpers = &helpers;
    firstHelper = first;
    // In identifier order, so each record goes in at the end of its part.
    // Nothing here allocates: a node moves from one map to another.
    while (!map.empty()) {
        auto node = map.extract(map.begin());
        Part& part = *made[BucketOf(node.key(), count)];
        Material& record = part.records.insert(part.records.end(), std::move(node))->second;
        part.index.Add(&record);
    }
    parts = std::move(made);
    mapIndex.Clear();
    mapBucket = std::vector<EntryLocation>();
    handedOver = appliedHere.load(std::memory_order_relaxed);
    for (auto& part : parts) {
        part->done.store(handedOver, std::memory_order_relaxed);
    }
    workers = std::move(group);
    for (unsigned w = 0; w < count; ++w) {
        Part& part = *parts[w];
        workers->Run(first + w, [this, &part, w] { Work(part, w); });
    }
}

std::shared_ptr<const LibraryPiece> PartitionedApply::Shared(std::unique_ptr<LibraryPiece> piece) {
    BufferBudget* owner = &budget;
    // Should the shared pointer not be made, the deleter runs at once.
    return std::shared_ptr<const LibraryPiece>(piece.release(), [owner](const LibraryPiece* done) {
        owner->Release(std::move(const_cast<LibraryPiece*>(done)->bytes));
        delete done;
    });
}

uint64_t PartitionedApply::Submit(std::vector<std::unique_ptr<LibraryPiece>>& pieces) {
    if (parts.empty()) {
        if (!mapIndexed) {
            IndexRecords(map, mapIndex);
            mapIndexed = true;
        }
        uint64_t first = appliedHere.load(std::memory_order_relaxed);
        for (auto& piece : pieces) {
            Apply(map, mapIndex, mapBucket, *piece, 0, 1);
            budget.Release(std::move(piece->bytes));
            piece.reset();
            appliedHere.fetch_add(1, std::memory_order_release);
        }
        pieces.clear();
        return first;
    }
    uint64_t first = handedOver;
    std::vector<std::shared_ptr<const LibraryPiece>> shared;
    shared.reserve(pieces.size());
    for (auto& piece : pieces) {
        shared.push_back(Shared(std::move(piece)));
    }
    pieces.clear();
    std::vector<std::shared_ptr<const LibraryPiece>> forPart;
    for (auto& part : parts) {
        forPart = shared;
        part->pieces.PutInOrder(forPart);
    }
    handedOver += shared.size();
    return first;
}

uint64_t PartitionedApply::Submit(std::unique_ptr<LibraryPiece> piece) {
    std::vector<std::unique_ptr<LibraryPiece>> one;
    one.push_back(std::move(piece));
    return Submit(one);
}

uint64_t PartitionedApply::Applied() const {
    if (parts.empty()) {
        return appliedHere.load(std::memory_order_acquire);
    }
    uint64_t least = UINT64_MAX;
    for (const auto& part : parts) {
        least = std::min(least, part->done.load(std::memory_order_acquire));
    }
    return least;
}

void PartitionedApply::Work(Part& part, unsigned bucket) {
    const unsigned buckets = static_cast<unsigned>(parts.size());
    std::vector<std::shared_ptr<const LibraryPiece>> ready;
    try {
        while (part.pieces.TakeReady(ready)) {
            for (auto& piece : ready) {
                uint64_t number = part.done.load(std::memory_order_relaxed);
                if (number >= failedAt.load(std::memory_order_acquire)) {
                    return;  // another worker failed before this piece: nothing after it counts
                }
                Apply(part.records, part.index, part.bucket, *piece, bucket, buckets);
                piece.reset();  // the last worker through gives its buffer back
                part.done.store(number + 1, std::memory_order_release);
            }
        }
    } catch (...) {
        // Out of memory applying the next piece or taking it: that piece is
        // where this worker failed.
        uint64_t number = part.done.load(std::memory_order_relaxed);
        std::lock_guard<std::mutex> held(failureLock);
        if (number < failedAt.load(std::memory_order_relaxed)) {
            failedAt.store(number, std::memory_order_release);
        }
        throw;
    }
}

void PartitionedApply::Drain() {
    if (parts.empty()) {
        return;
    }
    for (auto& part : parts) {
        part->pieces.Close();
    }
    workers->Wait();
}

// Each worker takes its records out of its part, in order and with their
// identifiers, into an array; one thread then merges the arrays by
// identifier into the map. Taking the nodes out is the costly part of the
// join (a tree walk and a rebalancing per node), and it runs on all workers
// at once; the merge reads identifiers from the arrays and touches each node
// once, announced a few steps ahead.
void PartitionedApply::Join(size_t rangeSize, std::vector<MaterialMap::iterator>& rangeStarts) {
    rangeStarts.clear();
    if (parts.empty()) {
        return;
    }
    budget.DropKept();  // the pieces are applied: their memory serves the join
    using Taken = std::pair<uint64_t, MaterialMap::node_type>;
    std::vector<std::vector<Taken>> taken(parts.size());
    for (size_t w = 0; w < parts.size(); ++w) {
        taken[w].reserve(parts[w]->records.size());
    }
    {
        TaskGroup extracting(helpers);
        for (unsigned w = 0; w < parts.size(); ++w) {
            extracting.Run(firstHelper + w, [this, &taken, w] {
                MaterialMap& records = parts[w]->records;
                parts[w]->index.Clear();
                for (auto record = records.begin(); record != records.end();) {
                    auto next = std::next(record);
                    uint64_t id = record->first;
                    taken[w].emplace_back(id, records.extract(record));
                    record = next;
                }
            });
        }
        extracting.Wait();
    }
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
        if (joined++ % rangeSize == 0) {
            rangeStarts.push_back(placed);
        }
    }
}
