/*
 * Runs one body on several threads: Serve keeps the first exception a body throws, and Wait, which
 * the destructor also calls, joins the threads and rethrows it.
 */
#include "helper_threads.h"

#include <utility>

HelperThreads::HelperThreads(unsigned count, std::function<void()>&& body, std::function<void()>&& onFailure) noexcept
    : body(std::move(body)), onFailure(std::move(onFailure)) {
    // Threads inherit the signal mask of the thread that starts them.
    platform::CleanupSignalsHeld held;
    try {
        platform::ReadyForUse(lock);
        threads.reset(new platform::SystemThread[count]);
    } catch (...) {
        return;
    }
    // Stops at the first refusal, so the threads below `started` are exactly those that Wait must
    // join.
    while (started < count && threads[started].Start(&HelperThreads::Enter, this)) {
        ++started;
    }
}

HelperThreads::~HelperThreads() {
    try {
        Wait();
    } catch (...) {
    }
}

void HelperThreads::Enter(void* helpers) { static_cast<HelperThreads*>(helpers)->Serve(); }

void HelperThreads::Serve() noexcept {
    try {
        body();
    } catch (...) {
        bool first;
        {
            std::lock_guard<std::mutex> held(lock);
            first = !failure;
            if (first) {
                failure = std::current_exception();
            }
        }
        // Runs after the lock is released; a later helper's exception is dropped.
        if (first && onFailure) {
            onFailure();
        }
    }
}

void HelperThreads::Wait() {
    if (!joined) {
        for (unsigned k = 0; k < started; ++k) {
            threads[k].Join();
        }
        joined = true;
    }
    // Needs no lock, as the helpers have been joined; emptied so that a second Wait, such as the
    // destructor's, throws nothing.
    if (failure) {
        std::rethrow_exception(std::exchange(failure, nullptr));
    }
}
