#include "partitioned_apply.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "library/library_reader.h"
#include "platform/platform.h"
#include "spin_wait.h"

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
    : map(map), onFailure(std::move(onFailure)), hereArena(arena) {
    platform::ReadyForUse(lock);
    platform::ReadyForUse(changed);
}

PartitionedApply::~PartitionedApply() {
    if (workers != nullptr) {
        {
            std::lock_guard<std::mutex> guard(lock);
            cancelled = true;
            readyOrEnded.store(true, std::memory_order_release);
        }
        changed.notify_all();
        workers.reset();  // waits for them
    }
    // Pieces a failing run left: their buffers go back all the same, one by
    // one, as gathering them would take memory the run may not have.
    for (auto& piece : held) {
        GiveBack(piece);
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

void PartitionedApply::ApplyToBucket(Bucket& bucket, const LibraryPiece& piece) {
    if (piece.clearsMap) {
        bucket.index.Clear();
        bucket.records.clear();
        return;
    }
    const EntryLocation* begin = piece.entries.data() + piece.bucketStarts[bucket.number];
    const EntryLocation* end = piece.entries.data() + piece.bucketStarts[bucket.number + 1];
    if (piece.libraryEntries > 0) {
        // Room in the index, once, for the records the library may add.
        size_t more = static_cast<size_t>(piece.libraryEntries) / buckets.size() + 16;
        more += more / 8;
        bucket.index.Reserve(more);
    }
    // A record that is not there yet is made as a node of its own: made in
    // the bucket's maker map and taken out of it at once, which costs no tree
    // work. The nodes are put in order once, at the join.
    auto recordFor = [&bucket](uint64_t id) -> Material& {
        if (Material* found = bucket.index.Find(id)) {
            found->Reset();
            return *found;
        }
        // Room in the index first: once the record is kept, nothing may fail
        // before the index knows it. Should keeping it fail, the node goes.
        bucket.index.Reserve(1);
        bucket.maker.try_emplace(bucket.maker.end(), id);
        bucket.records.emplace_back(id, bucket.maker.extract(bucket.maker.begin()));
        Material& record = bucket.records.back().second.mapped();
        record.id = id;
        bucket.index.Add(&record);
        return record;
    };
    ApplyEntriesWith(bucket.index, piece.bytes.data.get(), piece.bytes.size, begin, end, recordFor);
}

void PartitionedApply::Spread(HelperThreads& helpers, unsigned first, unsigned workers, unsigned bucketCount,
                              const std::vector<RecordArena*>& arenas) {
    if (workers < 2 || !buckets.empty()) {
        return;
    }
    if (bucketCount < workers) {
        bucketCount = workers;
    }
    // What may run out of memory comes before anything is handed over. A
    // failing worker makes readers stop waiting for room that will never
    // come back.
    auto group = std::make_unique<TaskGroup>(&helpers, onFailure);
    std::vector<std::unique_ptr<Bucket>> made;
    for (unsigned b = 0; b < bucketCount; ++b) {
        made.push_back(std::make_unique<Bucket>());
        made.back()->number = b;
        made.back()->arena = b < arenas.size() ? arenas[b] : nullptr;
    }
    // The records read so far go to their buckets as they are, node by node.
    while (!map.empty()) {
        auto node = map.extract(map.begin());
        Bucket& bucket = *made[BucketOf(node.key(), bucketCount)];
        uint64_t id = node.key();
        bucket.records.emplace_back(id, std::move(node));
        bucket.index.Add(&bucket.records.back().second.mapped());
    }
    this->helpers = &helpers;
    firstHelper = first;
    workerCount = workers;
    buckets = std::move(made);
    mapIndex.Clear();
    handedOver = firstHeld = appliedHere.load(std::memory_order_relaxed);
    applied.store(handedOver, std::memory_order_relaxed);
    for (auto& bucket : buckets) {
        bucket->done = handedOver;
    }
    this->workers = std::move(group);
    for (unsigned w = 0; w < workers; ++w) {
        this->workers->Run(first + w, [this] { Work(); });
    }
}

void PartitionedApply::Prepare(LibraryPiece& piece) const {
    SortIntoBuckets(piece, buckets.empty() ? 1 : static_cast<unsigned>(buckets.size()));
}

void PartitionedApply::GiveBack(std::unique_ptr<LibraryPiece>& piece) noexcept {
    if (piece != nullptr && piece->budget != nullptr) {
        piece->budget->Release(std::move(piece->bytes));
    }
}

void PartitionedApply::Release(std::vector<std::unique_ptr<LibraryPiece>>& pieces) {
    for (auto& piece : pieces) {
        GiveBack(piece);
    }
    pieces.clear();
}

uint64_t PartitionedApply::Submit(std::vector<std::unique_ptr<LibraryPiece>>& pieces) {
    if (buckets.empty()) {
        if (!mapIndexed) {
            IndexRecords(map, mapIndex);
            mapIndexed = true;
        }
        uint64_t first = appliedHere.load(std::memory_order_relaxed);
        for (auto& piece : pieces) {
            Prepare(*piece);
            ApplyHere(*piece);
            GiveBack(piece);
            piece.reset();
            appliedHere.fetch_add(1, std::memory_order_release);
        }
        pieces.clear();
        return first;
    }
    for (auto& piece : pieces) {
        Prepare(*piece);
    }
    uint64_t first;
    bool wake;
    {
        std::lock_guard<std::mutex> guard(lock);
        first = handedOver;
        for (auto& piece : pieces) {
            held.push_back(std::move(piece));
        }
        handedOver += pieces.size();
        ScheduleBuckets();
        wake = sleeping > 0 && !ready.empty();
    }
    pieces.clear();
    if (wake) {
        changed.notify_all();
    }
    return first;
}

uint64_t PartitionedApply::Submit(std::unique_ptr<LibraryPiece> piece) {
    std::vector<std::unique_ptr<LibraryPiece>> one;
    one.push_back(std::move(piece));
    return Submit(one);
}

void PartitionedApply::ScheduleBuckets() {
    uint64_t limit = std::min(handedOver, failedAt);
    for (auto& bucket : buckets) {
        if (!bucket->scheduled && !bucket->failed && bucket->done < limit) {
            bucket->scheduled = true;
            ready.push_back(bucket.get());
        }
    }
    if (!ready.empty()) {
        readyOrEnded.store(true, std::memory_order_release);
    }
}

void PartitionedApply::TakeThrough(std::vector<std::unique_ptr<LibraryPiece>>& through) {
    uint64_t least = UINT64_MAX;
    for (const auto& bucket : buckets) {
        least = std::min(least, bucket->done);
    }
    while (firstHeld < least) {
        through.push_back(std::move(held.front()));
        held.pop_front();
        ++firstHeld;
    }
    applied.store(least, std::memory_order_release);
}

uint64_t PartitionedApply::Applied() const {
    if (buckets.empty()) {
        return appliedHere.load(std::memory_order_acquire);
    }
    return applied.load(std::memory_order_acquire);
}

PartitionedApply::Bucket* PartitionedApply::TakeReady() {
    auto readyNow = [this] { return readyOrEnded.load(std::memory_order_acquire); };
    // Nothing to apply yet: help with what the pieces wait for, if there is
    // such work, before looking again.
    while (!readyNow() && whenIdle && whenIdle()) {
    }
    spin_wait::Briefly(readyNow);
    std::unique_lock<std::mutex> guard(lock);
    while (ready.empty() && !cancelled && !closed) {
        ++sleeping;
        changed.wait(guard);
        --sleeping;
    }
    if (cancelled || ready.empty()) {
        return nullptr;
    }
    Bucket* bucket = ready.front();
    ready.pop_front();
    readyOrEnded.store(!ready.empty() || closed || cancelled, std::memory_order_release);
    return bucket;
}

void PartitionedApply::Serve(Bucket& bucket) {
    RecordArena::Use storage(bucket.arena);
    std::vector<const LibraryPiece*> batch;
    std::vector<std::unique_ptr<LibraryPiece>> through;
    uint64_t at = 0;  // the piece being applied
    try {
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock);
                at = bucket.done;
                uint64_t to = std::min(handedOver, failedAt);
                if (cancelled || at >= to) {
                    bucket.scheduled = false;
                    return;
                }
                batch.clear();
                for (uint64_t k = at; k < to; ++k) {
                    batch.push_back(held[static_cast<size_t>(k - firstHeld)].get());
                }
            }
            for (const LibraryPiece* piece : batch) {
                ApplyToBucket(bucket, *piece);
                ++at;
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                bucket.done = at;
                TakeThrough(through);
            }
            Release(through);
        }
    } catch (...) {
        // Out of memory applying a piece, or taking the next ones: that
        // piece is where the bucket failed, and nothing after it counts.
        std::lock_guard<std::mutex> guard(lock);
        bucket.done = at;
        bucket.failed = true;
        failedAt = std::min(failedAt, at);
        throw;
    }
}

