#include "helper_threads.h"

#include <utility>

#include "platform/platform.h"

HelperThreads::HelperThreads(unsigned count) noexcept {
    // Threads inherit the signal mask of the thread that starts them.
    platform::CleanupSignalsHeld held;
    try {
        queues.resize(count);
        threads.reserve(count);
        for (unsigned k = 0; k < count; ++k) {
            threads.emplace_back([this, k] { Serve(k); });
        }
    } catch (...) {
        // Out of threads, of memory or of address space: the ones started
        // serve, and with none the work stays on the calling thread.
    }
}

HelperThreads::~HelperThreads() {
    {
        std::lock_guard<std::mutex> held(lock);
        stopping = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void HelperThreads::Post(unsigned index, Task* task) noexcept {
    {
        std::lock_guard<std::mutex> held(lock);
        Queue& queue = queues[index];
        task->next = nullptr;
        if (queue.last != nullptr) {
            queue.last->next = task;
        } else {
            queue.first = task;
        }
        queue.last = task;
    }
    changed.notify_all();
}

void HelperThreads::Serve(unsigned index) {
    for (;;) {
        Task* task;
        {
            std::unique_lock<std::mutex> held(lock);
            Queue& queue = queues[index];
            changed.wait(held, [&] { return stopping || queue.first != nullptr; });
            if (queue.first == nullptr) {
                return;  // stopping, and nothing left
            }
            task = queue.first;
            queue.first = task->next;
            if (queue.first == nullptr) {
                queue.last = nullptr;
            }
        }
        task->group->Execute(*task);
    }
}

TaskGroup::TaskGroup(HelperThreads* helpers, std::function<void()> onFailure)
    : helpers(helpers != nullptr && helpers->Count() > 0 ? helpers : nullptr), onFailure(std::move(onFailure)) {}

TaskGroup::~TaskGroup() {
    std::unique_lock<std::mutex> held(lock);
    ended.wait(held, [this] { return running == 0; });
}

void TaskGroup::Run(unsigned helper, std::function<void()> body) {
    tasks.emplace_back();
    HelperThreads::Task& task = tasks.back();
    task.body = std::move(body);
    task.group = this;
    {
        std::lock_guard<std::mutex> held(lock);
        ++running;
    }
    if (helpers == nullptr) {
        Execute(task);
        return;
    }
    helpers->Post(helper, &task);
}

void TaskGroup::Execute(HelperThreads::Task& task) noexcept {
    std::exception_ptr thrown;
    try {
        task.body();
    } catch (...) {
        thrown = std::current_exception();
    }
    if (thrown) {
        bool first;
        {
            std::lock_guard<std::mutex> held(lock);
            first = !failed;
            if (first) {
                failed = true;
                failure = thrown;
            }
        }
        // Still counted as running: the group cannot go meanwhile.
        if (first && onFailure) {
            onFailure();
        }
    }
    // Notified under the lock: once a waiter sees nothing running, it may
    // destroy the group, so this is the last touch of it.
    std::lock_guard<std::mutex> held(lock);
    --running;
    if (running == 0) {
        ended.notify_all();
    }
}

void TaskGroup::Wait() {
    std::unique_lock<std::mutex> held(lock);
    ended.wait(held, [this] { return running == 0; });
    if (failure) {
        std::exception_ptr thrown = std::exchange(failure, nullptr);
        std::rethrow_exception(thrown);
    }
}

bool TaskGroup::Failed() {
    std::lock_guard<std::mutex> held(lock);
    return failed;
}
