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
// order given, each to `recordFor(id)`; `index` knows the records there are
// (recordFor adds the ones it makes).
template <typename RecordFor>
void ApplyEntriesWith(const RecordIndex& index, const unsigned char* bytes, size_t size, const EntryLocation* begin,
                      const EntryLocation* end, RecordFor&& recordFor) {
    // Filling a record touches its node and the eight blocks of its texts
    // and lists, each likely a cache miss; one after the other they would
    // dominate. A record made in an arena has its blocks right after its
    // node, so the record of an entry a few places ahead is fetched whole,
    // by address, with no load that has to wait for another (its index slot
    // a few places before that). A record whose blocks lie elsewhere costs
    // a few useless fetches.
    constexpr ptrdiff_t kSlotAhead = 24, kRecordAhead = 10;
    constexpr ptrdiff_t kRecordBefore = 64, kRecordBytes = 512;
    const ptrdiff_t count = end - begin;
    for (ptrdiff_t k = 0; k < count; ++k) {
        if (k + kSlotAhead < count) {
            index.PrefetchSlot(begin[k + kSlotAhead].id);
        }
        if (k + kRecordAhead < count) {
            const unsigned char* entryBytes = bytes + begin[k + kRecordAhead].offset;
            for (ptrdiff_t at = 0; at < 320; at += 64) {
                __builtin_prefetch(entryBytes + at);
            }
            if (const Material* ahead = index.Peek(begin[k + kRecordAhead].id)) {
                const char* record = reinterpret_cast<const char*>(ahead) - kRecordBefore;
                for (ptrdiff_t at = 0; at < kRecordBytes; at += 64) {
                    __builtin_prefetch(record + at, 1);
                }
            }
        }
        const EntryLocation& entry = begin[k];
        ApplyEntry(bytes + entry.offset, size - entry.offset, recordFor(entry.id));
    }
}

void ApplyEntries(MaterialMap& map, RecordIndex& index, const unsigned char* bytes, size_t size,
                  const EntryLocation* begin, const EntryLocation* end) {
    ApplyEntriesWith(index, bytes, size, begin, end, [&map, &index](uint64_t id) -> Material& {
        return RecordFor(map, index, id);
    });
}

}  // namespace

PartitionedApply::PartitionedApply(MaterialMap& map, std::function<void()> onFailure, RecordArena* arena)
    : map(map), onFailure(std::move(onFailure)), hereArena(arena) {}

PartitionedApply::~PartitionedApply() {
    for (auto& part : parts) {
        part->pieces.Cancel();
    }
}

void PartitionedApply::ApplyHere(const LibraryPiece& piece) {
    RecordArena::Use storage(hereArena);
    if (piece.clearsMap) {
        mapIndex.Clear();
        map.clear();
        return;
    }
    if (piece.libraryEntries > 0) {
        mapIndex.Reserve(static_cast<size_t>(piece.libraryEntries));
    }
    const EntryLocation* begin = piece.entries.data();
    ApplyEntries(map, mapIndex, piece.bytes.data.get(), piece.bytes.size, begin, begin + piece.entries.size());
}

void PartitionedApply::ApplyToPart(Part& part, const LibraryPiece& piece, unsigned bucket) {
    if (piece.clearsMap) {
        part.index.Clear();
        part.records.clear();
        return;
    }
    const EntryLocation* begin = piece.entries.data() + piece.bucketStarts[bucket];
    const EntryLocation* end = piece.entries.data() + piece.bucketStarts[bucket + 1];
    if (piece.libraryEntries > 0) {
        // Room, once, for the records the library may add.
        size_t more = static_cast<size_t>(piece.libraryEntries) / parts.size() + 16;
        more += more / 8;
        part.index.Reserve(more);
        if (part.records.capacity() - part.records.size() < more) {
            part.records.reserve(std::max(part.records.capacity() * 2, part.records.size() + more));
        }
    }
    // A record that is not there yet is made as a node of its own: made in
    // the part's maker map and taken out of it at once, which costs no tree
    // work. The nodes are put in order once, at the join.
    auto recordFor = [&part](uint64_t id) -> Material& {
        if (Material* found = part.index.Find(id)) {
            found->Reset();
            return *found;
        }
        // Room first: once the node is made, nothing may fail before the
        // index knows it.
        if (part.records.size() == part.records.capacity()) {
            part.records.reserve(part.records.capacity() < 64 ? 64 : part.records.capacity() * 2);
        }
        part.index.Reserve(1);
        part.maker.try_emplace(part.maker.end(), id);
        part.records.emplace_back(id, part.maker.extract(part.maker.begin()));
        Material& record = part.records.back().second.mapped();
        record.id = id;
        part.index.Add(&record);
        return record;
    };
    ApplyEntriesWith(part.index, piece.bytes.data.get(), piece.bytes.size, begin, end, recordFor);
}

