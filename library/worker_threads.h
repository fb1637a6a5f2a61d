#pragma once

// A fixed set of helper threads, each with a queue of its own, so that work
// can be sent to a given thread: the records a thread builds stay with the
// thread (and its allocator arena) that built them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerThreads {
public:
    // Starts up to `count` threads; fewer when the system will not give more
    // (Count() says how many). The caller decides what else its threads must
    // inherit, such as a signal mask, by how it is placed around this.
    explicit WorkerThreads(unsigned count);
    // Waits for every task and stops the threads. A failure of a task that
    // nobody waited for is dropped: the run is ending anyway.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    unsigned Count() const { return static_cast<unsigned>(threads.size()); }

    // Runs `task` on thread `index`, after the tasks sent there before.
    void Post(unsigned index, std::function<void()> task);

    // Waits until every task sent so far has ended, then rethrows the first
    // exception that any of them threw.
    void Wait();

    // Runs task(k) on thread first + k for every k below `count` and waits
    // for just these; rethrows the first exception one of them threw.
    void RunOnEach(unsigned first, unsigned count, const std::function<void(unsigned)>& task);

private:
    struct Queue {
        std::deque<std::function<void()>> tasks;
    };

    void Serve(unsigned index);

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Queue> queues;
    size_t unfinished = 0;  // posted and not yet ended
    bool stopping = false;
    std::exception_ptr failure;
    std::vector<std::thread> threads;
};
