#pragma once

// Where the storage of records comes from: every text, array and map node
// of a record is a block of its own. By default each block is taken from the
// C heap and given back when it is freed. A thread that builds many records
// can be given an arena instead (RecordArena::Use): its blocks are then cut
// one after the other out of a few large chunks, with no bookkeeping per
// block, and a block freed there stays where it is until the arena releases
// all its chunks at once. A record's blocks then lie side by side, and
// building tens of thousands of them costs a few chunk allocations instead
// of one heap allocation per block (with each thread's heap growing a page
// at a time).
//
// A block remembers where it came from (its holder keeps a flag), so any
// thread may free any block, whichever arena, if any, the freeing thread
// uses. An arena must outlive every block cut from it.

#include <cstddef>
#include <cstdint>
#include <new>

class RecordArena {
public:
    // Chunks start at `firstChunk` bytes and double up to `largestChunk`; a
    // block larger than a quarter of the chunk size gets a chunk of its own.
    static constexpr size_t kFirstChunk = size_t{256} << 10;
    static constexpr size_t kLargestChunk = size_t{4} << 20;

    explicit RecordArena(size_t firstChunk = kFirstChunk, size_t largestChunk = kLargestChunk);
    // Releases every chunk at once.
    ~RecordArena();
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;

    // `bytes` bytes aligned to `alignment` (a power of two, at most 16).
    // Throws std::bad_alloc when the arena cannot grow.
    void* Allocate(size_t bytes, size_t alignment);

    // Bytes the arena holds from the heap, and how many chunks that is.
    size_t HeldBytes() const { return held; }
    size_t Chunks() const { return chunkCount; }

    // Makes `arena` the one the calling thread's record storage comes from
    // for the lifetime of this object (null: the heap), then restores the
    // one before.
    class Use {
    public:
        explicit Use(RecordArena* arena);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        RecordArena* previous;
    };

private:
    struct Chunk {
        Chunk* previous;
    };
    static constexpr size_t kChunkHeader = 16;  // a Chunk, rounded up to the largest alignment
    static constexpr size_t kSmallestChunk = 4096;  // what a chunk shrinks to at most when memory is short

    // Adds a chunk of at least `bytes` usable bytes; when `current`, it is
    // the one later blocks are cut from. Null when there is not the memory
    // for it.
    unsigned char* AddChunk(size_t bytes, bool current);

    const size_t firstChunk;
    const size_t largestChunk;
    size_t nextChunk;
    Chunk* chunks = nullptr;
    unsigned char* next = nullptr;  // the free part of the current chunk
    unsigned char* end = nullptr;
    size_t held = 0;
    size_t chunkCount = 0;
};

namespace record_storage {

// A block of `bytes` (not zero-filled) aligned to `alignment`, from the
// calling thread's arena when it uses one, otherwise from the heap;
// `fromArena` says which. Throws std::bad_alloc.
void* Allocate(size_t bytes, size_t alignment, bool& fromArena);

// Gives a block back: to the heap, or nothing at all for one of an arena.
void Free(void* block, bool fromArena);

// Allocates the map nodes of the records as Allocate does. A node has no
// room for a flag of its own, so it is preceded by a word that says where it
// came from.
template <typename T>
class Allocator {
public:
    using value_type = T;

    Allocator() = default;
    template <typename U>
    Allocator(const Allocator<U>&) {}

    T* allocate(size_t n) {
        static_assert(alignof(T) <= kHeaderSize, "a node is aligned by its header");
        if (n > (SIZE_MAX - kHeaderSize) / sizeof(T)) {
            throw std::bad_alloc();
        }
        bool fromArena = false;
        unsigned char* block = static_cast<unsigned char*>(Allocate(kHeaderSize + n * sizeof(T), kHeaderSize, fromArena));
        *reinterpret_cast<uint64_t*>(block) = fromArena ? 1 : 0;
        return reinterpret_cast<T*>(block + kHeaderSize);
    }

    void deallocate(T* items, size_t) {
        unsigned char* block = reinterpret_cast<unsigned char*>(items) - kHeaderSize;
        Free(block, *reinterpret_cast<const uint64_t*>(block) != 0);
    }

    template <typename U>
    bool operator==(const Allocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const Allocator<U>&) const {
        return false;
    }

private:
    static constexpr size_t kHeaderSize = 8;
};

}  // namespace record_storage
