/*
 * Caps the bytes of buffers handed out at one time and keeps some large ones for reuse. Acquire
 * counts a buffer's capacity in handedOut, Grow adds to it, and Release or Detach takes it off.
 * Threads share the counters, the kept buffers and the cancelled flag, so these are touched under
 * lock, while new buffers are allocated outside it.
 */
#include "buffer_budget.h"

#include <algorithm>
#include <utility>

BufferBudget::BufferBudget(size_t limit, size_t reusedSize, size_t reusedBuffers)
    : limit(limit), reusedSize(reusedSize), reusedBuffers(reusedBuffers) {
    platform::ReadyForUse(lock);
    platform::ReadyForUse(changed);
}

ByteBuffer BufferBudget::Acquire(size_t bytes, uint64_t library, bool mayNotWait) {
    ByteBuffer buffer;
    {
        std::unique_lock<std::mutex> held(lock);
        // Reserved here because Release is noexcept: it keeps a buffer only while kept has spare
        // capacity, so its push_back never allocates.
        if (bytes >= reusedSize && kept.capacity() == 0) {
            kept.reserve(reusedBuffers);
        }
        // With nothing handed out, even a request larger than limit passes. With a limit of 100
        // and 60 out, 50 must wait, unless it is for the library named by WaitingFor, which
        // buffers held for others must not block.
        auto mayGo = [&] {
            return mayNotWait || cancelled || handedOut == 0 || handedOut + bytes <= limit ||
                   (library != kNotWaitedFor && library == waitedFor);
        };
        if (!mayGo()) {
            ++waiting;
            changed.wait(held, mayGo);
            --waiting;
        }
        if (cancelled) {
            throw Cancelled();
        }
        // The smallest kept buffer that is large enough, and not so large
        // that a small file would hold the room of a large one.
        size_t best = kept.size();
        // Kept buffers have at least reusedSize bytes, so a request below half of that cannot
        // match. One for 100 accepts capacities from 100 to 201; of 150 and 180 it takes 150.
        for (size_t k = 0; k < kept.size() && bytes >= reusedSize / 2; ++k) {
            if (kept[k].capacity >= bytes && kept[k].capacity / 2 <= bytes &&
                (best == kept.size() || kept[k].capacity < kept[best].capacity)) {
                best = k;
            }
        }
        if (best < kept.size()) {
            buffer = std::move(kept[best]);
            kept.erase(kept.begin() + static_cast<ptrdiff_t>(best));
            keptBytes -= buffer.capacity;
        } else {
            buffer.capacity = bytes > 0 ? bytes : 1;
        }
        // Counted before the allocation below, so other threads see the room as taken meanwhile.
        handedOut += buffer.capacity;
    }
    if (buffer.data == nullptr) {
        try {
            buffer.data.reset(new unsigned char[buffer.capacity]);
        } catch (...) {
            std::lock_guard<std::mutex> held(lock);
            handedOut -= buffer.capacity;
            throw;
        }
    }
    buffer.size = 0;
    return buffer;
}

void BufferBudget::WaitingFor(uint64_t library) {
    bool wake;
    {
        std::lock_guard<std::mutex> held(lock);
        wake = waiting > 0 && waitedFor != library;
        waitedFor = library;
    }
    if (wake) {
        changed.notify_all();
    }
}

void BufferBudget::Grow(ByteBuffer& buffer, size_t capacity) {
    if (capacity <= buffer.capacity) {
        return;
    }
    std::unique_ptr<unsigned char[]> grown(new unsigned char[capacity]);
    std::copy(buffer.data.get(), buffer.data.get() + buffer.size, grown.get());
    // Growing never waits, so handedOut may pass limit here.
    std::lock_guard<std::mutex> held(lock);
    handedOut += capacity - buffer.capacity;
    buffer.data = std::move(grown);
    buffer.capacity = capacity;
}

void BufferBudget::Release(ByteBuffer&& buffer) noexcept {
    ByteBuffer released = std::move(buffer);
    buffer.capacity = 0;
    buffer.size = 0;
    const size_t bytes = released.capacity;
    std::unique_lock<std::mutex> held(lock);
    if (bytes >= reusedSize && kept.size() < kept.capacity() && keptBytes + bytes <= limit) {
        keptBytes += bytes;
        kept.push_back(std::move(released));
    }
    GiveBack(held, bytes);
}

void BufferBudget::Detach(ByteBuffer& buffer) noexcept {
    std::unique_lock<std::mutex> held(lock);
    // The bytes stay with the caller; with capacity 0, a later Release takes nothing off the
    // count.
    GiveBack(held, std::exchange(buffer.capacity, 0));
}

void BufferBudget::GiveBack(std::unique_lock<std::mutex>& held, size_t bytes) noexcept {
    // Waking the waiting readers for each buffer given back would cost more
    // than the reading (and most would only wait again): they are woken once
    // half the room is free.
    bool wake = waiting > 0 && handedOut > limit / 2 && handedOut - bytes <= limit / 2;
    handedOut -= bytes;
    held.unlock();
    if (wake) {
        changed.notify_all();
    }
}

void BufferBudget::Cancel() {
    {
        std::lock_guard<std::mutex> held(lock);
        // Set under the lock, so a thread cannot find it unset and then sleep through the
        // notification.
        cancelled = true;
    }
    changed.notify_all();
}
