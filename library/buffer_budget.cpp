/*
 * Shares one mutex and one condition variable between threads that take buffers and threads that
 * give them back. Acquire waits for its turn and for room, charges the buffer to `handedOut`, and
 * Release takes that charge off and may keep the memory for a later Acquire or Reuse. Whatever can
 * let a waiter go on, a turn passed, bytes returned or a cancel, is followed by a notify of all
 * waiters, as each waits for a different turn.
 */
#include "buffer_budget.h"

#include <algorithm>
#include <utility>

ByteBuffer BufferBudget::Acquire(uint64_t turn, size_t bytes, bool keepTurn) {
    ByteBuffer buffer;
    std::vector<ByteBuffer> surplus;  // freed outside the lock
    {
        std::unique_lock<std::mutex> held(lock);
        // With a limit of 100 and 60 bytes out, a request for 40 goes ahead and one for 50 waits,
        // even if its turn has come.
        changed.wait(held,
                     [&] { return cancelled || (nextTurn == turn && (handedOut == 0 || handedOut + bytes <= limit)); });
        if (cancelled) {
            throw Cancelled();
        }
        // The smallest kept buffer that is large enough.
        size_t best = kept.size();
        for (size_t k = 0; k < kept.size(); ++k) {
            if (kept[k].capacity >= bytes && (best == kept.size() || kept[k].capacity < kept[best].capacity)) {
                best = k;
            }
        }
        if (best < kept.size()) {
            buffer = std::move(kept[best]);
            kept.erase(kept.begin() + static_cast<ptrdiff_t>(best));
            keptBytes -= buffer.capacity;
        } else {
            // Kept buffers too small to serve make room for the new one.
            while (!kept.empty() && handedOut + keptBytes + bytes > limit) {
                keptBytes -= kept.back().capacity;
                surplus.push_back(std::move(kept.back()));
                kept.pop_back();
            }
            // A request for nothing is charged one byte, so that `handedOut == 0` still means that
            // no buffer is out.
            buffer.capacity = bytes > 0 ? bytes : 1;
        }
        // Charged before the memory exists, because the allocation runs outside the lock and other
        // threads must already see the room as taken.
        handedOut += buffer.capacity;
        if (!keepTurn) {
            ++nextTurn;
        }
    }
    changed.notify_all();
    surplus.clear();
    if (buffer.data == nullptr) {
        try {
            buffer.data.reset(new unsigned char[buffer.capacity]);
        } catch (...) {
            // The charge goes back and the waiters are woken, or they would wait for room that no
            // Release will return.
            size_t reserved = buffer.capacity;
            buffer.capacity = 0;
            {
                std::lock_guard<std::mutex> held(lock);
                handedOut -= reserved;
            }
            changed.notify_all();
            throw;
        }
    }
    // A recycled buffer still carries the size of its last use.
    buffer.size = 0;
    return buffer;
}

void BufferBudget::PassTurn(uint64_t turn) {
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] { return cancelled || nextTurn >= turn; });
        if (cancelled) {
            throw Cancelled();
        }
        // Only the current turn moves the counter; adding one for a turn already passed would skip
        // a file still waiting.
        if (nextTurn == turn) {
            ++nextTurn;
        }
    }
    changed.notify_all();
}

void BufferBudget::Grow(ByteBuffer& buffer, size_t capacity) {
    if (capacity <= buffer.capacity) {
        return;
    }
    // Allocated before anything changes: if this throws, the buffer and the count are as they
    // were.
    std::unique_ptr<unsigned char[]> grown(new unsigned char[capacity]);
    if (buffer.size > 0) {
        std::copy(buffer.data.get(), buffer.data.get() + buffer.size, grown.get());
    }
    std::lock_guard<std::mutex> held(lock);
    handedOut += capacity - buffer.capacity;
    buffer.data = std::move(grown);
    buffer.capacity = capacity;
}

void BufferBudget::Release(ByteBuffer&& buffer) {
    // Moving empties the pointer but only copies the two numbers, so the caller's are cleared by
    // hand. Memory that is not kept is freed when this local goes, after the lock is released.
    ByteBuffer released = std::move(buffer);
    buffer.capacity = 0;
    buffer.size = 0;
    {
        std::lock_guard<std::mutex> held(lock);
        handedOut -= released.capacity;
        if (released.capacity >= kRecycledSize && kept.size() < kKeptBuffers &&
            handedOut + keptBytes + released.capacity <= limit) {
            keptBytes += released.capacity;
            kept.push_back(std::move(released));
        }
    }
    changed.notify_all();
}

void BufferBudget::Cancel() {
    {
        std::lock_guard<std::mutex> held(lock);
        // Set under the lock, so that a waiter cannot test the flag, miss the change and then
        // sleep through the notify.
        cancelled = true;
    }
    changed.notify_all();
}

ByteBuffer BufferBudget::Reuse(size_t bytes) {
    ByteBuffer buffer;
    {
        std::lock_guard<std::mutex> held(lock);
        if (!kept.empty()) {
            buffer = std::move(kept.back());
            kept.pop_back();
            keptBytes -= buffer.capacity;
            handedOut += buffer.capacity;
        }
    }
    if (buffer.data == nullptr) {
        buffer.data.reset(new unsigned char[bytes]);
        buffer.capacity = bytes;
        std::lock_guard<std::mutex> held(lock);
        handedOut += bytes;
    } else if (buffer.capacity < bytes) {
        Grow(buffer, bytes);
    }
    buffer.size = 0;
    return buffer;
}