void PartitionedApply::Work() {
    while (Bucket* bucket = TakeReady()) {
        Serve(*bucket);
    }
}

void PartitionedApply::Drain() {
    if (buckets.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        closed = true;
        readyOrEnded.store(true, std::memory_order_release);
    }
    changed.notify_all();
    workers->Wait();
}

// The buckets' records go to the map in identifier order: the identifiers
// are cut into as many ranges as there are workers, at points taken from a
// sample; each worker takes the records of its range out of every bucket and
// sorts them, all at once; then one thread puts them in the map, range after
// range. A node goes in at the end of the map, which is no search and little
// rebalancing; it is announced a few steps ahead, since another thread
// touched it last.
void PartitionedApply::Join(size_t rangeSize, std::vector<MaterialMap::iterator>& rangeStarts) {
    rangeStarts.clear();
    if (buckets.empty()) {
        return;
    }
    size_t total = 0;
    for (auto& bucket : buckets) {
        bucket->index.Clear();
        total += bucket->records.size();
    }
    // Cut points from the identifiers of the fullest bucket: a bucket's
    // identifiers are a fair sample of all of them.
    const Bucket* sampled = buckets.front().get();
    for (const auto& bucket : buckets) {
        if (bucket->records.size() > sampled->records.size()) {
            sampled = bucket.get();
        }
    }
    std::vector<uint64_t> sample;
    size_t step = sampled->records.size() / 1024 + 1;
    for (size_t k = 0; k < sampled->records.size(); k += step) {
        sample.push_back(sampled->records[k].first);
    }
    std::sort(sample.begin(), sample.end());
    const size_t rangeCount = std::max<size_t>(1, std::min<size_t>(workerCount, sample.size()));
    std::vector<uint64_t> cuts;  // range r holds [cuts[r - 1], cuts[r]); the first from 0, the last to the end
    for (size_t r = 1; r < rangeCount; ++r) {
        cuts.push_back(sample[r * sample.size() / rangeCount]);
    }
    std::vector<std::vector<Record>> ranges(rangeCount);
    for (auto& range : ranges) {
        range.reserve(total / rangeCount + total / (4 * rangeCount) + 16);
    }
    {
        TaskGroup gathering(helpers);
        for (size_t r = 0; r < rangeCount; ++r) {
            gathering.Run(firstHelper + static_cast<unsigned>(r % workerCount), [this, &ranges, &cuts, r] {
                const uint64_t low = r == 0 ? 0 : cuts[r - 1];
                const bool last = r + 1 == ranges.size();
                const uint64_t high = last ? 0 : cuts[r];
                std::vector<Record>& range = ranges[r];
                for (auto& bucket : buckets) {
                    for (Record& record : bucket->records) {
                        if (record.first >= low && (last || record.first < high)) {
                            range.emplace_back(record.first, std::move(record.second));
                        }
                    }
                }
                std::sort(range.begin(), range.end(),
                          [](const Record& a, const Record& b) { return a.first < b.first; });
            });
        }
        gathering.Wait();
    }
    for (auto& bucket : buckets) {
        bucket->records = Records();
    }
    constexpr size_t kAhead = 8;
    size_t joined = 0;
    for (std::vector<Record>& range : ranges) {
        for (size_t at = 0; at < range.size(); ++at) {
            if (at + kAhead < range.size()) {
                // The node's links, which the insertion rewrites, lie just
                // before its key; a prefetch of an address off the node
                // costs nothing.
                const char* key = reinterpret_cast<const char*>(&range[at + kAhead].second.key());
                __builtin_prefetch(key - 32, 1);
                __builtin_prefetch(key, 1);
            }
            auto placed = map.insert(map.end(), std::move(range[at].second));
            if (joined++ % rangeSize == 0) {
                rangeStarts.push_back(placed);
            }
        }
        range = std::vector<Record>();
    }
}
