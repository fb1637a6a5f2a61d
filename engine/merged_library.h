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

// The winners of a library still to be copied into their place: any thread
// may, once the library is added, and the merged library may be written
// once every one is done.
struct WinnerCopies {
    struct Copy {
        const unsigned char* from;
        unsigned char* to;
        size_t size;
    };
    std::vector<Copy> copies;
    ByteBuffer bytes;  // the library's, given back once they are copied

    bool Empty() const { return copies.empty() && bytes.data == nullptr; }
    // Copies them and gives the buffer back to `budget`.
    void Run(BufferBudget& budget) noexcept;
};

class MergedLibrary {
public:
    // Takes what `library` adds: its entries that no library read after it
    // replaces, and the last of each identifier's within it. Libraries are
    // added from the last read to the first. Returns the copies still to be
    // made and the buffer to give back with them; when nearly all of the
    // library wins, the buffer stays instead, as the winners' own. Throws
    // std::bad_alloc, after which the merged library is of no use.
    WinnerCopies Add(CheckedLibrary& library, BufferBudget& budget);

    // Puts the materials in identifier order, once the first library is in.
    void Sort();

    // The distinct identifiers read: the merged library's materials.
    size_t Materials() const { return winners.size(); }

    // The merged library, in the library layout, into `sink`: the header,
    // then every material in ascending unsigned identifier order.
    template <typename Sink>
    void Encode(Sink& sink) const {
        EncodeHeader(sink, winners.size());
        for (const Winner& winner : winners) {
            sink.Bytes(winner.bytes, winner.size);
        }
    }

private:
    struct Winner {
        uint64_t id;
        const unsigned char* bytes;  // as written: a copy of the entry, or its encoding
        size_t size;
    };

    LastReadWins rule;
    std::vector<Winner> winners;
    std::vector<std::unique_ptr<unsigned char[]>> held;  // the winners' bytes
};
