#include "merged_library.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr uint32_t kNoWinner = UINT32_MAX;
// A bucket of the sort this small is sorted by insertion.
constexpr uint32_t kInsertedUpTo = 16;

size_t SizeOf(const CheckedLibrary& library, size_t k) {
    const std::vector<EntryLocation>& entries = library.entries;
    return (k + 1 < entries.size() ? entries[k + 1].offset : library.entriesEnd) - entries[k].offset;
}

}  // namespace

void MergedLibrary::RoomFor(size_t more) {
    if (winners.capacity() - winners.size() < more) {
        winners.reserve(std::max(winners.size() + more, 2 * winners.capacity()));
    }
}

unsigned char* MergedLibrary::CopyRoom(size_t size) {
    if (size > roomLeft) {
        // Blocks of many libraries' winners: few allocations, each touched
        // only as far as it is filled.
        const size_t blockSize = std::max(size, policy.winnerBlockBytes);
        held.reserve(held.size() + 1);  // so that the block is held the moment it is had
        held.emplace_back(new unsigned char[blockSize]);  // left unset: the copies fill it
        room = held.back().get();
        roomLeft = blockSize;
    }
    unsigned char* at = room;
    room += size;
    roomLeft -= size;
    return at;
}

void MergedLibrary::Keep(CheckedLibrary& piece, size_t winningBytes, BufferBudget& budget) {
    RoomFor(wins.size());
    // When nearly all of it wins (the last libraries of a folder, a pack
    // that overrides most of default.mtl), the buffer itself holds the
    // winners; otherwise they are copied out and the buffer goes back.
    const bool keep = winningBytes >= piece.bytes.capacity / 100 * policy.keptWhenWinning;
    if (keep) {
        held.reserve(held.size() + 1);
        budget.Detach(piece.bytes);
        held.push_back(std::move(piece.bytes.data));
    }
    unsigned char* bytes = keep ? held.back().get() : piece.bytes.data.get();
    for (size_t w = 0; w < wins.size(); ++w) {
        const size_t k = wins[w];
        const EntryLocation& entry = piece.entries[k];
        unsigned char* from = bytes + entry.offset;
        const size_t size = SizeOf(piece, k);
        unsigned char* at = keep ? from : CopyRoom(size);
        size_t written = size;
        if (entry.cutAtNul) {
            // Encoded from its record, which holds copies of its fields: it
            // may be written over the entry itself.
            BoundedSink sink(at, size);
            EncodeEntry(sink, from, size, true);
            written = sink.Used();
            if (!keep) {
                room -= size - written;  // the rest is room again
                roomLeft += size - written;
            }
        } else if (!keep) {
            std::memcpy(at, from, size);
        }
        const Winner winner{entry.id, at, written};
        uint32_t place = places[w];
        if (place == kNoWinner) {
            place = static_cast<uint32_t>(winners.size());
            winners.push_back(winner);
        } else {
            winners[place] = winner;
        }
        winnerOfEntry[piece.firstEntry + k] = place;
    }
    if (!keep) {
        budget.Release(std::move(piece.bytes));
    }
}

void MergedLibrary::Add(CheckedLibrary& piece, uint32_t number, BufferBudget& budget) {
    if (number != library) {
        library = number;
        before = {winners.size(), held.size(), room, roomLeft};
        winnerOfEntry.clear();
    }
    const std::vector<EntryLocation>& entries = piece.entries;
    winnerOfEntry.resize(piece.firstEntry + entries.size(), kNoWinner);
    // Of each entry: kLoses, when a later library has its identifier or an
    // entry after it in the piece replaces it; otherwise which winner it is
    // to be, when it replaces an earlier entry of the library (kNoWinner: a
    // new one).
    constexpr uint32_t kLoses = kNoWinner - 1;
    places.assign(entries.size(), kLoses);
    size_t winningBytes = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        // The slot an offer looks at is likely a cache miss; looked up a
        // few entries ahead, it is not.
        if (k + policy.lookAhead < entries.size()) {
            rule.Prefetch(entries[k + policy.lookAhead].id);
        }
        const uint64_t position = LastReadWins::Position(number, piece.firstEntry + static_cast<uint32_t>(k));
        const uint64_t replaced = rule.Offer(entries[k].id, position);
        if (replaced == position) {
            continue;  // a later library has it
        }
        uint32_t place = kNoWinner;
        if (replaced != LastReadWins::kNew) {
            assert(replaced >> 32 == number && "only an entry of its own library comes before it");
            const uint32_t earlier = static_cast<uint32_t>(replaced);
            if (earlier >= piece.firstEntry) {
                const size_t j = earlier - piece.firstEntry;
                winningBytes -= SizeOf(piece, j);
                place = std::exchange(places[j], kLoses);
            } else {
                place = std::exchange(winnerOfEntry[earlier], kNoWinner);
            }
        }
        places[k] = place;
        winningBytes += SizeOf(piece, k);
    }
    // The winners in file order, each with its place.
    wins.clear();
    size_t kept = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        if (places[k] != kLoses) {
            wins.push_back(k);
            places[kept++] = places[k];
        }
    }
    places.resize(kept);
    if (wins.empty()) {
        budget.Release(std::move(piece.bytes));
        return;
    }
    Keep(piece, winningBytes, budget);
}

