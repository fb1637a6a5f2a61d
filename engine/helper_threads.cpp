#include "helper_threads.h"

#include <utility>

#include "platform/platform.h"
#include "spin_wait.h"

HelperThreads::HelperThreads(unsigned count) noexcept {
    // Threads inherit the signal mask of the thread that starts them.
    platform::CleanupSignalsHeld held;
    try {
        platform::ReadyForUse(lock);
        queues.reset(new Queue[count]);
        for (unsigned k = 0; k < count; ++k) {
            platform::ReadyForUse(queues[k].changed);
        }
        threads.reset(new platform::SystemThread[count]);
    } catch (...) {
        return;  // not even the memory to keep track of them: none
    }
    // Out of threads, of memory or of address space: the ones started serve,
    // and with none the work stays on the calling thread.
    for (unsigned k = 0; k < count; ++k) {
        queues[k].owner = this;
        queues[k].index = k;
        if (!threads[k].Start(&HelperThreads::Enter, &queues[k])) {
            break;
        }
        ++started;
    }
}

HelperThreads::~HelperThreads() {
    {
        std::lock_guard<std::mutex> held(lock);
        stopping = true;
        ending.store(true, std::memory_order_release);
    }
    for (unsigned k = 0; k < started; ++k) {
        queues[k].changed.notify_one();
    }
    for (unsigned k = 0; k < started; ++k) {
        threads[k].Join();
    }
}

void HelperThreads::Enter(void* queue) {
    Queue* served = static_cast<Queue*>(queue);
    served->owner->Serve(served->index);
}

void HelperThreads::Post(unsigned index, Task* task) noexcept {
    Queue& queue = queues[index];
    bool wake;
    {
        std::lock_guard<std::mutex> held(lock);
        task->next = nullptr;
        if (queue.last != nullptr) {
            queue.last->next = task;
        } else {
            queue.first = task;
        }
        queue.last = task;
        queue.pending.store(true, std::memory_order_release);
        wake = queue.sleeping;
    }
    if (wake) {
        queue.changed.notify_one();
    }
}

void HelperThreads::Serve(unsigned index) {
    Queue& queue = queues[index];
    for (;;) {
        spin_wait::Briefly([&queue, this] {
            return queue.pending.load(std::memory_order_acquire) || ending.load(std::memory_order_acquire);
        });
        Task* task;
        {
            std::unique_lock<std::mutex> held(lock);
            if (!stopping && queue.first == nullptr) {
                queue.sleeping = true;
                queue.changed.wait(held, [&] { return stopping || queue.first != nullptr; });
                queue.sleeping = false;
            }
            if (queue.first == nullptr) {
                return;  // stopping, and nothing left
            }
            task = queue.first;
            queue.first = task->next;
            if (queue.first == nullptr) {
                queue.last = nullptr;
                queue.pending.store(false, std::memory_order_relaxed);
            }
        }
        task->group->Execute(*task);
    }
}

TaskGroup::TaskGroup(HelperThreads* helpers, std::function<void()> onFailure)
    : helpers(helpers != nullptr && helpers->Count() > 0 ? helpers : nullptr), onFailure(std::move(onFailure)) {
    platform::ReadyForUse(lock);
    platform::ReadyForUse(ended);
}

TaskGroup::~TaskGroup() {
    std::unique_lock<std::mutex> held(lock);
    if (running > 0 && onFailure && !woken) {
        woken = true;
        held.unlock();
        onFailure();
        held.lock();
    }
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
        stillRunning.store(running, std::memory_order_relaxed);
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
        bool wake;
        {
            std::lock_guard<std::mutex> held(lock);
            if (!failed) {
                failed = true;
                failure = thrown;
            }
            wake = onFailure && !woken;
            woken = true;
        }
        // Still counted as running: the group cannot go meanwhile.
        if (wake) {
            onFailure();
        }
    }
    // Notified under the lock: once a waiter sees nothing running, it may
    // destroy the group, so this is the last touch of it.
    std::lock_guard<std::mutex> held(lock);
    --running;
    stillRunning.store(running, std::memory_order_release);
    if (running == 0) {
        ended.notify_all();
    }
}

void TaskGroup::Wait() {
    // Tasks often end a moment later: a sleep and a wake-up would cost more.
    spin_wait::Briefly([this] { return stillRunning.load(std::memory_order_acquire) == 0; });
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
