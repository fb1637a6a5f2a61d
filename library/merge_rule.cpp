#include "merge_rule.h"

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
    std::unique_ptr<Slot[]> fresh(new Slot[wanted]);
    for (size_t k = 0; k < wanted; ++k) {
        fresh[k].position = kNew;
    }
    std::unique_ptr<Slot[]> old = std::move(slots);
    const size_t oldCount = slotCount;
    slots = std::move(fresh);
    slotCount = wanted;
    shift = 64;
    for (size_t n = wanted; n > 1; n >>= 1) {
        --shift;
    }
    for (size_t k = 0; k < oldCount; ++k) {
        if (old[k].position != kNew) {
            size_t at = SlotOf(old[k].id);
            while (slots[at].position != kNew) {
                at = (at + 1) & (slotCount - 1);
            }
            slots[at] = old[k];
        }
    }
}
