#pragma once

// Finds the record of an identifier without walking the map's tree: a walk
// down a tree of tens of thousands of nodes is a chain of cache misses for
// every entry read, while a probe of this table is about one. It holds
// pointers to the records (which never move while they are in the map) and
// reads the identifier from the record itself, so it costs 8 bytes a slot.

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
        for (size_t k = SlotOf(id);; k = (k + 1) & mask) {
            Material* record = slots[k];
            if (record == nullptr || record->id == id) {
                return record;
            }
        }
    }

    // What a lookup of `id` would look at first, fetched into the cache, and
    // the record it holds (perhaps not the one of `id`), for looking ahead.
    void PrefetchSlot(uint64_t id) const {
        if (slots != nullptr) {
            __builtin_prefetch(&slots[SlotOf(id)]);
        }
    }
    Material* Peek(uint64_t id) const { return slots != nullptr ? slots[SlotOf(id)] : nullptr; }

    // Adds a record that is not in the index yet; its `id` must be set.
    void Add(Material* record);
    void Clear();

private:
    size_t SlotOf(uint64_t id) const {
        uint64_t mixed = (id ^ (id >> 31)) * 0xBF58476D1CE4E5B9ull;
        return static_cast<size_t>(mixed >> shift);
    }
    void Grow();

    std::unique_ptr<Material*[]> slots;
    size_t mask = 0;  // slot count - 1
    unsigned shift = 64;
    size_t used = 0;
};
