// The services a large merge asks of the system for its memory and its
// threads: pages made ready keep what they hold, and the thread that gives
// memory back starts with the interrupt signals held, so that only the main
// thread handles one.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include "platform/pages.h"
#include "platform/threads.h"

namespace {

// Memory in use around and inside the range, and pages that only partly lie
// in it: whatever they hold stays, however the system readies them.
TEST(Pages, PagesMadeReadyKeepWhatTheyHold) {
    constexpr size_t kPage = 4096;
    std::vector<unsigned char> memory(9 * kPage);
    for (size_t k = 0; k < memory.size(); ++k) {
        memory[k] = static_cast<unsigned char>(k * 7 + 1);
    }
    const std::vector<unsigned char> before = memory;
    const struct {
        size_t at;
        size_t bytes;
    } ranges[] = {{0, memory.size()}, {100, 3 * kPage + 50}, {kPage - 1, 2}, {5 * kPage, kPage}, {17, 0}};
    for (const auto& range : ranges) {
        SCOPED_TRACE(::testing::Message() << range.bytes << " bytes at " << range.at);
        platform::ReadyPagesForWriting(memory.data() + range.at, range.bytes);
        EXPECT_TRUE(memory == before);
    }
}

#if !defined(_WIN32)
bool HoldsTheInterrupts(const sigset_t& mask) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        if (sigismember(&mask, signalNumber) != 1) {
            return false;
        }
    }
    return true;
}

// The thread a run gives its memory back on is started so.
TEST(Threads, AThreadStartedWhileTheInterruptsAreHeldKeepsThemHeld) {
    sigset_t seen;
    sigemptyset(&seen);
    platform::SystemThread thread;
    {
        platform::CleanupSignalsHeld held;
        ASSERT_TRUE(
            thread.Start([](void* mask) { pthread_sigmask(SIG_BLOCK, nullptr, static_cast<sigset_t*>(mask)); }, &seen));
    }
    thread.Join();
    EXPECT_TRUE(HoldsTheInterrupts(seen));
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_EQ(sigismember(&mine, SIGINT), 0) << "the starting thread holds them no longer";
}
#endif

}  // namespace
