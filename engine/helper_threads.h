#pragma once

// The helper threads of one stage of a run. Each runs the same body, which
// takes its work from what the stage shares, until there is none; a helper
// that fails (out of memory) makes whatever waits for the stage's work stop
// waiting, and its failure is rethrown once, by Wait.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/platform.h"

class HelperThreads {
public:
    // Starts up to `count` threads running `body`, with the interrupt
    // signals held so that only the main thread ever handles one. Fewer when
    // the system will not give more, for whatever reason, none when there is
    // not even the memory to keep track of them (Count says how many): a
    // helper that cannot be had is no failure. `onFailure` runs once, on the
    // first helper whose body throws; it must not throw.
    HelperThreads(unsigned count, std::function<void()>&& body, std::function<void()>&& onFailure) noexcept;
    // Waits for every helper; a failure nobody asked for is dropped. Whatever
    // a helper may wait for must have been ended first (onFailure's work).
    ~HelperThreads();
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;

    unsigned Count() const { return started; }

    // Waits until every helper has ended, then rethrows the first failure of
    // any of them, once.
    void Wait();

private:
    static void Enter(void* helpers);
    void Serve() noexcept;

    std::function<void()> body;
    std::function<void()> onFailure;
    std::mutex lock;  // guards `failure`
    std::exception_ptr failure;
    std::unique_ptr<platform::SystemThread[]> threads;
    unsigned started = 0;
    bool joined = false;
};
