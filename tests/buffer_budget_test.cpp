// The read-ahead budget: it bounds the bytes out, yet never keeps the
// library the merge waits for waiting on room that only libraries after it
// hold (the merge takes libraries in order, so that would hang the run).

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "engine/buffer_budget.h"

namespace {

using namespace std::chrono_literals;

// Acquires on another thread, so that a test can see whether it waits.
std::future<ByteBuffer> AcquireLater(BufferBudget& budget, size_t bytes, uint64_t library) {
    return std::async(std::launch::async, [&budget, bytes, library] { return budget.Acquire(bytes, library); });
}

TEST(BufferBudget, TheAwaitedLibraryIsNeverStuckBehindLaterOnes) {
    BufferBudget budget(100);
    ByteBuffer later = budget.Acquire(80, 5);  // read ahead, not yet handed over
    budget.WaitingFor(4);
    std::future<ByteBuffer> awaited = AcquireLater(budget, 80, 4);
    bool granted = awaited.wait_for(10s) == std::future_status::ready;
    if (!granted) {
        budget.Release(std::move(later));  // lets the test end
    }
    ASSERT_TRUE(granted) << "library 4 waits for room that library 5 holds";
    ByteBuffer buffer = awaited.get();
    EXPECT_GE(buffer.capacity, 80u);
    budget.Release(std::move(buffer));
    budget.Release(std::move(later));
}

TEST(BufferBudget, RoomHeldByEarlierLibrariesIsWaitedFor) {
    // What the merge holds comes back as it applies: the limit holds.
    BufferBudget budget(100);
    ByteBuffer earlier = budget.Acquire(80, 3);
    budget.WaitingFor(4);
    std::future<ByteBuffer> next = AcquireLater(budget, 80, 4);
    EXPECT_EQ(next.wait_for(200ms), std::future_status::timeout) << "the limit was passed while room would come back";
    budget.Release(std::move(earlier));
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
    ByteBuffer buffer = next.get();
    budget.Release(std::move(buffer));
}

TEST(BufferBudget, TheAwaitedLibraryIsWokenWhenTheLibrariesBeforeItAreDone) {
    // Library 3 is being applied, library 5 was read ahead, the merge waits
    // for 4. Once 3 gives its buffer back, only a library after 4 holds room:
    // 4 must go ahead at once, although the room out is still more than half
    // the limit, or 4 waits for 5, which waits for 4.
    BufferBudget budget(100);
    ByteBuffer earlier = budget.Acquire(30, 3);
    ByteBuffer later = budget.Acquire(60, 5);
    budget.WaitingFor(4);
    std::future<ByteBuffer> awaited = AcquireLater(budget, 80, 4);
    EXPECT_EQ(awaited.wait_for(200ms), std::future_status::timeout) << "library 3 still holds its room";
    budget.Release(std::move(earlier));
    bool granted = awaited.wait_for(10s) == std::future_status::ready;
    if (!granted) {
        budget.Release(std::move(later));  // lets the test end
    }
    ASSERT_TRUE(granted) << "library 4 was not woken when library 3 was done";
    ByteBuffer buffer = awaited.get();
    EXPECT_GE(buffer.capacity, 80u);
    budget.Release(std::move(buffer));
    budget.Release(std::move(later));
}

// A thread whose own work gives room back (an applier that reads when idle)
// must never wait for room: it asks, and gets a buffer only when Acquire
// would not have waited, the awaited library's turn included.
TEST(BufferBudget, TryAcquireNeverWaits) {
    BufferBudget budget(100);
    ByteBuffer held = budget.Acquire(80, 3);
    ByteBuffer tried;
    EXPECT_FALSE(budget.TryAcquire(40, 5, tried)) << "no room, and not the awaited library";
    EXPECT_EQ(tried.data, nullptr);
    EXPECT_TRUE(budget.TryAcquire(20, 5, tried)) << "room for it";
    budget.Release(std::move(tried));
    budget.WaitingFor(3);
    EXPECT_FALSE(budget.TryAcquire(40, 4, tried)) << "library 3 before it still holds room";
    budget.Release(std::move(held));
    held = budget.Acquire(90, 9);
    budget.WaitingFor(4);
    EXPECT_TRUE(budget.TryAcquire(40, 4, tried)) << "the awaited library, only later ones out";
    budget.Release(std::move(tried));
    budget.Release(std::move(held));
}

TEST(BufferBudget, CancelEndsEveryWait) {
    BufferBudget budget(100);
    ByteBuffer held = budget.Acquire(100);
    std::future<ByteBuffer> waiting = AcquireLater(budget, 50, BufferBudget::kNotWaitedFor);
    budget.Cancel();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(waiting.get(), BufferBudget::Cancelled);
    EXPECT_THROW(budget.Acquire(1), BufferBudget::Cancelled);
    budget.Release(std::move(held));
}

}  // namespace
