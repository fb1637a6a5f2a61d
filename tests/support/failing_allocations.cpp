/*
 * Replaces the global operator new and delete of the program it is linked into; a per-thread flag,
 * set and cleared by the guard object, decides whether a request reaches malloc or fails.
 */
#include "tests/support/failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool failing = false;

void* Allocate(size_t size) {
    // malloc(0) may return null, which would pass for exhaustion; asking for 1 byte instead keeps
    // null meaning failure.
    void* block = failing ? nullptr : std::malloc(size > 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* AllocateOrNull(size_t size) noexcept { return failing ? nullptr : std::malloc(size > 0 ? size : 1); }

}  // namespace

FailingAllocations::FailingAllocations() { failing = true; }
// Clears the flag of the thread it runs on, so a guard must end on the thread that made it.
FailingAllocations::~FailingAllocations() { failing = false; }

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
// Freeing ignores the flag, so unwinding can release earlier blocks while allocations fail.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
