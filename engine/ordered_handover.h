#pragma once

// Items numbered 0, 1, 2, ... handed from any number of threads to one
// taker, who gets them in their numbered order however they were put: the
// libraries the helpers read, in the order the merge takes them.
//
// Cancel ends every wait at once, now and later, for a run that is failing.
// The taker looks for the next item a moment before it sleeps, and putters
// wake it only when it sleeps: between threads that hand each other small
// pieces, a sleep and a wake-up cost more than the work.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/platform.h"
#include "spin_wait.h"

template <typename T>
class OrderedHandover {
public:
    // The taker looks for the next item `polls` times before it sleeps.
    explicit OrderedHandover(int polls) : polls(polls) {
        platform::ReadyForUse(lock);
        platform::ReadyForUse(changed);
    }
    OrderedHandover(const OrderedHandover&) = delete;
    OrderedHandover& operator=(const OrderedHandover&) = delete;

    // Puts item `number`, each number once and none before the next to take.
    // False, with the item dropped, once the handover is cancelled. May
    // throw std::bad_alloc, with nothing put.
    bool Put(uint64_t number, T&& item) {
        bool wake;
        {
            std::lock_guard<std::mutex> held(lock);
            if (cancelled) {
                return false;
            }
            size_t at = static_cast<size_t>(number - taken);
            if (slots.size() <= at) {
                slots.resize(at + 1);
            }
            slots[at] = std::move(item);
            wake = takerSleeping && at == 0;
            if (at == 0) {
                nextReady.store(true, std::memory_order_release);
            }
        }
        if (wake) {
            changed.notify_one();
        }
        return true;
    }

    // Takes the next item, waiting for it; false once the handover is
    // cancelled.
    bool Take(T& item) {
        spin_wait::Briefly(polls, [this] { return nextReady.load(std::memory_order_acquire); });
        std::unique_lock<std::mutex> held(lock);
        auto ready = [this] { return cancelled || (!slots.empty() && slots.front().has_value()); };
        if (!ready()) {
            takerSleeping = true;
            changed.wait(held, ready);
            takerSleeping = false;
        }
        return TakeNext(item);
    }

    // Takes the next item when it is there; false when it is not, or the
    // handover is cancelled.
    bool TryTake(T& item) {
        if (!nextReady.load(std::memory_order_acquire)) {
            return false;
        }
        std::lock_guard<std::mutex> held(lock);
        return TakeNext(item);
    }

    // Every wait ends, and every later call returns false at once. Items
    // still held are dropped. Allocates nothing, so that a failing run may
    // always cancel.
    void Cancel() {
        {
            std::lock_guard<std::mutex> held(lock);
            if (cancelled) {
                return;
            }
            cancelled = true;
            nextReady.store(true, std::memory_order_release);
            dropped.swap(slots);
        }
        changed.notify_all();
        // Only the first Cancel gets here, and nothing else touches it.
        dropped.clear();
    }

private:
    // Under the lock.
    bool TakeNext(T& item) {
        if (cancelled || slots.empty() || !slots.front().has_value()) {
            return false;
        }
        item = std::move(*slots.front());
        slots.pop_front();
        ++taken;
        nextReady.store(!slots.empty() && slots.front().has_value(), std::memory_order_release);
        return true;
    }

    const int polls;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::optional<T>> slots;  // from the next to take on
    // What Cancel drops, freed outside the lock. Made beforehand: even an
    // empty deque allocates.
    std::deque<std::optional<T>> dropped;
    uint64_t taken = 0;
    bool takerSleeping = false;
    bool cancelled = false;
    // Looked at without the lock by a taker about to sleep.
    std::atomic<bool> nextReady{false};
};
