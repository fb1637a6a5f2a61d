#pragma once

// Bounds the bytes that the buffers of libraries read ahead of the merge
// hold at once, and reuses large buffers: without a bound, reading ahead
// would hold whole folders in memory; without reuse, every buffer's pages
// would be new to the system (a page fault each) and large blocks freed on
// another thread would stay with the allocator.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

// Bytes read from a library file.
struct ByteBuffer {
    std::unique_ptr<unsigned char[]> data;  // not zero-filled: only bytes read are used
    size_t capacity = 0;
    size_t size = 0;
};

class BufferBudget {
public:
    static constexpr uint64_t kNotWaitedFor = UINT64_MAX;

    // At most `limit` bytes are handed out at a time, with two exceptions
    // that keep the reading going: a buffer when none is out, and a buffer
    // for the library the merge waits for (the libraries before it are
    // merged and have given their buffers back, so only libraries after it,
    // which wait for it, hold the room). Buffers of at least `reusedSize`
    // bytes, `reusedBuffers` at most and as many as fit the limit, are kept
    // for reuse when given back.
    BufferBudget(size_t limit, size_t reusedSize, size_t reusedBuffers);

    // Hands out a buffer of at least `bytes` for library number `library`,
    // waiting for room unless one of the exceptions holds, or `mayNotWait`
    // (the thread that takes the libraries, which gives the room back, must
    // never wait for it). Throws std::bad_alloc, with the budget as it was,
    // or Cancelled.
    ByteBuffer Acquire(size_t bytes, uint64_t library = kNotWaitedFor, bool mayNotWait = false);
    // Says which library the merge waits for; libraries are merged in order.
    void WaitingFor(uint64_t library);
    // Grows a buffer handed out, keeping its bytes; bypasses the limit, as
    // only a file that grew while it was read needs it. Throws
    // std::bad_alloc with the buffer and the budget as they were.
    void Grow(ByteBuffer& buffer, size_t capacity);
    // Gives a buffer back; any thread may. Never fails: it runs on the way
    // out of a failure too.
    void Release(ByteBuffer&& buffer) noexcept;
    // The buffer stays with its holder for good and no longer counts.
    void Detach(ByteBuffer& buffer) noexcept;
    // Ends the budget for a run that is failing: every Acquire, waiting or to
    // come, throws Cancelled, so that no reader waits for room that will
    // never come.
    void Cancel();

    struct Cancelled {};

private:
    // Counts `bytes` as given back and wakes the readers the room is for.
    void GiveBack(std::unique_lock<std::mutex>& held, size_t bytes) noexcept;

    const size_t limit;
    const size_t reusedSize;
    const size_t reusedBuffers;
    std::mutex lock;
    std::condition_variable changed;
    uint64_t waitedFor = kNotWaitedFor;
    bool cancelled = false;
    unsigned waiting = 0;  // threads waiting for room
    size_t handedOut = 0;  // capacity of the buffers out
    size_t keptBytes = 0;
    // For reuse. Room for them is made before the first is kept, so that
    // giving one back never allocates.
    std::vector<ByteBuffer> kept;
};
