#pragma once

// One file read by several threads at once, slice by slice, and taken by
// one thread as a stream in order: default.mtl, whose bytes the merge must
// check one entry after the other, is read by the helpers that read the
// other libraries ahead, so that the system's copying of its bytes runs on
// several threads while the main thread only checks them.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "buffer_budget.h"
#include "ordered_handover.h"

class SlicedReading {
public:
    // Slices of `sliceSize` bytes cover the `size` bytes the file held when
    // it was opened; their buffers come from `budget`, numbered by slice.
    // The stream must stay open until Finish has returned.
    SlicedReading(FILE* stream, uint64_t size, size_t sliceSize, BufferBudget& budget);
    SlicedReading(const SlicedReading&) = delete;
    SlicedReading& operator=(const SlicedReading&) = delete;

    // Reads slices until none is left or the reading is finished; any
    // number of threads at once. Never throws: running out of memory is
    // handed to the taker.
    void ReadSlices() noexcept;
    // Reads one slice, if one is left to read and, unless `mayWait`, its
    // buffer can be had without waiting for room: false when not. A thread
    // whose work gives room back must not wait for it.
    bool ReadSlice(bool mayWait) noexcept;

    // The next slice of the file's bytes, in order: the slices read, then
    // what the file holds beyond its size when it was opened, in slices
    // read here. False at the end: after a slice shorter than it should be
    // (the file shrank), or once a read failed, which puts the system's
    // words for why in `failure`. The
    // slice's buffer goes back to the budget once done with. For one thread.
    // Throws BufferBudget::Cancelled once the reading is finished,
    // std::bad_alloc when a reader ran out of memory.
    bool Next(ByteBuffer& slice, std::string& failure);

    // No slice is read after this; waits of readers and of the taker end.
    // Any thread may.
    void Cancel();

    // Cancels, and returns once no slice is being read:
    // the stream may be closed. Readers waiting for room stop waiting; the
    // budget is done with.
    void Finish();

private:
    size_t SliceBytes(uint64_t k) const;

    struct Slice {
        ByteBuffer bytes;
        std::string failure;  // the read failed: the system's words
        bool outOfMemory = false;
    };

    FILE* stream;
    const uint64_t size;
    const size_t sliceSize;
    const uint64_t slices;
    BufferBudget& budget;
    OrderedHandover<Slice> handover;
    std::atomic<uint64_t> next{0};  // the next slice to read
    std::atomic<bool> outOfMemory{false};  // a slice could not be handed over

    // Readers inside ReadSlices, for Finish to wait for.
    std::mutex lock;
    std::condition_variable idle;
    unsigned reading = 0;

    // The taker's position.
    uint64_t taken = 0;
    uint64_t beyond = 0;  // read past the slices, at the end
    bool ended = false;
};
