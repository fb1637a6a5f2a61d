#pragma once

// Items numbered 0, 1, 2, ... handed from any number of threads to one taker,
// who gets them in their numbered order however they were put. The one way
// work moves between the run's threads: read-ahead libraries to the merge,
// library pieces to each applying thread, encoded ranges to the writer.
//
// A window bounds how far puts may run ahead of the taker; Close says that no
// more items come (takers drain what is there), Cancel ends every wait at
// once, now and later, for a run that is failing. The taker looks for the
// next item a moment before it sleeps, and putters wake it only when it
// sleeps: between threads that hand each other small pieces, a sleep and a
// wake-up cost more than the work.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "spin_wait.h"

template <typename T>
class OrderedHandover {
public:
    explicit OrderedHandover(size_t window = SIZE_MAX) : window(window) {
        platform::ReadyForUse(lock);
        platform::ReadyForUse(changed);
    }
    OrderedHandover(const OrderedHandover&) = delete;
    OrderedHandover& operator=(const OrderedHandover&) = delete;

    // Puts item `number`; each number once. Waits while it is `window` or
    // more ahead of the next item to take. False, with the item dropped,
    // when the handover is cancelled. May throw std::bad_alloc, with nothing
    // put.
    bool Put(uint64_t number, T item) {
        bool wake;
        {
            std::unique_lock<std::mutex> held(lock);
            if (number - taken >= window) {
                ++puttersWaiting;
                changed.wait(held, [&] { return cancelled || number - taken < window; });
                --puttersWaiting;
            }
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
            changed.notify_all();
        }
        return true;
    }

    // Puts the next `items` in order, numbered from Next(), in one go; for a
    // single thread that puts everything.
    bool PutInOrder(std::vector<T>& items) {
        bool wake;
        {
            std::lock_guard<std::mutex> held(lock);
            if (cancelled) {
                items.clear();
                return false;
            }
            for (T& item : items) {
                slots.emplace_back(std::move(item));
            }
            items.clear();
            wake = takerSleeping;
            nextReady.store(!slots.empty() && slots.front().has_value(), std::memory_order_release);
        }
        if (wake) {
            changed.notify_all();
        }
        return true;
    }

    // The number the next PutInOrder item gets.
    uint64_t Next() {
        std::lock_guard<std::mutex> held(lock);
        return taken + slots.size();
    }

    // Takes the items from the next one on that are in place, in order, at
    // most `most`, into `into` (cleared first). Waits for the next one.
    // False when none comes: the handover is cancelled, or closed and
    // drained.
    bool TakeReady(std::vector<T>& into, size_t most = SIZE_MAX) {
        into.clear();
        spin_wait::Briefly([this] {
            return nextReady.load(std::memory_order_acquire) || ended.load(std::memory_order_acquire);
        });
        bool wake;
        {
            std::unique_lock<std::mutex> held(lock);
            if (!Ready()) {
                takerSleeping = true;
                changed.wait(held, [this] { return Ready(); });
                takerSleeping = false;
            }
            if (cancelled) {
                return false;
            }
            while (into.size() < most && !slots.empty() && slots.front().has_value()) {
                into.push_back(std::move(*slots.front()));
                slots.pop_front();
                ++taken;
            }
            nextReady.store(!slots.empty() && slots.front().has_value(), std::memory_order_release);
            wake = puttersWaiting > 0 && !into.empty();
        }
        if (wake) {
            changed.notify_all();
        }
        return !into.empty();
    }

    // Takes the next item; false as TakeReady.
    bool Take(T& item) {
        std::vector<T> one;
        if (!TakeReady(one, 1)) {
            return false;
        }
        item = std::move(one.front());
        return true;
    }

    // No item is put after this; the taker gets what is there, then false.
    void Close() {
        {
            std::lock_guard<std::mutex> held(lock);
            closed = true;
            ended.store(true, std::memory_order_release);
        }
        changed.notify_all();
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
            ended.store(true, std::memory_order_release);
            dropped.swap(slots);
        }
        changed.notify_all();
        // Only the first Cancel gets here, and nothing else touches it.
        dropped.clear();
    }

    // How many items were taken.
    uint64_t Taken() {
        std::lock_guard<std::mutex> held(lock);
        return taken;
    }

private:
    // Under the lock: the taker has something to do.
    bool Ready() const { return cancelled || (!slots.empty() && slots.front().has_value()) || (closed && slots.empty()); }

    const size_t window;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::optional<T>> slots;  // from the next to take on
    // What Cancel drops, freed outside the lock. Made beforehand: even an
    // empty deque allocates.
    std::deque<std::optional<T>> dropped;
    uint64_t taken = 0;
    unsigned puttersWaiting = 0;
    bool takerSleeping = false;
    bool closed = false;
    bool cancelled = false;
    // Looked at without the lock by a taker about to sleep.
    std::atomic<bool> nextReady{false};
    std::atomic<bool> ended{false};
};
