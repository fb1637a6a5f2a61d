#pragma once

// The run's helper threads, and the groups of tasks that run on them.
//
// Each helper has a queue of its own, so that work can be sent to a given
// thread: the records a thread builds stay with the thread (and its
// allocator arena) that built them. Tasks are started through a TaskGroup,
// which owns them and waits for all of them before it goes: a group declared
// after the state its tasks use is destroyed first, so no exception can leave
// a task running on state that is gone.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

class TaskGroup;

class HelperThreads {
public:
    // Starts up to `count` threads, with the interrupt signals held so that
    // only the main thread ever handles one. Fewer when the system will not
    // give more, for whatever reason (Count() says how many): a helper that
    // cannot be had is no failure.
    explicit HelperThreads(unsigned count) noexcept;
    // Stops the threads. Every task has ended by then: its group waited.
    ~HelperThreads();
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;

    unsigned Count() const { return started; }

private:
    friend class TaskGroup;

    struct Task {
        std::function<void()> body;
        TaskGroup* group = nullptr;
        Task* next = nullptr;
    };

    // Queues a task on helper `index`; allocates nothing, so it cannot fail.
    void Post(unsigned index, Task* task) noexcept;
    void Serve(unsigned index);

    // A helper's tasks, and what wakes that helper alone. A helper looks for
    // its next task a moment before it sleeps, and is woken only when it
    // sleeps: a wake-up costs more than many tasks do.
    struct Queue {
        Task* first = nullptr;
        Task* last = nullptr;
        bool sleeping = false;
        std::atomic<bool> pending{false};  // looked at without the lock
        std::condition_variable changed;
        HelperThreads* owner = nullptr;
        unsigned index = 0;
    };
    static void Enter(void* queue);

    std::mutex lock;
    std::unique_ptr<Queue[]> queues;
    bool stopping = false;
    std::atomic<bool> ending{false};  // stopping, looked at without the lock
    std::unique_ptr<platform::SystemThread[]> threads;
    unsigned started = 0;
};

class TaskGroup {
public:
    // `onFailure`, when given, runs once, on the thread of the first task
    // that throws, before that task counts as ended: it wakes whatever waits
    // for the group's work (a handover to cancel, a budget), so that a
    // failure never leaves another thread waiting for good. It must not
    // throw. Without helpers (null, or none started) tasks run on the
    // calling thread.
    explicit TaskGroup(HelperThreads* helpers, std::function<void()> onFailure = nullptr);
    // Waits for every task it started; a failure nobody asked for is dropped.
    // A group that goes while tasks still run is abandoned (an exception
    // leaves its owner's scope): `onFailure` runs first, unless it ran
    // already, so that they stop waiting for work that will not come.
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Runs `body` on helper `helper`, after the tasks queued there before.
    // Throws (std::bad_alloc) only before the task is queued, so a task is
    // either started or not there at all.
    void Run(unsigned helper, std::function<void()> body);

    // Waits until every task started so far has ended, then rethrows the
    // first failure of any of them, once.
    void Wait();

    // Whether a task has failed.
    bool Failed();

private:
    friend class HelperThreads;
    void Execute(HelperThreads::Task& task) noexcept;

    HelperThreads* helpers;
    std::function<void()> onFailure;
    std::deque<HelperThreads::Task> tasks;  // a deque keeps them in place
    std::mutex lock;
    std::condition_variable ended;
    size_t running = 0;
    std::atomic<size_t> stillRunning{0};  // running, looked at without the lock
    bool failed = false;
    bool woken = false;  // onFailure has run, or is running
    std::exception_ptr failure;
};