void PartitionedApply::Spread(HelperThreads& helpers, unsigned first, unsigned count,
                              const std::vector<RecordArena*>& arenas) {
    if (count < 2 || !parts.empty()) {
        return;
    }
    this->helpers = &helpers;
    firstHelper = first;
    std::vector<std::unique_ptr<Part>> made;
    for (unsigned w = 0; w < count; ++w) {
        made.push_back(std::make_unique<Part>());
        made.back()->arena = w < arenas.size() ? arenas[w] : nullptr;
    }
    // The records read so far go to their parts as they are, node by node.
    for (auto& part : made) {
        part->records.reserve(map.size() / count + 16);
    }
    while (!map.empty()) {
        auto node = map.extract(map.begin());
        Part& part = *made[BucketOf(node.key(), count)];
        uint64_t id = node.key();
        part.records.emplace_back(id, std::move(node));
        part.index.Add(&part.records.back().second.mapped());
    }
    parts = std::move(made);
    mapIndex.Clear();
    handedOver = appliedHere.load(std::memory_order_relaxed);
    for (auto& part : parts) {
        part->done.store(handedOver, std::memory_order_relaxed);
    }
    // A failing worker makes readers stop waiting for room that will never
    // come back.
    workers = std::make_unique<TaskGroup>(&helpers, onFailure);
    for (unsigned w = 0; w < count; ++w) {
        Part& part = *parts[w];
        workers->Run(first + w, [this, &part, w] { Work(part, w); });
    }
}

std::shared_ptr<const LibraryPiece> PartitionedApply::Shared(std::unique_ptr<LibraryPiece> piece) {
    // Should the shared pointer not be made, the deleter runs at once.
    return std::shared_ptr<const LibraryPiece>(piece.release(), [](const LibraryPiece* done) {
        LibraryPiece* piece = const_cast<LibraryPiece*>(done);
        if (piece->budget != nullptr) {
            piece->budget->Release(std::move(piece->bytes));
        }
        delete piece;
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
            Prepare(*piece);
            ApplyHere(*piece);
            if (piece->budget != nullptr) {
                piece->budget->Release(std::move(piece->bytes));
            }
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
        Prepare(*piece);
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

void PartitionedApply::Prepare(LibraryPiece& piece) const {
    SortIntoBuckets(piece, parts.empty() ? 1 : static_cast<unsigned>(parts.size()));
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
    RecordArena::Use storage(part.arena);
    std::vector<std::shared_ptr<const LibraryPiece>> ready;
    while (part.pieces.TakeReady(ready)) {
        for (auto& piece : ready) {
            uint64_t number = part.done.load(std::memory_order_relaxed);
            if (number >= failedAt.load(std::memory_order_acquire)) {
                return;  // another worker failed before this piece: nothing after it counts
            }
            try {
                ApplyToPart(part, *piece, bucket);
            } catch (...) {
                std::lock_guard<std::mutex> held(failureLock);
                if (number < failedAt.load(std::memory_order_relaxed)) {
                    failedAt.store(number, std::memory_order_release);
                }
                throw;
            }
            piece.reset();  // the last worker through gives its buffer back
            part.done.store(number + 1, std::memory_order_release);
        }
    }
    part.index.Clear();
    std::sort(part.records.begin(), part.records.end(),
              [](const Record& a, const Record& b) { return a.first < b.first; });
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

// Each worker has put its records in identifier order (the last thing it
// does); one thread merges them by identifier into the map. A node goes in
// at the end of the map, which is no search and little rebalancing; it is
// announced a few steps ahead, since it was last touched by another thread.
void PartitionedApply::Join(size_t rangeSize, std::vector<MaterialMap::iterator>& rangeStarts) {
    rangeStarts.clear();
    if (parts.empty()) {
        return;
    }
    constexpr size_t kAhead = 48;
    const size_t count = parts.size();
    std::vector<size_t> heads(count, 0);
    size_t joined = 0;
    for (;;) {
        size_t lowest = count;
        uint64_t lowestId = 0;
        for (size_t k = 0; k < count; ++k) {
            const std::vector<Record>& from = parts[k]->records;
            if (heads[k] < from.size() && (lowest == count || from[heads[k]].first < lowestId)) {
                lowest = k;
                lowestId = from[heads[k]].first;
            }
        }
        if (lowest == count) {
            break;
        }
        std::vector<Record>& from = parts[lowest]->records;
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
    for (auto& part : parts) {
        part->records = std::vector<Record>();
    }
}
