/*
 * Runs tasks on chosen threads, each thread taking its own queue in the order posted. Post()
 * queues a task and counts it in `unfinished`; Serve(), the loop of each thread, runs it without
 * holding the lock and then counts it off; Wait() and the destructor sleep until the count is
 * zero. One mutex guards the queues, the count, `stopping` and `failure`, and one condition
 * variable announces their changes.
 */
#include "worker_threads.h"

#include <system_error>
#include <utility>

WorkerThreads::WorkerThreads(unsigned count) : queues(count) {
    threads.reserve(count);
    for (unsigned k = 0; k < count; ++k) {
        try {
            threads.emplace_back([this, k] { Serve(k); });
        } catch (const std::system_error&) {
            break;  // out of threads or of address space: the ones started serve
        }
    }
    // The threads already started read `queues` in their wait condition, hence the lock.
    std::lock_guard<std::mutex> held(lock);
    queues.resize(threads.size());  // shrinks only: the queues in use stay where they are
}

WorkerThreads::~WorkerThreads() {
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [this] { return unfinished == 0; });
        stopping = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void WorkerThreads::Post(unsigned index, std::function<void()> task) {
    {
        std::lock_guard<std::mutex> held(lock);
        queues[index].tasks.push_back(std::move(task));
        ++unfinished;
    }
    // Workers and waiters sleep on the same condition variable, so waking just one could reach a
    // thread this task does not concern.
    changed.notify_all();
}

// Not to be called from within a task: that task still counts as unfinished, so the wait would
// never end.
void WorkerThreads::Wait() {
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [this] { return unfinished == 0; });
    if (failure) {
        std::exception_ptr thrown = std::exchange(failure, nullptr);
        std::rethrow_exception(thrown);
    }
}

void WorkerThreads::Serve(unsigned index) {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
        changed.wait(held, [this, index] { return stopping || !queues[index].tasks.empty(); });
        if (queues[index].tasks.empty()) {
            return;  // stopping, and nothing left
        }
        std::function<void()> task = std::move(queues[index].tasks.front());
        queues[index].tasks.pop_front();
        held.unlock();
        std::exception_ptr thrown;
        try {
            task();
        } catch (...) {
            thrown = std::current_exception();
        }
        task = nullptr;  // whatever it captured goes before it counts as ended
        held.lock();
        if (thrown && !failure) {
            failure = thrown;
        }
        --unfinished;
        changed.notify_all();
    }
}

void WorkerThreads::RunOnEach(unsigned first, unsigned count, const std::function<void(unsigned)>& task) {
    std::mutex doneLock;
    std::condition_variable allDone;
    unsigned left = count;
    std::exception_ptr thrown;
    for (unsigned k = 0; k < count; ++k) {
        // With first = 2 and count = 3, threads 2, 3 and 4 run task(0), task(1) and task(2). The
        // closure refers to locals of this call, which therefore must not return before `left` is
        // zero. Its own catch keeps exceptions out of `failure`, so Wait() does not report them a
        // second time.
        Post(first + k, [&, k] {
            std::exception_ptr mine;
            try {
                task(k);
            } catch (...) {
                mine = std::current_exception();
            }
            std::lock_guard<std::mutex> held(doneLock);
            if (mine && !thrown) {
                thrown = mine;
            }
            // Notified with doneLock held: the waiter cannot leave and destroy `allDone` while
            // this call still uses it.
            if (--left == 0) {
                allDone.notify_all();
            }
        });
    }
    std::unique_lock<std::mutex> held(doneLock);
    allDone.wait(held, [&] { return left == 0; });
    if (thrown) {
        std::rethrow_exception(thrown);
    }
}
