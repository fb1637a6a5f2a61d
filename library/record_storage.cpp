#include "record_storage.h"

#include <cstdlib>

namespace {

// The arena the calling thread's record storage comes from, if any. A plain
// pointer per thread: the library starts no threads, it only lets each one
// say where its records go.
#if defined(_WIN32) && defined(__GNUC__)
// The mingw-w64 compilers make each thread's copy of a thread_local at its
// first use, with malloc, and abort the process when that fails. A slot of
// the system's own (TlsAlloc, taken once at start-up) is part of every
// thread from its start and needs no memory.
}  // namespace
extern "C" {
__declspec(dllimport) unsigned long __stdcall TlsAlloc(void);
__declspec(dllimport) void* __stdcall TlsGetValue(unsigned long index);
__declspec(dllimport) int __stdcall TlsSetValue(unsigned long index, void* value);
}
namespace {

const unsigned long arenaSlot = TlsAlloc();

struct CurrentArena {
    operator RecordArena*() const { return static_cast<RecordArena*>(TlsGetValue(arenaSlot)); }
    CurrentArena& operator=(RecordArena* arena) {
        TlsSetValue(arenaSlot, arena);
        return *this;
    }
} currentArena;
#else
thread_local RecordArena* currentArena = nullptr;
#endif

size_t RoundUp(size_t n, size_t alignment) { return (n + alignment - 1) & ~(alignment - 1); }

}  // namespace

RecordArena::RecordArena(size_t firstChunk, size_t largestChunk)
    : firstChunk(firstChunk > 0 ? firstChunk : 1),
      largestChunk(largestChunk > this->firstChunk ? largestChunk : this->firstChunk),
      nextChunk(this->firstChunk) {}

RecordArena::~RecordArena() {
    while (chunks != nullptr) {
        Chunk* previous = chunks->previous;
        std::free(chunks);
        chunks = previous;
    }
}

unsigned char* RecordArena::AddChunk(size_t bytes, bool current) {
    if (bytes > SIZE_MAX - kChunkHeader) {
        return nullptr;
    }
    void* memory = std::malloc(kChunkHeader + bytes);
    if (memory == nullptr) {
        return nullptr;
    }
    Chunk* chunk = static_cast<Chunk*>(memory);
    chunk->previous = chunks;
    chunks = chunk;
    held += kChunkHeader + bytes;
    ++chunkCount;
    unsigned char* start = static_cast<unsigned char*>(memory) + kChunkHeader;
    if (current) {
        next = start;
        end = start + bytes;
    }
    return start;
}

void* RecordArena::Allocate(size_t bytes, size_t alignment) {
    if (bytes == 0) {
        bytes = 1;  // every block is a block of its own
    }
    if (next != nullptr) {
        uintptr_t at = RoundUp(reinterpret_cast<uintptr_t>(next), alignment);
        uintptr_t limit = reinterpret_cast<uintptr_t>(end);
        if (at <= limit && bytes <= limit - at) {
            next = reinterpret_cast<unsigned char*>(at + bytes);
            return reinterpret_cast<void*>(at);
        }
    }
    // A large block gets a chunk of its own, so that the rest of the
    // current one is not thrown away for it.
    if (bytes > nextChunk / 4) {
        if (unsigned char* own = AddChunk(bytes, false)) {
            return own;
        }
        throw std::bad_alloc();
    }
    // Short of memory, a smaller chunk will do, down to one that still holds
    // a few such blocks; the chunks grow again from there. Only an arena
    // that cannot grow at all is out of memory.
    size_t size = nextChunk;
    unsigned char* start;
    while ((start = AddChunk(size, true)) == nullptr) {
        if (size / 2 < bytes * 4 || size / 2 < kSmallestChunk) {
            throw std::bad_alloc();
        }
        size /= 2;
    }
    nextChunk = size < largestChunk / 2 ? size * 2 : largestChunk;
    next = start + bytes;  // chunks are aligned for any block
    return start;
}

RecordArena::Use::Use(RecordArena* arena) : previous(currentArena) { currentArena = arena; }

RecordArena::Use::~Use() { currentArena = previous; }

namespace record_storage {

void* Allocate(size_t bytes, size_t alignment, bool& fromArena) {
    if (RecordArena* arena = currentArena) {
        void* block = arena->Allocate(bytes, alignment);
        fromArena = true;
        return block;
    }
    void* block = std::malloc(bytes > 0 ? bytes : 1);
    if (block == nullptr) {
        throw std::bad_alloc();  // the tool does not recover from memory exhaustion
    }
    fromArena = false;
    return block;
}

void Free(void* block, bool fromArena) {
    if (!fromArena) {
        std::free(block);
    }
}

}  // namespace record_storage
