#include "buffer_budget.h"

#include <algorithm>
#include <utility>

namespace {

// Where a buffer counts in outByLibrary: libraries in order, buffers of no
// library in particular before them.
uint64_t Position(uint64_t library) { return library == BufferBudget::kNotWaitedFor ? 0 : library + 1; }

}  // namespace

ByteBuffer BufferBudget::Acquire(size_t bytes, uint64_t library) {
    ByteBuffer buffer;
    Take(bytes, library, true, buffer);
    return buffer;
}

bool BufferBudget::TryAcquire(size_t bytes, uint64_t library, ByteBuffer& buffer) {
    return Take(bytes, library, false, buffer);
}

bool BufferBudget::Take(size_t bytes, uint64_t library, bool mayWait, ByteBuffer& buffer) {
    buffer = ByteBuffer();
    std::vector<ByteBuffer> surplus;  // freed outside the lock
    {
        std::unique_lock<std::mutex> held(lock);
        // Room for the buffers kept for reuse, made before one of a size worth
        // keeping is out: giving a buffer back must never allocate.
        if (bytes >= kRecycledSize && kept.capacity() == 0) {
            kept.reserve(kKeptBuffers);
        }
        auto mayGo = [&] {
            return cancelled || handedOut == 0 || handedOut + bytes <= limit ||
                   (library != kNotWaitedFor && library == waitedFor && NothingOutBefore(library));
        };
        if (!mayGo()) {
            if (!mayWait) {
                return false;
            }
            ++waiting;
            smallestWaiting = std::min(smallestWaiting, bytes);
            changed.wait(held, mayGo);
            if (--waiting == 0) {
                smallestWaiting = SIZE_MAX;
            }
        }
        if (cancelled) {
            throw Cancelled();
        }
        // The smallest kept buffer that is large enough, and not so large
        // that a small file would hold the room of a large one.
        size_t best = kept.size();
        for (size_t k = 0; k < kept.size() && bytes >= kRecycledSize / 2; ++k) {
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
            // Kept buffers too small to serve make room for the new one.
            while (!kept.empty() && handedOut + keptBytes + bytes > limit) {
                keptBytes -= kept.back().capacity;
                surplus.push_back(std::move(kept.back()));
                kept.pop_back();
            }
            buffer.capacity = bytes > 0 ? bytes : 1;
        }
        Count(buffer, library);
    }
    surplus.clear();
    if (buffer.data == nullptr) {
        try {
            buffer.data.reset(new unsigned char[buffer.capacity]);
        } catch (...) {
            std::lock_guard<std::mutex> held(lock);
            Uncount(buffer);
            throw;
        }
    }
    buffer.size = 0;
    return true;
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
    if (buffer.size > 0) {
        std::copy(buffer.data.get(), buffer.data.get() + buffer.size, grown.get());
    }
    std::lock_guard<std::mutex> held(lock);
    Uncount(buffer);
    buffer.data = std::move(grown);
    buffer.capacity = capacity;
    Count(buffer, buffer.library);
}

void BufferBudget::Release(ByteBuffer&& buffer) noexcept {
    ByteBuffer released = std::move(buffer);
    buffer.capacity = 0;
    buffer.size = 0;
    bool wake;
    {
        std::lock_guard<std::mutex> held(lock);
        Uncount(released);
        // Room for every buffer kept was made in Acquire: giving one back
        // runs in deleters and on the way out of a failure, and must not fail.
        if (released.capacity >= kRecycledSize && kept.size() < kept.capacity() &&
            handedOut + keptBytes + released.capacity <= limit) {
            keptBytes += released.capacity;
            kept.push_back(std::move(released));
        }
        // Waking every waiting reader for each small buffer would cost more
        // than the reading: they are woken once the smallest buffer waited
        // for fits, or half the room is free, or the library the merge waits
        // for may go ahead.
        wake = waiting > 0 && (handedOut + smallestWaiting <= limit || handedOut <= limit / 2 ||
                               (waitedFor != kNotWaitedFor && NothingOutBefore(waitedFor)));
    }
    if (wake) {
        changed.notify_all();
    }
}

void BufferBudget::DropKept() {
    std::vector<ByteBuffer> dropped;
    {
        std::lock_guard<std::mutex> held(lock);
        dropped.swap(kept);
        keptBytes = 0;
    }
}

void BufferBudget::Cancel() {
    {
        std::lock_guard<std::mutex> held(lock);
        cancelled = true;
    }
    changed.notify_all();
}

void BufferBudget::Count(ByteBuffer& buffer, uint64_t library) {
    buffer.library = library;
    handedOut += buffer.capacity;
    outByLibrary[Position(library)] += buffer.capacity;
}

void BufferBudget::Uncount(const ByteBuffer& buffer) {
    handedOut -= buffer.capacity;
    auto out = outByLibrary.find(Position(buffer.library));
    if (out != outByLibrary.end() && (out->second -= buffer.capacity) == 0) {
        outByLibrary.erase(out);
    }
}

bool BufferBudget::NothingOutBefore(uint64_t library) const {
    return outByLibrary.empty() || outByLibrary.begin()->first >= Position(library);
}
