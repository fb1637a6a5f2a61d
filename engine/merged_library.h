#pragma once

// What the merge writes, gathered as the libraries come in reverse reading
// order: for every identifier, the bytes its winning entry is written as
// (the merge rule, library/merge_rule.h), held without the entries they
// replace, so that the memory of a run follows the merged library and not
// its input; then written in identifier order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "buffer_budget.h"
#include "library/library_encoding.h"
#include "library/merge_rule.h"
#include "library_reading.h"
#include "run_policy.h"

class MergedLibrary {
public:
    explicit MergedLibrary(const RunPolicy& policy) : policy(policy) {}

    // Takes what a piece of library `number` (its place in reading order)
    // adds: its entries that no library read after it replaces, each
    // replacing an earlier entry of its own library that it finds. Libraries
    // come from the last read to the first, the pieces of each in file
    // order (a library read whole is one piece). The winners are copied out
    // and the buffer goes back to `budget`; when nearly all of it wins, the
    // buffer stays instead, as the winners' own. When the library turns out
    // not to be read after all, DropLibrary takes out again what its pieces
    // added. Throws std::bad_alloc, after which the merged library is of no
    // use.
    void Add(CheckedLibrary& piece, uint32_t number, BufferBudget& budget);
    void DropLibrary();

    // Puts the materials in identifier order, once the first library is in.
    void Sort();

    // The distinct identifiers read: the merged library's materials.
    size_t Materials() const { return winners.size(); }

    // Whether the merged library holds a material of `id`, once sorted.
    bool Holds(uint64_t id) const;

    // The merged library, in the library layout, into `sink`: the header,
    // then every material in ascending unsigned identifier order.
    template <typename Sink>
    void Encode(Sink& sink) const {
        EncodeHeader(sink, winners.size());
        // In identifier order the winners lie anywhere in memory: the one a
        // few ahead is fetched into the cache while this one is copied.
        for (size_t k = 0; k < winners.size(); ++k) {
            if (k + policy.lookAhead < winners.size()) {
                const Winner& ahead = winners[k + policy.lookAhead];
                for (size_t at = 0; at < ahead.size && at < 512; at += 64) {
                    __builtin_prefetch(ahead.bytes + at);
                }
            }
            sink.Bytes(winners[k].bytes, winners[k].size);
        }
    }

private:
    struct Winner {
        uint64_t id;
        const unsigned char* bytes;  // as written: a copy of the entry, or its encoding
        size_t size;
    };

    // Makes room for `more` winners, doubling at least: the list is copied
    // a few times only, into fresh memory each time.
    void RoomFor(size_t more);
    // Where `size` bytes of winners go: the rest of the last block of
    // copies, or a new block.
    unsigned char* CopyRoom(size_t size);
    // Puts the winning entries `wins` of `piece` where they stay: in its
    // buffer when nearly all of it wins, otherwise copied to blocks of
    // their own. Each goes to the winner `places` gives, or a new one, and
    // winnerOfEntry says which.
    void Keep(CheckedLibrary& piece, size_t winningBytes, BufferBudget& budget);

    const RunPolicy& policy;
    LastReadWins rule;
    std::vector<Winner> winners;
    std::vector<std::unique_ptr<unsigned char[]>> held;  // the winners' bytes
    unsigned char* room = nullptr;                      // the rest of the last block of copies
    size_t roomLeft = 0;
    // The library whose pieces come, and what there was before it.
    struct Mark {
        size_t winners;
        size_t held;
        unsigned char* room;
        size_t roomLeft;
    };
    uint32_t library = UINT32_MAX;
    Mark before{};
    // Which winner each entry of the library is, if any; and of a piece's
    // entries, which win, in file order, and the winner each is to be.
    std::vector<uint32_t> winnerOfEntry;
    std::vector<size_t> wins;
    std::vector<uint32_t> places;
};
