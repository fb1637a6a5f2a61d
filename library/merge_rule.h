#pragma once

// The merge rule, written here once: of the entries read for an identifier,
// the merge writes the last one read (libraries in the order the folder is
// read, each library's entries in file order), and every other entry is
// replaced by the next one read for its identifier. What is written for an
// identifier follows from that one entry alone, so whoever reads entries
// asks this rule first and does nothing with an entry that is replaced.
//
// The entries are offered in the reverse of the reading order: the library
// read last first, and each library's entries from its last to its first.
// The first offer of an identifier is then the entry the merge writes, and
// every later offer learns which entry replaces it.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>

class LastReadWins {
public:
    // What Offer returns for the entry the merge writes.
    static constexpr uint64_t kWins = UINT64_MAX;

    // Offers an entry of `id` that the caller numbers `entry` (any number
    // but kWins), in reverse reading order. Returns the number of the entry
    // offered before it for `id`, which is the next one read and replaces
    // it; kWins when there was none. Throws std::bad_alloc, with nothing
    // offered, when there is no room and no memory for more.
    uint64_t Offer(uint64_t id, uint64_t entry) {
        assert(entry != kWins);
        if (2 * (used + 1) > slotCount) {
            Reserve(1);
        }
        for (size_t k = SlotOf(id);; k = (k + 1) & (slotCount - 1)) {
            Slot& slot = slots[k];
            if (slot.entry == kWins) {
                slot = {id, entry};
                ++used;
                return kWins;
            }
            if (slot.id == id) {
                uint64_t next = slot.entry;
                slot.entry = entry;
                return next;
            }
        }
    }

    // Makes room for `more` identifiers beyond those offered, so that as
    // many offers need no memory. Throws std::bad_alloc, with the rule as it
    // was, when there is none.
    void Reserve(size_t more);

    // The distinct identifiers offered: the materials of the merged library.
    size_t Identifiers() const { return used; }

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
        uint64_t entry;  // kWins: the slot is free
    };

    // A multiplicative hash; its top bits pick the slot, so identifiers from
    // any range spread evenly.
    size_t SlotOf(uint64_t id) const { return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> shift); }

    std::unique_ptr<Slot[]> slots;
    size_t slotCount = 0;  // a power of two, or 0
    unsigned shift = 64;
    size_t used = 0;
};
