#include "merged_library.h"

#include <algorithm>
#include <cstring>

void WinnerCopies::Run(BufferBudget& budget) noexcept {
    for (const Copy& copy : copies) {
        std::memcpy(copy.to, copy.from, copy.size);
    }
    if (bytes.data != nullptr) {
        budget.Release(std::move(bytes));
    }
}

WinnerCopies MergedLibrary::Add(CheckedLibrary& library, BufferBudget& budget) {
    WinnerCopies pending;
    const std::vector<EntryLocation>& entries = library.entries;
    if (entries.empty()) {
        pending.bytes = std::move(library.bytes);
        return pending;
    }
    unsigned char* bytes = library.bytes.data.get();
    auto sizeOf = [&](size_t k) {
        return (k + 1 < entries.size() ? entries[k + 1].offset : library.entriesEnd) - entries[k].offset;
    };
    std::vector<size_t> wins;  // from the last entry to the first
    wins.reserve(entries.size());
    size_t winningBytes = 0;
    // The slot an offer looks at is likely a cache miss; looked up a few
    // entries ahead, it is not.
    constexpr size_t kAhead = 8;
    for (size_t k = entries.size(); k-- > 0;) {
        if (k >= kAhead) {
            rule.Prefetch(entries[k - kAhead].id);
        }
        if (rule.Offer(entries[k].id, k) == LastReadWins::kWins) {
            wins.push_back(k);
            winningBytes += sizeOf(k);
        }
    }
    if (winners.capacity() - winners.size() < wins.size()) {
        winners.reserve(std::max(winners.size() + wins.size(), 2 * winners.capacity()));
    }
    // When nearly all of it wins (the last libraries of a folder, a pack
    // that overrides most of default.mtl), the buffer itself holds the
    // winners; otherwise they are copied out and the buffer goes back.
    const bool keep = winningBytes >= library.entriesEnd / 4 * 3;
    unsigned char* to = nullptr;
    if (keep) {
        budget.Detach(library.bytes);
        held.push_back(std::move(library.bytes.data));
    } else {
        held.emplace_back(new unsigned char[winningBytes]);
        to = held.back().get();
    }
    if (!keep) {
        pending.copies.reserve(wins.size());
    }
    for (size_t k : wins) {
        unsigned char* entry = bytes + entries[k].offset;
        const size_t size = sizeOf(k);
        unsigned char* at = keep ? entry : to;
        size_t written = size;
        if (entries[k].cutAtNul) {
            // Encoded from its record, which holds copies of its fields: it
            // may be written over the entry itself.
            BoundedSink sink(at, size);
            EncodeEntry(sink, entry, size, true);
            written = sink.Used();
        } else if (!keep) {
            pending.copies.push_back({entry, at, size});
        }
        winners.push_back({entries[k].id, at, written});
        to += keep ? 0 : written;
    }
    if (!keep) {
        pending.bytes = std::move(library.bytes);
    }
    return pending;
}

void MergedLibrary::Sort() {
    std::sort(winners.begin(), winners.end(), [](const Winner& a, const Winner& b) { return a.id < b.id; });
}
