#pragma once

// Pages of memory and of files, readied or started ahead of need: a merge
// fills megabytes of fresh memory and writes them to a file, and the system
// does both faster when told in large pieces than one page at a time.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

// Makes the pages of [at, at + bytes) ready to be written, in one go,
// instead of one fault each as they are first written: memory about to be
// filled. What the range holds stays as it is. Where the system cannot,
// each page is touched instead (a byte of it written back as it was).
void ReadyPagesForWriting(void* at, size_t bytes) noexcept;

// The backends' way where the system cannot ready pages: each page of
// `page` bytes that [at, at + bytes) lies in is touched where the range meets
// it, its byte written back as it was, so that what the memory holds stays.
inline void TouchPages(uintptr_t at, size_t bytes, uintptr_t page) noexcept {
    for (uintptr_t p = at; p < at + bytes; p = (p | (page - 1)) + 1) {
        volatile unsigned char* byte = reinterpret_cast<volatile unsigned char*>(p);
        *byte = *byte;
    }
}

// Starts putting [offset, offset + bytes) of the file of `stream`, written
// and flushed from the stream, on the disk, without waiting for it: the
// flush to disk that makes the file durable then has less left to wait
// for. Nothing where the system has no such call; failures are the flush's
// to tell.
void StartWriteback(FILE* stream, uint64_t offset, uint64_t bytes) noexcept;

}  // namespace platform
