#include "record_index.h"

void RecordIndex::Add(Material* record) {
    // Up to two thirds full: probes stay short, and the table small.
    if (slots == nullptr || 3 * (used + 1) > 2 * (mask + 1)) {
        Grow();
    }
    size_t k = SlotOf(record->id);
    while (slots[k] != nullptr) {
        k = (k + 1) & mask;
    }
    slots[k] = record;
    ++used;
}

void RecordIndex::Clear() {
    slots.reset();
    mask = 0;
    shift = 64;
    used = 0;
}

// Twice the slots, the records placed anew.
void RecordIndex::Grow() {
    size_t oldCount = slots == nullptr ? 0 : mask + 1;
    size_t newCount = oldCount == 0 ? 1024 : oldCount * 2;
    std::unique_ptr<Material*[]> old = std::move(slots);
    slots.reset(new Material*[newCount]());
    mask = newCount - 1;
    shift = 64;
    for (size_t n = newCount; n > 1; n >>= 1) {
        --shift;
    }
    for (size_t k = 0; k < oldCount; ++k) {
        if (Material* record = old[k]) {
            size_t slot = SlotOf(record->id);
            while (slots[slot] != nullptr) {
                slot = (slot + 1) & mask;
            }
            slots[slot] = record;
        }
    }
}
