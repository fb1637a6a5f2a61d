#pragma once

// Finds the record of an identifier without walking the map's tree: a walk
// down a tree of tens of thousands of nodes is a chain of cache misses for
// every entry read, while a probe of this table is about one. It holds
// pointers to the records (which never move while they are in the map), so
// it costs 8 bytes a slot. The bits above a user-space address hold a
// fingerprint of the record's identifier: a probe passes the slots of other
// records without touching them, and only the record looked for is read.

#include <cstdint>
#include <memory>

#include "library/material.h"

class RecordIndex {
public:
    // The record whose `id` is `id`, or null.
    Material* Find(uint64_t id) const {
        if (slots == nullptr) {
            return nullptr;
        }
        const uint64_t print = fingerprints ? PrintOf(id) : 0;
        for (size_t k = SlotOf(id);; k = (k + 1) & mask) {
            uint64_t slot = slots[k];
            if (slot == 0) {
                return nullptr;
            }
            if ((slot & ~kAddressBits) == print || !fingerprints) {
                Material* record = RecordIn(slot);
                if (record->id == id) {
                    return record;
                }
            }
        }
    }

    // What a lookup of `id` would look at first, fetched into the cache.
    void PrefetchSlot(uint64_t id) const {
        if (slots != nullptr) {
            __builtin_prefetch(&slots[SlotOf(id)]);
        }
    }
    // The record a lookup of `id` finds first, perhaps another one whose
    // identifier looks the same, or null; for looking ahead, without reading
    // any record.
    Material* Peek(uint64_t id) const {
        if (slots == nullptr) {
            return nullptr;
        }
        uint64_t slot = slots[SlotOf(id)];
        return (slot & ~kAddressBits) == (fingerprints ? PrintOf(id) : 0) ? RecordIn(slot) : nullptr;
    }

    // Adds a record that is not in the index yet; its `id` must be set.
    // Cannot fail when room for it was reserved.
    void Add(Material* record);
    // Makes room for `more` records beyond those there.
    void Reserve(size_t more);
    void Clear();

private:
    // User-space addresses fit in 47 bits on the systems this runs on; should
    // a record lie above, the index goes on without fingerprints, reading
    // every record a probe passes.
    static constexpr unsigned kAddressWidth = 48;
    static constexpr uint64_t kAddressBits = (uint64_t{1} << kAddressWidth) - 1;

    size_t SlotOf(uint64_t id) const {
        uint64_t mixed = (id ^ (id >> 31)) * 0xBF58476D1CE4E5B9ull;
        return static_cast<size_t>(mixed >> shift);
    }
    // Different bits of the same mix than the slot number takes; never 0,
    // so that a record anywhere compares unequal to the fingerprint of an
    // address that has its top bits clear.
    static uint64_t PrintOf(uint64_t id) {
        uint64_t mixed = (id ^ (id >> 29)) * 0x94D049BB133111EBull;
        return ((mixed & 0x7FFF) | 0x8000) << kAddressWidth;
    }
    Material* RecordIn(uint64_t slot) const {
        return reinterpret_cast<Material*>(fingerprints ? slot & kAddressBits : slot);
    }
    uint64_t SlotFor(const Material* record) const;
    void Place(uint64_t slot, uint64_t id);
    void Rebuild(size_t slotCount);

    std::unique_ptr<uint64_t[]> slots;
    bool fingerprints = true;
    size_t mask = 0;  // slot count - 1
    unsigned shift = 64;
    size_t used = 0;
};
