#pragma once

// What the merge writes, gathered as the libraries come in reverse reading
// order: for every identifier, the bytes its winning entry is written as
// (the merge rule, library/merge_rule.h), copied once into memory of their
// own as the pieces of the libraries are checked, without the entries they
// replace, so that the memory of a run follows the merged library and not
// its input; then sorted by identifier and written in that order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "library/library_encoding.h"
#include "library/merge_rule.h"
#include "library_reading.h"
#include "run_policy.h"

class MergedLibrary {
public:
    // With room for the policy's materialsRoom. Throws std::bad_alloc.
    explicit MergedLibrary(const RunPolicy& policy);

    // The library `number` (its place in reading order) comes next, in
    // pieces. Libraries come from the last read to the first.
    void Begin(uint32_t number);
    // Takes what a piece of it adds: its entries that no library read after
    // it replaces, each replacing an earlier entry of its own library that
    // it finds, their bytes copied. Throws std::bad_alloc, after which the
    // merged library is of no use.
    void Add(const CheckedPiece& piece);
    // The library turned out not to be read after all: what its pieces
    // added goes again, and the entries of the libraries read before it
    // count as if it had never been read.
    void Drop();

    // Puts the materials in identifier order, once the first library is in,
    // with `roomBytes` of memory at `room` to spare (none: it finds its own).
    // Where memory lacks for that room or for its counts, it sorts in place:
    // it never runs out of memory.
    void Sort(void* room = nullptr, size_t roomBytes = 0);

    // The distinct identifiers read, once sorted: the merged library's
    // materials.
    size_t Materials() const { return winners.size(); }

    // The bytes of the merged library as Encode gives them, once sorted.
    uint64_t EncodedBytes() const { return encodedBytes; }

    // Whether the merged library holds a material of `id`, once sorted.
    bool Holds(uint64_t id) const;

    // The merged library, in the library layout, into `sink`, once sorted:
    // the header, then every material in ascending unsigned identifier
    // order.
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

    // The bytes the copies of the winners hold.
    size_t CopiedBytes() const { return copies.Bytes(); }
    // Gives the large memory back, on any thread: the copies, and the merge
    // rule's table and the list of winners where they are blocks of their
    // own, so that no heap of the C library but the system's own is asked
    // (PrepareForThreads). The merged library is of no use after it.
    void Release() noexcept;

private:
    struct Winner {
        uint64_t id;
        const unsigned char* bytes;  // as written: a copy of the entry, or its encoding; null once replaced
        size_t size;
    };

    // The winners' bytes, one after the other in blocks that are never
    // moved, whose pages are made ready ahead of the copies.
    class Copies {
    public:
        explicit Copies(const RunPolicy& policy) : policy(policy) {}
        // Room for `size` bytes after the last copy.
        unsigned char* Room(size_t size);
        // The last `size` bytes of the room had are not used after all.
        void Unused(size_t size);
        struct Mark {
            size_t blocks;
            unsigned char* next;
        };
        Mark Where() const { return {blocks.size(), next}; }
        // Forgets every copy made after `mark`.
        void Rewind(const Mark& mark);
        size_t Bytes() const { return heldBytes; }
        void Release() noexcept;

    private:
        struct Block {
            std::unique_ptr<unsigned char[]> bytes;  // left unset: the copies fill it
            size_t size;
        };
        const RunPolicy& policy;
        std::vector<Block> blocks;
        size_t heldBytes = 0;
        size_t readiedBytes = 0;
        unsigned char* next = nullptr;   // in the last block
        unsigned char* ready = nullptr;  // its pages up to here are ready
        unsigned char* end = nullptr;
    };

    const RunPolicy& policy;
    LastReadWins rule;
    size_t offered = 0;
    bool tableReady = false;
    std::vector<Winner> winners;
    uint64_t encodedBytes = 0;
    const Winner* winnersReadyIn = nullptr;  // where the list was when its room was made ready
    size_t winnersReady = 0;                 // for this many
    Copies copies{policy};
    // The library whose pieces come, where its winners start, and what there
    // was before it.
    uint32_t library = 0;
    size_t firstOfLibrary = 0;
    Copies::Mark before{};
};
