#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include <cstdlib>

// A growable array of constructed elements, in a block of the C heap.
// Elements past `size` stay constructed and keep their
// contents (and their own storage), so a list that shrinks and grows again
// within its capacity reuses them unchanged. Every array owns its items:
// copies are deep.
template <typename T>
class GrowArray {
public:
    GrowArray() = default;

    GrowArray(const GrowArray& source) {
        if (source.capacity != 0) {
            T* fresh = Construct(source.capacity);
            try {
                CopyElements(fresh, source.items, Count(source.size));
            } catch (...) {
                Destroy(fresh, source.capacity);
                throw;
            }
            items = fresh;
            capacity = source.capacity;
        }
        size = source.size;
    }

    GrowArray& operator=(const GrowArray& source) {
        Assign(source);
        return *this;
    }

    ~GrowArray() { Destroy(items, capacity); }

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

    // Storage for `count` elements, each default-initialized as by new T[].
    static T* Construct(uint32_t count) {
        static_assert(alignof(T) <= alignof(std::max_align_t), "the heap aligns every element");
        if (count > SIZE_MAX / sizeof(T)) {
            throw std::bad_alloc();
        }
        T* block = static_cast<T*>(std::malloc(size_t{count} * sizeof(T) + (count == 0 ? 1 : 0)));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        uint32_t made = 0;
        try {
            for (; made < count; ++made) {
                new (block + made) T;
            }
        } catch (...) {
            Destroy(block, made);
            throw;
        }
        return block;
    }

    static void Destroy(T* block, uint32_t count) {
        if (block == nullptr) {
            return;
        }
        for (uint32_t k = count; k > 0; --k) {
            block[k - 1].~T();
        }
        std::free(block);
    }

    // New storage of `newCapacity` default-constructed elements; the first
    // `carried` old elements are copied into it. Should a copy run out of
    // memory, the array is as it was.
    void Reallocate(uint32_t newCapacity, uint32_t carried) {
        T* fresh = Construct(newCapacity);
        if (items != nullptr) {
            try {
                CopyElements(fresh, items, carried < newCapacity ? carried : newCapacity);
            } catch (...) {
                Destroy(fresh, newCapacity);
                throw;
            }
            Destroy(items, capacity);
        }
        items = fresh;
        capacity = newCapacity;
    }

    T* items = nullptr;
    uint32_t capacity = 0;
    int32_t size = 0;
    const bool ownsItems = true;  // no array shares its items
};
