#pragma once

// Bounds the bytes that read buffers hold at once and hands the buffers out
// in the order the files are read, recycling large ones. Without a bound,
// reading ahead of the merge would hold whole folders in memory; without
// recycling, large blocks freed on another thread stay with the allocator.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Bytes read from a library file and not yet applied.
struct ByteBuffer {
    std::unique_ptr<unsigned char[]> data;  // not zero-filled: only bytes read are used
    size_t capacity = 0;
    size_t size = 0;
};

class BufferBudget {
public:
    // At most `limit` bytes are handed out at a time, except that one buffer
    // of any size is handed out when none is out.
    explicit BufferBudget(size_t limit) : limit(limit) {}

    // Waits for turn `turn` (turns are granted in increasing order, from 0)
    // and for room, then hands out a buffer of at least `bytes`. The turn
    // passes on unless `keepTurn` is set; then PassTurn passes it.
    ByteBuffer Acquire(uint64_t turn, size_t bytes, bool keepTurn = false);
    // Passes a turn on that takes no buffer (a file that did not open), or
    // that Acquire kept; a turn passed already stays passed.
    void PassTurn(uint64_t turn);
    // Grows a buffer handed out, keeping its bytes; bypasses the limit, as
    // only a file that grew while it was read needs it.
    void Grow(ByteBuffer& buffer, size_t capacity);
    // A buffer of at least `bytes` outside the turns and the limit, for work
    // after the reading: a kept buffer when there is one, so that memory the
    // reading touched serves again.
    ByteBuffer Reuse(size_t bytes);
    // Gives a buffer back; any thread may.
    void Release(ByteBuffer&& buffer);
    // Ends the budget for a run that is failing: every Acquire and PassTurn,
    // waiting or to come, throws Cancelled, so that no reader waits for room
    // that will never come.
    void Cancel();

    struct Cancelled {};

private:
    // Buffers from this size on are kept for reuse; smaller ones are cheap to
    // make and the allocator recycles them well.
    static constexpr size_t kRecycledSize = size_t{64} << 10;
    static constexpr size_t kKeptBuffers = 64;

    const size_t limit;
    std::mutex lock;
    std::condition_variable changed;
    uint64_t nextTurn = 0;
    bool cancelled = false;
    size_t handedOut = 0;  // capacity of the buffers out
    size_t keptBytes = 0;
    std::vector<ByteBuffer> kept;
};
