// The read-ahead budget: it bounds the bytes out, yet never keeps the
// library the merge waits for waiting on room that only libraries after it
// hold (the merge takes libraries in order, so that would hang the run);
// and an allocation that fails leaves it as it was.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <new>

#include "engine/buffer_budget.h"
#include "support/sanitized_build.h"

namespace {

using namespace std::chrono_literals;

// Acquires on another thread, so that a test can see whether it waits.
std::future<ByteBuffer> AcquireLater(BufferBudget& budget, size_t bytes, uint64_t library) {
    return std::async(std::launch::async, [&budget, bytes, library] { return budget.Acquire(bytes, library); });
}

TEST(BufferBudget, TheAwaitedLibraryIsNeverStuckBehindLaterOnes) {
    BufferBudget budget(100, 1000, 64);
    ByteBuffer later = budget.Acquire(80, 5);  // read ahead, not yet taken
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

TEST(BufferBudget, OtherLibrariesWaitForRoomAndAreWokenWhenHalfOfItIsBack) {
    BufferBudget budget(100, 1000, 64);
    ByteBuffer first = budget.Acquire(40, 1);
    ByteBuffer second = budget.Acquire(40, 2);
    budget.WaitingFor(1);
    std::future<ByteBuffer> next = AcquireLater(budget, 40, 3);
    EXPECT_EQ(next.wait_for(200ms), std::future_status::timeout) << "the limit was passed";
    budget.Release(std::move(first));
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready) << "not woken when half the room was back";
    ByteBuffer third = next.get();
    budget.Release(std::move(third));
    budget.Release(std::move(second));
    // A buffer kept for good no longer counts.
    ByteBuffer kept = budget.Acquire(100, 6);
    budget.Detach(kept);
    EXPECT_EQ(kept.capacity, 0u);
    ASSERT_NE(kept.data, nullptr);
    ByteBuffer after = budget.Acquire(100, 7);
    budget.Release(std::move(after));
}

TEST(BufferBudget, AFailedAllocationLeavesTheBudgetAsItWas) {
    if (kSanitizedBuild) {
        GTEST_SKIP() << "the sanitizers' allocator ends the process for an allocation it cannot make";
    }
    BufferBudget budget(100, 1000, 64);
    EXPECT_THROW(budget.Acquire(SIZE_MAX / 2, 1), std::bad_alloc);
    // Had the failure counted, this would wait for room for good.
    std::future<ByteBuffer> after = AcquireLater(budget, 60, 2);
    if (after.wait_for(10s) != std::future_status::ready) {
        budget.Cancel();  // lets the test end
        FAIL() << "room that a failed allocation took was never given back";
    }
    ByteBuffer held = after.get();
    const unsigned char* before = held.data.get();
    held.data[0] = 42;
    held.size = 1;
    EXPECT_THROW(budget.Grow(held, SIZE_MAX / 2), std::bad_alloc);
    EXPECT_EQ(held.data.get(), before);
    EXPECT_EQ(held.capacity, 60u);
    EXPECT_EQ(held.size, 1u);
    // Had the failure counted, 40 more bytes would wait for room.
    std::future<ByteBuffer> more = AcquireLater(budget, 40, 3);
    bool granted = more.wait_for(10s) == std::future_status::ready;
    budget.Release(std::move(held));
    if (!granted) {
        budget.Cancel();  // lets the test end
    }
    ASSERT_TRUE(granted) << "room that a failed allocation took was never given back";
    ByteBuffer buffer = more.get();
    budget.Release(std::move(buffer));
}

TEST(BufferBudget, CancelEndsEveryWait) {
    BufferBudget budget(100, 1000, 64);
    ByteBuffer held = budget.Acquire(100);
    std::future<ByteBuffer> waiting = AcquireLater(budget, 50, BufferBudget::kNotWaitedFor);
    budget.Cancel();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(waiting.get(), BufferBudget::Cancelled);
    EXPECT_THROW(budget.Acquire(1), BufferBudget::Cancelled);
    budget.Release(std::move(held));
}

}  // namespace
