#include "merged_library.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kNoWinner = UINT32_MAX;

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

void MergedLibrary::Keep(CheckedLibrary& library, const std::vector<size_t>& wins, const std::vector<uint32_t>* places,
                         size_t winningBytes, BufferBudget& budget) {
    RoomFor(wins.size());
    // When nearly all of it wins (the last libraries of a folder, a pack
    // that overrides most of default.mtl), the buffer itself holds the
    // winners; otherwise they are copied out and the buffer goes back.
    const bool keep = winningBytes >= library.entriesEnd / 100 * policy.keptWhenWinning;
    held.reserve(held.size() + 1);  // so that the block is held the moment it is had
    unsigned char* to = nullptr;
    if (keep) {
        budget.Detach(library.bytes);
        held.push_back(std::move(library.bytes.data));
    } else {
        std::unique_ptr<unsigned char[]> block(new unsigned char[winningBytes]);  // left unset: the copies fill it
        to = block.get();
        held.push_back(std::move(block));
    }
    unsigned char* bytes = keep ? held.back().get() : library.bytes.data.get();
    for (size_t w = 0; w < wins.size(); ++w) {
        const size_t k = wins[w];
        const EntryLocation& entry = library.entries[k];
        unsigned char* from = bytes + entry.offset;
        const size_t size = SizeOf(library, k);
        unsigned char* at = keep ? from : to;
        size_t written = size;
        if (entry.cutAtNul) {
            // Encoded from its record, which holds copies of its fields: it
            // may be written over the entry itself.
            BoundedSink sink(at, size);
            EncodeEntry(sink, from, size, true);
            written = sink.Used();
        } else if (!keep) {
            std::memcpy(at, from, size);
        }
        const Winner winner{entry.id, at, written};
        uint32_t place = places != nullptr ? (*places)[w] : kNoWinner;
        if (place == kNoWinner) {
            place = static_cast<uint32_t>(winners.size());
            winners.push_back(winner);
        } else {
            winners[place] = winner;
        }
        if (places != nullptr) {
            winnerOfEntry[library.firstEntry + k] = place;
        }
        to += keep ? 0 : written;
    }
    if (!keep) {
        budget.Release(std::move(library.bytes));
    }
}

void MergedLibrary::Add(CheckedLibrary& library, uint32_t number, BufferBudget& budget) {
    const std::vector<EntryLocation>& entries = library.entries;
    std::vector<size_t> wins;  // from the last entry to the first
    wins.reserve(entries.size());
    size_t winningBytes = 0;
    // The slot an offer looks at is likely a cache miss; looked up a few
    // entries ahead, it is not.
    for (size_t k = entries.size(); k-- > 0;) {
        if (k >= policy.lookAhead) {
            rule.Prefetch(entries[k - policy.lookAhead].id);
        }
        uint32_t entry = library.firstEntry + static_cast<uint32_t>(k);
        if (rule.Offer(entries[k].id, LastReadWins::Position(number, entry)) == LastReadWins::kNew) {
            wins.push_back(k);
            winningBytes += SizeOf(library, k);
        }
    }
    if (wins.empty()) {
        budget.Release(std::move(library.bytes));
        return;
    }
    Keep(library, wins, nullptr, winningBytes, budget);
}

void MergedLibrary::AddPieceOfFirst(CheckedLibrary& piece, BufferBudget& budget) {
    if (firstWinners == SIZE_MAX) {
        firstWinners = winners.size();
        firstHeld = held.size();
    }
    const std::vector<EntryLocation>& entries = piece.entries;
    winnerOfEntry.resize(piece.firstEntry + entries.size(), kNoWinner);
    // Of each entry that wins: which winner it is to be, when it replaces an
    // earlier entry of the library, and whether an entry after it in the
    // piece replaces it again.
    std::vector<uint32_t> placeOf(entries.size(), kNoWinner);
    std::vector<bool> winning(entries.size(), false);
    size_t winningBytes = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        const uint64_t position = LastReadWins::Position(0, piece.firstEntry + static_cast<uint32_t>(k));
        const uint64_t replaced = rule.Offer(entries[k].id, position);
        if (replaced == position) {
            continue;  // a later library has it
        }
        if (replaced != LastReadWins::kNew) {
            const uint32_t earlier = static_cast<uint32_t>(replaced);
            if (earlier >= piece.firstEntry) {
                const size_t j = earlier - piece.firstEntry;
                winning[j] = false;
                winningBytes -= SizeOf(piece, j);
                placeOf[k] = placeOf[j];
            } else {
                placeOf[k] = std::exchange(winnerOfEntry[earlier], kNoWinner);
            }
        }
        winning[k] = true;
        winningBytes += SizeOf(piece, k);
    }
    std::vector<size_t> wins;
    std::vector<uint32_t> places;
    for (size_t k = 0; k < entries.size(); ++k) {
        if (winning[k]) {
            wins.push_back(k);
            places.push_back(placeOf[k]);
        }
    }
    if (wins.empty()) {
        budget.Release(std::move(piece.bytes));
        return;
    }
    Keep(piece, wins, &places, winningBytes, budget);
}

void MergedLibrary::DropFirstLibrary() {
    if (firstWinners != SIZE_MAX) {
        winners.resize(firstWinners);
        held.resize(firstHeld);
    }
}

void MergedLibrary::Sort() {
    std::sort(winners.begin(), winners.end(), [](const Winner& a, const Winner& b) { return a.id < b.id; });
}

bool MergedLibrary::Holds(uint64_t id) const {
    auto at = std::lower_bound(winners.begin(), winners.end(), id,
                               [](const Winner& winner, uint64_t wanted) { return winner.id < wanted; });
    return at != winners.end() && at->id == id;
}
