// The few primitives the run's threads work with: the ordered hand-over and
// the helper threads. Each test would hang or touch freed memory (caught by
// the sanitizer stages) if the wake-up it guards were lost or came after its
// object was gone.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include "engine/helper_threads.h"
#include "engine/ordered_handover.h"
#include "engine/run_policy.h"

namespace {

using namespace std::chrono_literals;

// How long a taker looks before it sleeps, as a run has it.
const int kPolls = RunPolicy().pollsBeforeSleep;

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

TEST(OrderedHandover, ItemsComeInTheirOrderWhoeverPutsThem) {
    constexpr uint64_t kItems = 2000;
    OrderedHandover<uint64_t> handover(kPolls);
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
    ASSERT_TRUE(EndsInTime([&] {
        uint64_t item = 0;
        // Taken as soon as there, or waited for, by turns.
        while (got.size() < kItems && (got.size() % 2 == 0 ? handover.TryTake(item) || handover.Take(item)
                                                             : handover.Take(item))) {
            got.push_back(item);
        }
    }));
    for (std::thread& putter : putters) {
        putter.join();
    }
    ASSERT_EQ(got.size(), kItems);
    for (uint64_t k = 0; k < kItems; ++k) {
        ASSERT_EQ(got[k], k * 10) << "item " << k;
    }
}

TEST(OrderedHandover, ASleepingTakerIsWokenByTheItemItWaitsFor) {
    // The taker is asleep by the time the item comes: item 1 first, which
    // must not wake it for good, then item 0.
    for (int round = 0; round < 200; ++round) {
        OrderedHandover<int> handover(kPolls);
        std::thread putter([&handover, round] {
            if (round % 2 == 0) {
                std::this_thread::sleep_for(1ms);
            }
            handover.Put(1, 11);
            handover.Put(0, 10);
        });
        std::vector<int> taken;
        bool ended = EndsInTime([&] {
            int item = 0;
            while (taken.size() < 2 && handover.Take(item)) {
                taken.push_back(item);
            }
        });
        putter.join();
        ASSERT_TRUE(ended) << "a wake-up was lost in round " << round;
        EXPECT_EQ(taken, (std::vector<int>{10, 11}));
    }
}

TEST(OrderedHandover, TryTakeTakesOnlyTheNextItem) {
    OrderedHandover<int> handover(kPolls);
    int item = -1;
    EXPECT_FALSE(handover.TryTake(item)) << "nothing there";
    handover.Put(1, 11);
    EXPECT_FALSE(handover.TryTake(item)) << "item 1 is there, item 0 is not";
    handover.Put(0, 10);
    ASSERT_TRUE(handover.TryTake(item));
    EXPECT_EQ(item, 10);
    ASSERT_TRUE(handover.TryTake(item));
    EXPECT_EQ(item, 11);
    EXPECT_FALSE(handover.TryTake(item));
}

TEST(OrderedHandover, CancelEndsEveryWaitAndDropsWhatIsHeld) {
    OrderedHandover<std::unique_ptr<int>> handover(kPolls);
    handover.Put(1, std::make_unique<int>(1));  // held until the end: a leak shows under the sanitizer
    std::future<bool> take = std::async(std::launch::async, [&] {
        std::unique_ptr<int> item;
        return handover.Take(item);
    });
    std::this_thread::sleep_for(20ms);
    handover.Cancel();
    ASSERT_EQ(take.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(take.get());
    EXPECT_FALSE(handover.Put(0, std::make_unique<int>(0))) << "a cancelled hand-over takes nothing more";
    std::unique_ptr<int> item;
    EXPECT_FALSE(handover.TryTake(item));
    handover.Cancel();
}

TEST(HelperThreads, EveryHelperRunsTheBodyAndWaitEndsWhenAllHave) {
    for (unsigned count : {0u, 1u, 4u}) {
        std::atomic<unsigned> ran{0};
        std::atomic<bool> onMain{false};
        const std::thread::id main = std::this_thread::get_id();
        HelperThreads helpers(
            count,
            [&] {
                onMain = onMain || std::this_thread::get_id() == main;
                std::this_thread::sleep_for(5ms);
                ++ran;
            },
            [] {});
        EXPECT_EQ(helpers.Count(), count);
        helpers.Wait();
        EXPECT_EQ(ran, count) << "Wait returned before every helper had ended";
        EXPECT_FALSE(onMain);
    }
}

#if !defined(_WIN32)
// Only the main thread may handle an interrupt: helpers start with the
// signals that end a replacement held, whatever the thread that starts them
// holds.
TEST(HelperThreads, HelpersHoldTheInterruptSignals) {
    std::atomic<int> holding{0};
    HelperThreads helpers(
        2,
        [&] {
            sigset_t held;
            pthread_sigmask(SIG_BLOCK, nullptr, &held);
            bool all = true;
            for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
                all = all && sigismember(&held, signalNumber) == 1;
            }
            holding += all ? 1 : 0;
        },
        [] {});
    helpers.Wait();
    EXPECT_EQ(holding, 2);
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_EQ(sigismember(&mine, SIGINT), 0) << "the starting thread holds them no longer";
}
#endif

// The first helper that fails wakes what waits for the helpers' work (here a
// taker whose item never comes), once; its failure is rethrown once.
TEST(HelperThreads, TheFirstFailureWakesWhatWaitsAndIsRethrownOnce) {
    OrderedHandover<int> results(kPolls);
    std::atomic<int> woken{0};
    std::atomic<unsigned> started{0};
    HelperThreads helpers(
        3,
        [&] {
            if (started++ < 2) {
                throw std::runtime_error("out of memory, say");
            }
        },
        [&] {
            ++woken;
            results.Cancel();
        });
    int item = 0;
    ASSERT_TRUE(EndsInTime([&] { EXPECT_FALSE(results.Take(item)); })) << "the failure did not wake the taker";
    EXPECT_THROW(helpers.Wait(), std::runtime_error);
    EXPECT_NO_THROW(helpers.Wait()) << "rethrown once";
    EXPECT_EQ(woken, 1);
}

// Helpers that are never waited for explicitly are waited for as they go,
// and a failure nobody asked for is dropped there.
TEST(HelperThreads, GoingWaitsForEveryHelper) {
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> ran{0};
        {
            HelperThreads helpers(
                2,
                [&] {
                    ++ran;
                    throw std::runtime_error("dropped");
                },
                [] {});
        }
        EXPECT_EQ(ran, 2);
    }
}

}  // namespace
