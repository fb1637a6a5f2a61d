#pragma once

// Bounds the bytes that read buffers hold at once and recycles large ones.
// Without a bound, reading ahead of the merge would hold whole folders in
// memory; without recycling, large blocks freed on another thread stay with
// the allocator.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

// Bytes read from a library file and not yet applied.
struct ByteBuffer {
    std::unique_ptr<unsigned char[]> data;  // not zero-filled: only bytes read are used
    size_t capacity = 0;
    size_t size = 0;
    uint64_t library = UINT64_MAX;  // which library the budget gave it to
};

class BufferBudget {
public:
    static constexpr uint64_t kNotWaitedFor = UINT64_MAX;

    // At most `limit` bytes are handed out at a time, with two exceptions
    // that keep the reading going: a buffer when none is out, and a buffer
    // for the library the merge waits for when no buffer of a library before
    // it is out (then only libraries after it hold the room, and they wait
    // for it).
    explicit BufferBudget(size_t limit) : limit(limit) {
        platform::ReadyForUse(lock);
        platform::ReadyForUse(changed);
    }

    // Hands out a buffer of at least `bytes` for library number `library`,
    // waiting for room unless one of the exceptions holds.
    ByteBuffer Acquire(size_t bytes, uint64_t library = kNotWaitedFor);
    // The same when there is room now; false, with nothing handed out, when
    // Acquire would wait.
    bool TryAcquire(size_t bytes, uint64_t library, ByteBuffer& buffer);
    // Says which library the merge waits for: libraries are handed to it in
    // order, so that one must never wait for room the ones after it hold.
    // Buffers given to no library in particular count as before every one.
    void WaitingFor(uint64_t library);
    // Grows a buffer handed out, keeping its bytes; bypasses the limit, as
    // only a file that grew while it was read needs it.
    void Grow(ByteBuffer& buffer, size_t capacity);
    // Gives a buffer back; any thread may. Never fails: it runs in the
    // deleters of shared pieces and on the way out of a failure.
    void Release(ByteBuffer&& buffer) noexcept;
    // Frees the buffers kept for reuse.
    void DropKept();
    // Ends the budget for a run that is failing: every Acquire, waiting or to
    // come, throws Cancelled, so that no reader waits for room that will
    // never come.
    void Cancel();

    struct Cancelled {};

private:
    bool Take(size_t bytes, uint64_t library, bool mayWait, ByteBuffer& buffer);
    // Books a buffer as handed out to `library`, or no longer; under the lock.
    void Count(ByteBuffer& buffer, uint64_t library);
    void Uncount(const ByteBuffer& buffer);
    // No buffer is out for a library before `library`, nor for no library
    // in particular.
    bool NothingOutBefore(uint64_t library) const;

    // Buffers from this size on are kept for reuse; smaller ones are cheap to
    // make and the allocator recycles them well.
    static constexpr size_t kRecycledSize = size_t{64} << 10;
    static constexpr size_t kKeptBuffers = 64;

    const size_t limit;
    std::mutex lock;
    std::condition_variable changed;
    uint64_t waitedFor = kNotWaitedFor;
    bool cancelled = false;
    unsigned waiting = 0;  // threads waiting for room
    // The smallest buffer any of them waits for, or one that has gone since
    // (it only wakes them once more): SIZE_MAX when none waits.
    size_t smallestWaiting = SIZE_MAX;
    size_t handedOut = 0;  // capacity of the buffers out
    std::map<uint64_t, size_t> outByLibrary;  // the same by library; no library counts as -1
    size_t keptBytes = 0;
    std::vector<ByteBuffer> kept;
};
