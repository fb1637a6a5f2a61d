#include "merged_library.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "platform/pages.h"
#include "platform/platform_policy.h"

namespace {

// Blocks of copies grow with what is held, from the smallest, so that a small
// merge asks for little and a large one has few blocks, up to the largest,
// so that the last one's room left unused is small. The smallest is what
// the C library maps on its own (PrepareForThreads), so that any thread may
// give a block back without a heap of its own.
constexpr size_t kSmallestBlock = platform::policy::kMappedBlockBytes;
constexpr size_t kLargestBlock = size_t{16} << 20;
// Pages are made ready as far ahead as there are ready pages already, from
// this much on, up to the policy's readyAheadBytes: a small merge readies
// little.
constexpr size_t kLeastReadied = size_t{64} << 10;

// From this many entries offered on, the merge rule's table is made ready:
// offers of random identifiers touch most of its pages soon.
constexpr size_t kTableReadiedFrom = 64;

// The list of winners is made ready for this many at least.
constexpr size_t kLeastWinnersReadied = 1024;

// Fewer winners than this are sorted by comparison: a pass over every digit
// would cost more.
constexpr size_t kSortedByDigitsFrom = 256;

}  // namespace

unsigned char* MergedLibrary::Copies::Room(size_t size) {
    if (size > static_cast<size_t>(end - next)) {
        const size_t blockSize = std::max(size, std::clamp(heldBytes, kSmallestBlock, kLargestBlock));
        blocks.reserve(blocks.size() + 1);  // so that the block is held the moment it is had
        blocks.push_back({std::unique_ptr<unsigned char[]>(new unsigned char[blockSize]), blockSize});
        heldBytes += blockSize;
        next = ready = blocks.back().bytes.get();
        end = next + blockSize;
    }
    if (size > static_cast<size_t>(ready - next)) {
        const size_t ahead = std::min(policy.readyAheadBytes, std::max(kLeastReadied, readiedBytes));
        const size_t readied = std::min(static_cast<size_t>(end - ready), std::max(ahead, size - (ready - next)));
        platform::ReadyPagesForWriting(ready, readied);
        ready += readied;
        readiedBytes += readied;
    }
    unsigned char* at = next;
    next += size;
    return at;
}

void MergedLibrary::Copies::Unused(size_t size) {
    assert(size <= static_cast<size_t>(next - blocks.back().bytes.get()));
    next -= size;
}

void MergedLibrary::Copies::Rewind(const Mark& mark) {
    while (blocks.size() > mark.blocks) {
        heldBytes -= blocks.back().size;
        blocks.pop_back();
    }
    next = mark.next;
    // The pages of the block copies went on into may be ready further, but
    // making them ready again costs little.
    ready = next;
    end = blocks.empty() ? nullptr : blocks.back().bytes.get() + blocks.back().size;
}

void MergedLibrary::Copies::Release() noexcept {
    for (Block& block : blocks) {
        block.bytes.reset();
    }
    next = ready = end = nullptr;
}

void MergedLibrary::Release() noexcept {
    copies.Release();
    if (rule.TableBytes() >= platform::policy::kMappedBlockBytes) {
        rule = LastReadWins();
    }
    if (winners.capacity() * sizeof(Winner) >= platform::policy::kMappedBlockBytes) {
        std::vector<Winner>().swap(winners);
    }
}

MergedLibrary::MergedLibrary(const RunPolicy& policy) : policy(policy) {
    // More get room as they come.
    rule.Reserve(policy.materialsRoom);
    winners.reserve(policy.materialsRoom);
}

void MergedLibrary::Begin(uint32_t number) {
    library = number;
    firstOfLibrary = winners.size();
    before = copies.Where();
}