void MergedLibrary::DropLibrary() {
    // The library's identifiers are each one winner of it: without them,
    // an entry of a library read before it counts again.
    for (size_t w = before.winners; w < winners.size(); ++w) {
        rule.Withdraw(winners[w].id);
    }
    winners.resize(before.winners);
    held.resize(before.held);
    room = before.room;
    roomLeft = before.roomLeft;
    library = UINT32_MAX;
}

void MergedLibrary::Sort() {
    auto byId = [](const Winner& a, const Winner& b) { return a.id < b.id; };
    // A comparison sort of this many winners mostly waits for branches it
    // mispredicts. Spreading them first over about one bucket for every two,
    // by where their identifier lies between the least and the greatest,
    // leaves buckets of a few each, sorted in a moment; identifiers that
    // crowd into few buckets are sorted there as they would have been.
    const size_t n = winners.size();
    size_t buckets = 2;  // at least: a shift by 63 then leaves every identifier a bucket
    while (buckets < n / 2) {
        buckets *= 2;
    }
    std::vector<uint32_t> next, end;
    try {
        if (n < policy.spreadSortFrom) {
            throw std::bad_alloc();  // not worth it
        }
        next.resize(buckets);
        end.resize(buckets);
    } catch (const std::bad_alloc&) {
        std::sort(winners.begin(), winners.end(), byId);  // needs no memory
        return;
    }
    uint64_t least = UINT64_MAX;
    uint64_t greatest = 0;
    for (const Winner& winner : winners) {
        least = std::min(least, winner.id);
        greatest = std::max(greatest, winner.id);
    }
    unsigned shift = 0;
    while (((greatest - least) >> shift) >= buckets) {
        ++shift;
    }
    auto bucketOf = [least, shift](uint64_t id) { return static_cast<size_t>((id - least) >> shift); };
    for (const Winner& winner : winners) {
        ++end[bucketOf(winner.id)];
    }
    uint32_t start = 0;
    for (size_t b = 0; b < buckets; ++b) {
        next[b] = start;
        start += end[b];
        end[b] = start;
    }
    // Each winner is moved once, straight into the bucket it belongs to.
    for (size_t b = 0; b < buckets; ++b) {
        while (next[b] < end[b]) {
            Winner moving = winners[next[b]];
            for (size_t to = bucketOf(moving.id); to != b; to = bucketOf(moving.id)) {
                std::swap(moving, winners[next[to]++]);
            }
            winners[next[b]++] = moving;
        }
    }
    uint32_t from = 0;
    for (size_t b = 0; b < buckets; ++b) {
        if (end[b] - from > kInsertedUpTo) {
            std::sort(winners.begin() + from, winners.begin() + end[b], byId);
        } else {
            for (uint32_t k = from + 1; k < end[b]; ++k) {
                Winner moving = winners[k];
                uint32_t at = k;
                for (; at > from && winners[at - 1].id > moving.id; --at) {
                    winners[at] = winners[at - 1];
                }
                winners[at] = moving;
            }
        }
        from = end[b];
    }
}

bool MergedLibrary::Holds(uint64_t id) const {
    auto at = std::lower_bound(winners.begin(), winners.end(), id,
                               [](const Winner& winner, uint64_t wanted) { return winner.id < wanted; });
    return at != winners.end() && at->id == id;
}
