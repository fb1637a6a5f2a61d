#include "merge_rule.h"

#include <new>

void LastReadWins::Reserve(size_t more) {
    // At most half full: a probe then looks at one or two slots, and an
    // identifier that is not there is found missing as fast.
    size_t wanted = slotCount > 0 ? slotCount : 1024;
    while (wanted / 2 < used + more) {
        wanted *= 2;
    }
    if (wanted == slotCount) {
        return;
    }
    // Zero, free: memory fresh from the system is zero already, and its
    // pages come only as slots are used.
    std::unique_ptr<Slot[], Freed> fresh(static_cast<Slot*>(std::calloc(wanted, sizeof(Slot))));
    if (fresh == nullptr) {
        throw std::bad_alloc();
    }
    std::unique_ptr<Slot[], Freed> old = std::move(slots);
    const size_t oldCount = slotCount;
    slots = std::move(fresh);
    slotCount = wanted;
    shift = 64;
    for (size_t n = wanted; n > 1; n >>= 1) {
        --shift;
    }
    for (size_t k = 0; k < oldCount; ++k) {
        if (old[k].kept != 0) {
            size_t at = SlotOf(old[k].id);
            while (slots[at].kept != 0) {
                at = (at + 1) & (slotCount - 1);
            }
            slots[at] = old[k];
        }
    }
}

void LastReadWins::Withdraw(uint64_t id) {
    const size_t mask = slotCount - 1;
    size_t hole = slotCount > 0 ? SlotOf(id) : 0;
    for (; slotCount > 0 && slots[hole].kept != 0; hole = (hole + 1) & mask) {
        if (slots[hole].id == id) {
            break;
        }
    }
    if (slotCount == 0 || slots[hole].kept == 0) {
        return;  // never offered
    }
    // An identifier after the hole, up to the next free slot, moves into it
    // when its own slot does not lie between the two: a search for it,
    // which stops at the first free slot, must still find it.
    for (size_t k = (hole + 1) & mask; slots[k].kept != 0; k = (k + 1) & mask) {
        const size_t home = SlotOf(slots[k].id);
        if (((k - home) & mask) >= ((k - hole) & mask)) {
            slots[hole] = slots[k];
            hole = k;
        }
    }
    slots[hole].kept = 0;
    --used;
}
