#pragma once

#include <cstdint>
#include <memory>

// A growable array of constructed elements. Elements past `size` stay
// constructed and keep their contents (and their own storage), so a list that
// shrinks and grows again within its capacity reuses them unchanged. Every
// array owns its items: copies are deep.
template <typename T>
class GrowArray {
public:
    GrowArray() = default;

    GrowArray(const GrowArray& source)
        : capacity(source.capacity), size(source.size) {
        if (capacity != 0) {
            // Owned until the copy is made: copying an element may run out
            // of memory.
            std::unique_ptr<T[]> made(new T[capacity]);
            CopyElements(made.get(), source.items, Count(size));
            items = made.release();
        }
    }

    GrowArray& operator=(const GrowArray& source) {
        Assign(source);
        return *this;
    }

    ~GrowArray() { delete[] items; }

    void Resize(int32_t n) {
        if (n < 0) {
            n = 0;  // only a corrupt library asks for this, and the reader rejects those first
        }
        if (static_cast<uint32_t>(n) > capacity) {
            Reallocate(GrownCapacity(n), Count(size));
        }
        size = n;
    }

    T& At(int32_t i) {
        if (static_cast<uint32_t>(i) >= capacity) {
            uint64_t wanted = uint64_t{static_cast<uint32_t>(i)} * 5 + 1;
            Reallocate(wanted > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wanted), capacity);
        }
        if (i >= size) {
            size = i + 1;
        }
        return items[i];
    }

    void Assign(const GrowArray& source) {
        if (&source == this) {
            return;
        }
        int32_t n = source.size;
        if (static_cast<uint32_t>(n) > capacity) {
            Reallocate(GrownCapacity(n), Count(size));
        }
        size = n;
        CopyElements(items, source.items, Count(n));
    }

    T* Items() { return items; }
    const T* Items() const { return items; }
    uint32_t Capacity() const { return capacity; }
    int32_t Size() const { return size; }
    bool OwnsItems() const { return ownsItems; }

private:
    uint32_t GrownCapacity(int32_t n) const {
        uint32_t wanted = static_cast<uint32_t>(n);
        return capacity == 0 ? wanted : wanted + wanted / 4 + 1;
    }

    static uint32_t Count(int32_t n) { return n > 0 ? static_cast<uint32_t>(n) : 0; }

    static void CopyElements(T* to, const T* from, uint32_t count) {
        for (uint32_t k = 0; k < count; ++k) {
            to[k] = from[k];
        }
    }

    // New storage of `newCapacity` default-constructed elements; the first
    // `carried` old elements are copied into it.
    // Should copying run out of memory, the array stays as it was.
    void Reallocate(uint32_t newCapacity, uint32_t carried) {
        std::unique_ptr<T[]> fresh(new T[newCapacity]);
        if (items != nullptr) {
            CopyElements(fresh.get(), items, carried < newCapacity ? carried : newCapacity);
            delete[] items;
        }
        items = fresh.release();
        capacity = newCapacity;
    }

    T* items = nullptr;
    uint32_t capacity = 0;
    int32_t size = 0;
    const bool ownsItems = true;  // no array shares its items
};
