// The few primitives the run's threads hand work over with: the latch, the
// ordered hand-over, and the helper threads with their task groups. Each
// test would hang or touch freed memory (caught by the sanitizer stages)
// if the wake-up it guards were lost or came after its object was gone.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/helper_threads.h"
#include "engine/latch.h"
#include "engine/ordered_handover.h"

namespace {

using namespace std::chrono_literals;

// Runs `body` on a thread of its own and says whether it ended within a
// generous time: a lost wake-up fails the test instead of hanging it.
template <typename Body>
bool EndsInTime(Body body) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([done, body]() mutable {
        body();
        done->set_value();
    }).detach();
    return ended.wait_for(20s) == std::future_status::ready;
}

TEST(Latch, WaitEndsWhenTheLastCountsDownAndTheLatchMayGoAtOnce) {
    for (int round = 0; round < 500; ++round) {
        auto latch = std::make_unique<Latch>(3);
        Latch* counted = latch.get();
        std::vector<std::thread> counters;
        for (int k = 0; k < 3; ++k) {
            counters.emplace_back([counted] { counted->CountDown(); });
        }
        latch->Wait();
        EXPECT_TRUE(latch->Done());
        latch.reset();  // the last counter may still be inside CountDown
        for (std::thread& counter : counters) {
            counter.join();
        }
    }
}

TEST(OrderedHandover, ItemsComeInTheirOrderWhoeverPutsThem) {
    constexpr uint64_t kItems = 2000;
    OrderedHandover<uint64_t> handover;
    std::vector<std::thread> putters;
    for (uint64_t p = 0; p < 4; ++p) {
        // Each putter takes every fourth number, from the top down, so that
        // items arrive far out of order.
        putters.emplace_back([&handover, p] {
            for (uint64_t k = kItems - 1 - p;; k -= 4) {
                handover.Put(k, k * 10);
                if (k < 4) {
                    break;
                }
            }
        });
    }
    std::vector<uint64_t> got;
    std::vector<uint64_t> batch;
    ASSERT_TRUE(EndsInTime([&] {
        while (got.size() < kItems && handover.TakeReady(batch)) {
            got.insert(got.end(), batch.begin(), batch.end());
        }
    }));
    for (std::thread& putter : putters) {
        putter.join();
    }
    ASSERT_EQ(got.size(), kItems);
    for (uint64_t k = 0; k < kItems; ++k) {
        ASSERT_EQ(got[k], k * 10) << "item " << k;
    }
    EXPECT_EQ(handover.Taken(), kItems);
}

TEST(OrderedHandover, ASleepingTakerIsWokenByTheItemItWaitsFor) {
    // The taker is asleep by the time the item comes: item 1 first, which
    // must not wake it for good, then item 0.
    for (int round = 0; round < 200; ++round) {
        OrderedHandover<int> handover;
        std::thread putter([&handover, round] {
            if (round % 2 == 0) {
                std::this_thread::sleep_for(1ms);
            }
            handover.Put(1, 11);
            handover.Put(0, 10);
        });
        std::vector<int> taken;
        bool ended = EndsInTime([&] {
            std::vector<int> batch;
            while (taken.size() < 2 && handover.TakeReady(batch)) {
                taken.insert(taken.end(), batch.begin(), batch.end());
            }
        });
        putter.join();
        ASSERT_TRUE(ended) << "a wake-up was lost in round " << round;
        EXPECT_EQ(taken, (std::vector<int>{10, 11}));
    }
}

TEST(OrderedHandover, PutsWaitForTheWindowAndTheTakerWakesThem) {
    OrderedHandover<int> handover(2);
    ASSERT_TRUE(handover.Put(0, 0));
    ASSERT_TRUE(handover.Put(1, 1));
    std::atomic<bool> thirdPut{false};
    std::thread putter([&] {
        handover.Put(2, 2);
        thirdPut = true;
        handover.Put(3, 3);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(thirdPut) << "item 2 went past a window of 2 before anything was taken";
    int item = -1;
    std::vector<int> taken;
    bool ended = EndsInTime([&] {
        while (taken.size() < 4 && handover.Take(item)) {
            taken.push_back(item);
        }
    });
    putter.join();
    ASSERT_TRUE(ended) << "a putter waiting for the window was never woken";
    EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3}));
}

TEST(OrderedHandover, CloseDrainsAndCancelEndsEveryWait) {
    {
        OrderedHandover<int> handover;
        std::vector<int> items = {5, 6};
        handover.PutInOrder(items);
        handover.Close();
        std::vector<int> batch;
        ASSERT_TRUE(handover.TakeReady(batch));
        EXPECT_EQ(batch, (std::vector<int>{5, 6}));
        EXPECT_FALSE(handover.TakeReady(batch)) << "closed and drained";
    }
    {
        // A taker asleep and a putter held by the window both end.
        OrderedHandover<int> taking;
        OrderedHandover<int> putting(1);
        putting.Put(0, 0);
        std::future<bool> take = std::async(std::launch::async, [&] {
            int item;
            return taking.Take(item);
        });
        std::future<bool> put = std::async(std::launch::async, [&] { return putting.Put(1, 1); });
        std::this_thread::sleep_for(20ms);
        taking.Cancel();
        putting.Cancel();
        ASSERT_EQ(take.wait_for(20s), std::future_status::ready);
        ASSERT_EQ(put.wait_for(20s), std::future_status::ready);
        EXPECT_FALSE(take.get());
        EXPECT_FALSE(put.get());
        EXPECT_FALSE(putting.Put(2, 2)) << "a cancelled hand-over takes nothing more";
    }
}