void MergedLibrary::Add(const CheckedPiece& piece) {
    const std::vector<EntryLocation>& entries = piece.entries;
    const size_t wanted = winners.size() + entries.size();
    if (winners.capacity() < wanted) {
        winners.reserve(std::max(wanted, 2 * winners.capacity()));
    }
    // The list's room is made ready as it fills, twice as far each time,
    // instead of one fault per page; what a move of it put there is there.
    if (winners.data() != winnersReadyIn) {
        winnersReadyIn = winners.data();
        winnersReady = winners.size();
    }
    if (wanted > winnersReady) {
        const size_t upTo = std::min(winners.capacity(), std::max({wanted, 2 * winnersReady, kLeastWinnersReadied}));
        platform::ReadyPagesForWriting(winners.data() + winnersReady, (upTo - winnersReady) * sizeof(Winner));
        winnersReady = upTo;
    }
    // Many offers touch every page of the merge rule's table: they are made
    // ready in one go once so many come.
    offered += entries.size();
    if (!tableReady && offered >= kTableReadiedFrom) {
        platform::ReadyPagesForWriting(rule.Table(), rule.TableBytes());
        tableReady = true;
    }
    // The slot an offer looks at is likely a cache miss; looked up a few
    // entries ahead, it is not. The first few, and all of a small piece,
    // are fetched before any is offered.
    for (size_t k = 0; k < entries.size() && k < policy.lookAhead; ++k) {
        rule.Prefetch(entries[k].id);
    }
    for (size_t k = 0; k < entries.size(); ++k) {
        if (k + policy.lookAhead < entries.size()) {
            rule.Prefetch(entries[k + policy.lookAhead].id);
        }
        const EntryLocation& entry = entries[k];
        // An entry's position is the place it takes among its library's
        // winners if it wins: later entries of a library get greater ones,
        // and one that an earlier entry of it replaces leads to that winner.
        const uint64_t position =
            LastReadWins::Position(library, static_cast<uint32_t>(winners.size() - firstOfLibrary));
        const uint64_t replaced = rule.Offer(entry.id, position);
        if (replaced == position) {
            continue;  // a later library has it
        }
        if (replaced != LastReadWins::kNew) {
            assert(replaced >> 32 == library && "only an entry of its own library comes before it");
            winners[firstOfLibrary + static_cast<uint32_t>(replaced)].bytes = nullptr;
        }
        const size_t size = (k + 1 < entries.size() ? entries[k + 1].offset : piece.end) - entry.offset;
        const unsigned char* from = piece.bytes + entry.offset;
        unsigned char* at = copies.Room(size);
        size_t written = size;
        if (entry.cutAtNul) {
            // Written as its record is, shorter than it is read.
            BoundedSink sink(at, size);
            EncodeEntry(sink, from, size, true);
            assert(!sink.Overflowed() && sink.Used() < size);
            written = sink.Used();
            copies.Unused(size - written);
        } else {
            std::memcpy(at, from, size);
        }
        winners.push_back({entry.id, at, written});
    }
}

void MergedLibrary::Drop() {
    // The library's identifiers are each one winner of it: without them, an
    // entry of a library read before it counts again.
    for (size_t w = firstOfLibrary; w < winners.size(); ++w) {
        if (winners[w].bytes != nullptr) {
            rule.Withdraw(winners[w].id);
        }
    }
    winners.resize(firstOfLibrary);
    copies.Rewind(before);
}

void MergedLibrary::Sort(void* room, size_t roomBytes) {
    winners.erase(std::remove_if(winners.begin(), winners.end(), [](const Winner& w) { return w.bytes == nullptr; }),
                  winners.end());
    assert(winners.size() == rule.Identifiers() && "one winner for each identifier");
    encodedBytes = library_format::kHeaderSize;
    for (const Winner& winner : winners) {
        encodedBytes += winner.size;
    }
    // By the identifiers' digits of 11 bits, from the lowest: each pass
    // keeps the order the ones before made among equal digits. A digit that
    // every identifier has the same needs no pass.
    constexpr unsigned kBits = 11;
    constexpr unsigned kDigits = (64 + kBits - 1) / kBits;
    constexpr size_t kValues = size_t{1} << kBits;
    const size_t n = winners.size();
    std::unique_ptr<Winner[]> own;
    Winner* spare = nullptr;
    std::unique_ptr<uint32_t[]> counts;
    if (n >= kSortedByDigitsFrom) {
        if (roomBytes / sizeof(Winner) >= n && reinterpret_cast<uintptr_t>(room) % alignof(Winner) == 0) {
            spare = static_cast<Winner*>(room);
            platform::ReadyPagesForWriting(spare, n * sizeof(Winner));
        } else {
            own.reset(new (std::nothrow) Winner[n]);
            spare = own.get();
        }
        if (spare != nullptr) {
            counts.reset(new (std::nothrow) uint32_t[kDigits * kValues]());
        }
    }
    if (counts == nullptr) {
        std::sort(winners.begin(), winners.end(), [](const Winner& a, const Winner& b) { return a.id < b.id; });
    } else {
        auto digit = [](uint64_t id, unsigned d) { return static_cast<size_t>((id >> (kBits * d)) & (kValues - 1)); };
        for (const Winner& winner : winners) {
            for (unsigned d = 0; d < kDigits; ++d) {
                ++counts[d * kValues + digit(winner.id, d)];
            }
        }
        Winner* from = winners.data();
        Winner* to = spare;
        for (unsigned d = 0; d < kDigits; ++d) {
            uint32_t* count = &counts[d * kValues];
            if (count[digit(from[0].id, d)] == n) {
                continue;
            }
            uint32_t start = 0;
            for (size_t b = 0; b < kValues; ++b) {
                start += std::exchange(count[b], start);
            }
            for (size_t k = 0; k < n; ++k) {
                to[count[digit(from[k].id, d)]++] = from[k];
            }
            std::swap(from, to);
        }
        if (from != winners.data()) {
            std::copy(from, from + n, winners.data());
        }
    }
    assert(std::adjacent_find(winners.begin(), winners.end(),
                              [](const Winner& a, const Winner& b) { return a.id >= b.id; }) == winners.end() &&
           "identifiers strictly ascending");
}

bool MergedLibrary::Holds(uint64_t id) const {
    auto at = std::lower_bound(winners.begin(), winners.end(), id,
                               [](const Winner& winner, uint64_t wanted) { return winner.id < wanted; });
    return at != winners.end() && at->id == id;
}
