#pragma once

// The merge rule, written here once: of the entries read for an identifier,
// the merge writes the one read last (libraries in the order the folder is
// read, each library's entries in file order), and every other entry is
// replaced. What is written for an identifier follows from that one entry
// alone, so whoever reads entries asks this rule first and does nothing with
// an entry that is replaced.
//
// Entries are offered with their position in reading order, any number that
// grows with it (Position gives one), in any order: the rule keeps, of each
// identifier, the entry with the greatest position. Offered in reading
// order, each offer learns which entry it replaces; in reverse, an entry is
// the one written exactly when its identifier is new.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

class LastReadWins {
public:
    // What Offer returns for an identifier offered for the first time.
    static constexpr uint64_t kNew = UINT64_MAX;

    // A position in reading order: the library's place in it, then the
    // entry's in the library.
    static uint64_t Position(uint32_t library, uint32_t entry) { return uint64_t{library} << 32 | entry; }

    // Offers the entry of `id` at `position` (any number but kNew; one that
    // the rule keeps is never offered again, one it drops may be). Returns
    // kNew when `id` is new, the entry kept for it then; otherwise the
    // position of the entry that is replaced now: this one, when an entry
    // read later was offered before, or the one kept until now, which this
    // one replaces. Throws std::bad_alloc, with nothing offered, when there
    // is no room and no memory for more.
    uint64_t Offer(uint64_t id, uint64_t position) {
        assert(position != kNew);
        if (2 * (used + 1) > slotCount) {
            Reserve(1);
        }
        for (size_t k = SlotOf(id);; k = (k + 1) & (slotCount - 1)) {
            Slot& slot = slots[k];
            if (slot.kept == 0) {
                slot = {id, position + 1};
                ++used;
                return kNew;
            }
            if (slot.id == id) {
                const uint64_t kept = slot.kept - 1;
                if (position < kept) {
                    return position;
                }
                slot.kept = position + 1;
                return kept;
            }
        }
    }

    // Forgets `id` as if it had never been offered (an entry of it from a
    // library that turned out not to be read), so that an entry offered
    // after this one counts as new. Needs no memory.
    void Withdraw(uint64_t id);

    // Makes room for `more` identifiers beyond those offered, so that as
    // many offers need no memory. Room costs address space only until it is
    // used: the table's memory is zero when it is had. Throws
    // std::bad_alloc, with the rule as it was, when there is none.
    void Reserve(size_t more);

    // The distinct identifiers offered: the materials of the merged library.
    size_t Identifiers() const { return used; }

    // Where the table lies, and how large it is: for a caller that makes its
    // pages ready before many offers fill it.
    void* Table() const { return slots.get(); }
    size_t TableBytes() const { return slotCount * sizeof(Slot); }

    // Fetches the slot an offer of `id` looks at first into the cache, for a
    // caller that knows identifiers a few offers ahead.
    void Prefetch(uint64_t id) const {
        if (slots != nullptr) {
            __builtin_prefetch(&slots[SlotOf(id)]);
        }
    }

private:
    struct Slot {
        uint64_t id;
        uint64_t kept;  // the position of the entry kept, plus one; 0: the slot is free
    };
    struct Freed {
        void operator()(Slot* slots) const { std::free(slots); }
    };

    // A multiplicative hash; its top bits pick the slot, so identifiers from
    // any range spread evenly.
    size_t SlotOf(uint64_t id) const { return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> shift); }

    std::unique_ptr<Slot[], Freed> slots;
    size_t slotCount = 0;  // a power of two, or 0
    unsigned shift = 64;
    size_t used = 0;
};
