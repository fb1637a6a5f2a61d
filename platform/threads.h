#pragma once

// What the helper thread (the one that gives a merge's memory back) needs of
// the system: a small stack of its own, a heap that lets it free what
// another thread allocated, and the interrupt signals kept for the main
// thread.

namespace platform {

// Holds back, for its lifetime, the signals that end a replacement in
// progress. Threads started meanwhile keep them held for good, so that only
// the main thread ever handles them.
class CleanupSignalsHeld {
public:
    CleanupSignalsHeld();
    ~CleanupSignalsHeld();
    CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
    CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

private:
    alignas(16) unsigned char saved[256];  // the previous signal mask, where the system has one
};

// Readies the process for a helper thread, before it is started. A large
// block that one thread frees after another allocated it goes back to the
// system instead of staying with the allocating thread's heap. Under a limit
// on the address space or the data of the process, threads get no heap of
// their own, each of which would reserve tens of megabytes of it for as long
// as the process runs: the helper must never leave the main thread less
// memory than it would have had alone.
void PrepareForThreads();

// Whether the process runs under a limit on its address space or its data
// (ulimit -v, ulimit -d): a helper thread's stack and heap then take what
// the calling thread may need. Never on a system without such limits.
bool MemoryIsLimited();

// A thread of the system with a small stack of its own, which goes back to
// the system when the thread is joined (a stack the C library kept for
// threads to come would hold address space the calling thread may need).
// It starts with the signal mask of the thread that starts it.
class SystemThread {
public:
    SystemThread() = default;
    // Joins the thread, if one was started.
    ~SystemThread();
    SystemThread(const SystemThread&) = delete;
    SystemThread& operator=(const SystemThread&) = delete;

    // Runs `body(argument)` on a new thread. False, with nothing started,
    // when the system gives no thread, for whatever reason.
    bool Start(void (*body)(void*), void* argument) noexcept;
    // Waits for the thread to end and gives its stack back.
    void Join() noexcept;

    struct State;  // the backend's

private:
    State* state = nullptr;
};

}  // namespace platform