TEST(TaskGroup, TasksRunOnTheirHelperInOrderAndTheGroupWaitsForThem) {
    HelperThreads helpers(3);
    ASSERT_EQ(helpers.Count(), 3u);
    std::vector<std::vector<int>> ran(3);
    std::vector<std::thread::id> where(3);
    std::atomic<bool> lateTaskDone{false};
    {
        TaskGroup group(&helpers);
        for (int k = 0; k < 30; ++k) {
            unsigned helper = static_cast<unsigned>(k % 3);
            group.Run(helper, [&, helper, k] {
                if (k < 3) {
                    where[helper] = std::this_thread::get_id();
                }
                EXPECT_EQ(where[helper], std::this_thread::get_id()) << "a helper's tasks run on that helper";
                ran[helper].push_back(k);
            });
        }
        group.Wait();
        group.Run(1, [&] {
            std::this_thread::sleep_for(50ms);
            lateTaskDone = true;
        });
        // Leaving the scope without Wait: the group still waits for its task.
    }
    EXPECT_TRUE(lateTaskDone);
    for (unsigned helper = 0; helper < 3; ++helper) {
        std::vector<int> expected;
        for (int k = static_cast<int>(helper); k < 30; k += 3) {
            expected.push_back(k);
        }
        EXPECT_EQ(ran[helper], expected);
    }
}

TEST(TaskGroup, TheFirstFailureIsRethrownOnceAndWakesWhatWaits) {
    HelperThreads helpers(2);
    OrderedHandover<int> results;
    std::atomic<int> failuresSeen{0};
    TaskGroup group(&helpers, [&] {
        ++failuresSeen;
        results.Cancel();  // the taker below must not wait for the failed task's item
    });
    group.Run(0, [] { throw std::runtime_error("first"); });
    group.Run(1, [&] { results.Put(1, 1); });
    int item;
    bool ended = EndsInTime([&] { EXPECT_FALSE(results.Take(item)); });
    ASSERT_TRUE(ended) << "the failure did not wake the taker";
    EXPECT_THROW(group.Wait(), std::runtime_error);
    EXPECT_NO_THROW(group.Wait()) << "rethrown once";
    EXPECT_EQ(failuresSeen, 1);
    EXPECT_TRUE(group.Failed());
}

TEST(TaskGroup, AGroupItsOwnerAbandonsWakesWhatItsTasksWaitFor) {
    HelperThreads helpers(2);
    ASSERT_EQ(helpers.Count(), 2u);
    OrderedHandover<int> pieces;
    std::atomic<int> woken{0};
    std::atomic<bool> taskEnded{false};
    // The owner fails before it hands anything over: the group goes while
    // its task waits for a piece, and must wake it rather than wait for it.
    bool ended = EndsInTime([&] {
        try {
            TaskGroup group(&helpers, [&] {
                ++woken;
                pieces.Cancel();
            });
            group.Run(0, [&] {
                int item;
                while (pieces.Take(item)) {
                }
                taskEnded = true;
            });
            throw std::runtime_error("out of memory, say");
        } catch (const std::runtime_error&) {
        }
    });
    if (!ended) {
        pieces.Cancel();  // so that the test can end
    }
    ASSERT_TRUE(ended) << "the abandoned group waits for a task that waits for its owner";
    EXPECT_TRUE(taskEnded);
    EXPECT_EQ(woken, 1);
    // A group whose tasks have ended wakes nothing as it goes.
    {
        TaskGroup group(&helpers, [&] { ++woken; });
        group.Run(1, [] {});
        group.Wait();
    }
    EXPECT_EQ(woken, 1);
}

TEST(TaskGroup, WithoutHelpersTasksRunOnTheCallingThread) {
    HelperThreads none(0);
    for (HelperThreads* helpers : {static_cast<HelperThreads*>(nullptr), &none}) {
        TaskGroup group(helpers);
        std::thread::id ranOn;
        group.Run(5, [&] { ranOn = std::this_thread::get_id(); });
        EXPECT_EQ(ranOn, std::this_thread::get_id());
        group.Run(0, [] { throw std::runtime_error("inline"); });
        EXPECT_THROW(group.Wait(), std::runtime_error);
    }
}

TEST(TaskGroup, AGroupMayGoAsSoonAsItsLastTaskEnded) {
    HelperThreads helpers(4);
    for (int round = 0; round < 300; ++round) {
        auto group = std::make_unique<TaskGroup>(&helpers);
        std::atomic<int> ran{0};
        for (unsigned h = 0; h < 4; ++h) {
            group->Run(h, [&ran] { ++ran; });
        }
        group->Wait();
        group.reset();  // a helper may still be inside the group's bookkeeping
        EXPECT_EQ(ran, 4);
    }
}

}  // namespace
