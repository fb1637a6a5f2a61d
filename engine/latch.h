#pragma once

// Counts down to zero once; Wait() returns when it got there. The last
// CountDown notifies under the lock, so a waiter that returns from Wait() may
// destroy the latch at once: the counting thread touches nothing after it.

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/platform.h"

class Latch {
public:
    explicit Latch(size_t count) : left(count) {
        platform::ReadyForUse(lock);
        platform::ReadyForUse(reached);
    }
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    // Adds to the count; only before it reached zero.
    void Add(size_t n) {
        std::lock_guard<std::mutex> held(lock);
        left += n;
    }

    void CountDown() {
        std::lock_guard<std::mutex> held(lock);
        if (left > 0 && --left == 0) {
            reached.notify_all();
        }
    }

    void Wait() {
        std::unique_lock<std::mutex> held(lock);
        reached.wait(held, [this] { return left == 0; });
    }

    bool Done() {
        std::lock_guard<std::mutex> held(lock);
        return left == 0;
    }

private:
    std::mutex lock;
    std::condition_variable reached;
    size_t left;
};
