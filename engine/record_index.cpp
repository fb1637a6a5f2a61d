#include "record_index.h"

uint64_t RecordIndex::SlotFor(const Material* record) const {
    uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record));
    return fingerprints ? address | PrintOf(record->id) : address;
}

void RecordIndex::Place(uint64_t slot, uint64_t id) {
    size_t k = SlotOf(id);
    while (slots[k] != 0) {
        k = (k + 1) & mask;
    }
    slots[k] = slot;
}

void RecordIndex::Reserve(size_t more) {
    // Up to two thirds full: probes stay short, and the table small.
    size_t count = slots == nullptr ? 0 : mask + 1;
    size_t wanted = count == 0 ? 1024 : count;
    while (3 * (used + more) > 2 * wanted) {
        wanted *= 2;
    }
    if (wanted != count) {
        Rebuild(wanted);
    }
}

void RecordIndex::Add(Material* record) {
    Reserve(1);
    uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record));
    if (fingerprints && (address & ~kAddressBits) != 0) {
        fingerprints = false;
        Rebuild(mask + 1);
    }
    Place(SlotFor(record), record->id);
    ++used;
}

void RecordIndex::Clear() {
    slots.reset();
    mask = 0;
    shift = 64;
    used = 0;
    fingerprints = true;
}

// The records placed anew in `slotCount` slots. A fingerprint has its top
// bit set, which no user-space address has, so every slot written before a
// switch to plain addresses still tells where its record is.
void RecordIndex::Rebuild(size_t slotCount) {
    size_t oldCount = slots == nullptr ? 0 : mask + 1;
    std::unique_ptr<uint64_t[]> fresh(new uint64_t[slotCount]());
    std::unique_ptr<uint64_t[]> old = std::move(slots);
    slots = std::move(fresh);
    mask = slotCount - 1;
    shift = 64;
    for (size_t n = slotCount; n > 1; n >>= 1) {
        --shift;
    }
    for (size_t k = 0; k < oldCount; ++k) {
        uint64_t slot = old[k];
        if (slot != 0) {
            Material* record = reinterpret_cast<Material*>((slot >> 63) != 0 ? slot & kAddressBits : slot);
            Place(SlotFor(record), record->id);
        }
    }
}
