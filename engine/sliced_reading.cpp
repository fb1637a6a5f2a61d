#include "sliced_reading.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/platform.h"

SlicedReading::SlicedReading(FILE* stream, uint64_t size, size_t sliceSize, BufferBudget& budget)
    : stream(stream),
      size(size),
      sliceSize(sliceSize > 0 ? sliceSize : 1),
      slices((size + this->sliceSize - 1) / this->sliceSize),
      budget(budget) {
    platform::ReadyForUse(lock);
    platform::ReadyForUse(idle);
}

size_t SlicedReading::SliceBytes(uint64_t k) const {
    return static_cast<size_t>(std::min<uint64_t>(sliceSize, size - k * sliceSize));
}

void SlicedReading::ReadSlices() noexcept {
    while (ReadSlice(true)) {
    }
}

bool SlicedReading::ReadSlice(bool mayWait) noexcept {
    if (next.load(std::memory_order_relaxed) >= slices) {
        return false;
    }
    {
        std::lock_guard<std::mutex> held(lock);
        ++reading;
    }
    struct Leave {
        SlicedReading& reading;
        ~Leave() {
            std::lock_guard<std::mutex> held(reading.lock);
            if (--reading.reading == 0) {
                reading.idle.notify_all();
            }
        }
    } leave{*this};
    Slice slice;
    uint64_t k;
    try {
        if (mayWait) {
            k = next.fetch_add(1);
            if (k >= slices) {
                return false;
            }
            slice.bytes = budget.Acquire(SliceBytes(k), k);
        } else {
            // The slice is claimed only once its buffer is had.
            k = next.load();
            do {
                if (k >= slices || !budget.TryAcquire(SliceBytes(k), k, slice.bytes)) {
                    return false;
                }
                if (next.compare_exchange_strong(k, k + 1)) {
                    break;
                }
                budget.Release(std::move(slice.bytes));  // another took it; k is the next now
            } while (true);
        }
    } catch (const BufferBudget::Cancelled&) {
        return false;  // finished
    } catch (const std::bad_alloc&) {
        if (!mayWait) {
            return false;  // someone else claims it, and learns of it
        }
        // The taker learns of it when it comes to this slice, after the
        // ones before it, as reading the file in order would have it.
        slice.outOfMemory = true;
    }
    uint64_t offset = k * sliceSize;
    size_t wanted = SliceBytes(k);
    if (!slice.outOfMemory) {
        try {
            slice.bytes.size = platform::ReadFileAt(stream, offset, slice.bytes.data.get(), wanted, slice.failure);
        } catch (const std::bad_alloc&) {
            slice.outOfMemory = true;  // the system had not the memory to read it, or to say why not
        }
    }
    try {
        if (!handover.Put(k, std::move(slice))) {
            return false;  // finished; the handover dropped the slice
        }
    } catch (const std::bad_alloc&) {
        // Nothing was put: the taker must not wait for it.
        outOfMemory.store(true);
        handover.Cancel();
        return false;
    }
    return true;
}

bool SlicedReading::Next(ByteBuffer& slice, std::string& failure) {
    if (ended) {
        return false;
    }
    if (taken == slices) {
        // Whatever the file holds beyond its size when it was opened.
        slice = budget.Acquire(sliceSize, BufferBudget::kNotWaitedFor);
        slice.size = platform::ReadFileAt(stream, size + beyond, slice.data.get(), sliceSize, failure);
        beyond += slice.size;
        ended = slice.size < sliceSize || !failure.empty();
        if (slice.size == 0) {
            budget.Release(std::move(slice));
            return false;
        }
        return true;
    }
    budget.WaitingFor(taken);
    Slice next;
    if (!handover.Take(next)) {
        if (outOfMemory.load()) {
            throw std::bad_alloc();
        }
        throw BufferBudget::Cancelled();
    }
    if (next.outOfMemory) {
        throw std::bad_alloc();
    }
    uint64_t expected = std::min<uint64_t>(sliceSize, size - taken * sliceSize);
    ++taken;
    slice = std::move(next.bytes);
    if (!next.failure.empty()) {
        failure = next.failure;
        ended = true;
    } else if (slice.size < expected) {
        ended = true;  // the file shrank: what there is ends here
    }
    return true;
}

void SlicedReading::Cancel() {
    next.store(slices);
    handover.Cancel();
    budget.Cancel();
}

void SlicedReading::Finish() {
    Cancel();
    std::unique_lock<std::mutex> held(lock);
    idle.wait(held, [this] { return reading == 0; });
}
