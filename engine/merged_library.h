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

    // Takes what `library`, checked whole and the `number`-th in reading
    // order, adds: its entries that no library read after it replaces, and
    // the last of each identifier's within it. Libraries are added from the
    // last read to the first. The winners are copied out and the buffer goes
    // back to `budget`; when nearly all of the library wins, the buffer
    // stays instead, as the winners' own. Throws std::bad_alloc, after which
    // the merged library is of no use.
    void Add(CheckedLibrary& library, uint32_t number, BufferBudget& budget);

    // The same for a piece of the first library in reading order (added
    // last, piece after piece in file order): its entries win unless a
    // later library has the identifier, and an entry replaces one of an
    // earlier piece. When the library turns out not to fit after all,
    // DropFirstLibrary takes out again what its pieces added.
    void AddPieceOfFirst(CheckedLibrary& piece, BufferBudget& budget);
    void DropFirstLibrary();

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
    // Puts the winning entries `wins` of `library` where they stay: in its
    // buffer when nearly all of it wins, otherwise copied to a block of
    // their own. With `places` (the first library's), each goes to the
    // winner given, or a new one, and winnerOfEntry says which.
    void Keep(CheckedLibrary& library, const std::vector<size_t>& wins, const std::vector<uint32_t>* places,
              size_t winningBytes, BufferBudget& budget);

    const RunPolicy& policy;
    LastReadWins rule;
    std::vector<Winner> winners;
    std::vector<std::unique_ptr<unsigned char[]>> held;  // the winners' bytes
    // The first library, while its pieces come: where its winners start,
    // its first block, and which winner each of its entries is, if any.
    size_t firstWinners = SIZE_MAX;
    size_t firstHeld = 0;
    std::vector<uint32_t> winnerOfEntry;
};
