// A file read in slices on several threads gives, slice after slice, what
// the file holds from start to end: also when it grew or shrank since it was
// opened, and with every reader stopped when the taker stops early.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/buffer_budget.h"
#include "engine/sliced_reading.h"
#include "platform/platform.h"
#include "tests/support/temp_folder.h"
#include "tools/library_builder.h"

namespace {

Bytes Pattern(size_t n, unsigned seed) {
    Bytes bytes(n);
    for (size_t k = 0; k < n; ++k) {
        bytes[k] = static_cast<unsigned char>((k * 131 + seed * 7 + (k >> 9)) & 0xFF);
    }
    return bytes;
}

// Cancels a reading that is not through within a while, so that one that
// waits for good fails its test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(SlicedReading& reading)
        : thread([this, &reading] {
              std::unique_lock<std::mutex> held(lock);
              if (!changed.wait_for(held, std::chrono::seconds(20), [this] { return through; })) {
                  fired = true;
                  reading.Cancel();
              }
          }) {}
    ~Watchdog() { Stop(); }
    // Whether it had to cancel.
    bool Stop() {
        {
            std::lock_guard<std::mutex> held(lock);
            through = true;
        }
        changed.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
        return fired;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool through = false;
    bool fired = false;
    std::thread thread;
};

// What the taker reads, slice after slice, with `readers` threads reading
// them; `change` runs after the file was opened, before any slice is read.
template <typename Change>
Bytes ReadSliced(const std::string& path, size_t sliceSize, unsigned readers, size_t budgetBytes, Change change,
                 bool& failed) {
    platform::InputFile input = platform::OpenRegularFile(path.c_str());
    if (input.stream == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    change();
    BufferBudget budget(budgetBytes);
    SlicedReading reading(input.stream, input.size, sliceSize, budget);
    std::vector<std::thread> threads;
    for (unsigned r = 0; r < readers; ++r) {
        threads.emplace_back([&reading] { reading.ReadSlices(); });
    }
    Bytes read;
    Watchdog watchdog(reading);
    try {
        ByteBuffer slice;
        std::string failure;
        while (reading.Next(slice, failure)) {
            read.insert(read.end(), slice.data.get(), slice.data.get() + slice.size);
            budget.Release(std::move(slice));
        }
        failed = !failure.empty();
    } catch (const BufferBudget::Cancelled&) {
    }
    EXPECT_FALSE(watchdog.Stop()) << "the reading was stuck";
    reading.Finish();
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::fclose(input.stream);
    return read;
}

TEST(SlicedReading, ReadsAsTheFileReadsInOrder) {
    struct Case {
        const char* what;
        size_t size;
        size_t sliceSize;
        unsigned readers;
        size_t budget;
    };
    const Case cases[] = {
        {"many slices, a last one that is shorter", (size_t{1} << 20) + 123, 64 << 10, 3, 256 << 10},
        // A reader may take the room before the one of the slice waited
        // for: that one must still get its buffer.
        {"a budget of one slice", 2 << 20, 16 << 10, 8, 16 << 10},
        {"one reader", 500000, 100000, 1, 1 << 20},
        {"a file of one slice", 1000, 64 << 10, 2, 1 << 20},
        {"an empty file", 0, 64 << 10, 2, 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        Bytes bytes = Pattern(c.size, 1);
        folder.Write("default.mtl", bytes);
        bool failed = false;
        Bytes read = ReadSliced(folder.PathOf("default.mtl"), c.sliceSize, c.readers, c.budget, [] {}, failed);
        EXPECT_FALSE(failed);
        EXPECT_TRUE(read == bytes) << read.size() << " bytes read of " << bytes.size();
    }
}

TEST(SlicedReading, AFileThatChangedSinceItWasOpenedReadsAsItIsNow) {
    TempFolder folder;
    const std::string path = folder.PathOf("default.mtl");
    const size_t size = 600000;
    Bytes bytes = Pattern(size, 2);
    {
        SCOPED_TRACE("grown");
        folder.Write("default.mtl", bytes);
        Bytes more = Pattern(70000, 3);
        bool failed = false;
        Bytes read = ReadSliced(path, 64 << 10, 3, 256 << 10, [&] {
            FILE* file = std::fopen(path.c_str(), "ab");
            ASSERT_NE(file, nullptr);
            std::fwrite(more.data(), 1, more.size(), file);
            std::fclose(file);
        }, failed);
        Bytes expected = bytes;
        expected.insert(expected.end(), more.begin(), more.end());
        EXPECT_FALSE(failed);
        EXPECT_TRUE(read == expected) << read.size() << " bytes read of " << expected.size();
    }
    {
        SCOPED_TRACE("shrunk");
        folder.Write("default.mtl", bytes);
        bool failed = false;
        Bytes read = ReadSliced(path, 64 << 10, 3, 256 << 10, [&] {
            std::filesystem::resize_file(std::filesystem::u8path(path), 200000);
        }, failed);
        EXPECT_FALSE(failed);
        EXPECT_TRUE(read == Bytes(bytes.begin(), bytes.begin() + 200000)) << read.size() << " bytes read";
    }
}

// The taker stops after a few bytes, as a check that fails early does: the
// readers stop too, none waits for room, and the file may be closed.
TEST(SlicedReading, FinishingEarlyStopsEveryReader) {
    TempFolder folder;
    folder.Write("default.mtl", Pattern(2 << 20, 4));
    platform::InputFile input = platform::OpenRegularFile(folder.PathOf("default.mtl").c_str());
    ASSERT_NE(input.stream, nullptr);
    BufferBudget budget(128 << 10);
    SlicedReading reading(input.stream, input.size, 32 << 10, budget);
    std::vector<std::thread> threads;
    for (unsigned r = 0; r < 4; ++r) {
        threads.emplace_back([&reading] { reading.ReadSlices(); });
    }
    ByteBuffer first;
    std::string failure;
    EXPECT_TRUE(reading.Next(first, failure));
    EXPECT_EQ(first.size, size_t{32} << 10);
    budget.Release(std::move(first));
    reading.Finish();
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::fclose(input.stream);
    EXPECT_THROW(reading.Next(first, failure), BufferBudget::Cancelled);
}

}  // namespace
