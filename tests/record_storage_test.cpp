// Where records take their storage from: the heap, or the arena of the
// thread that makes them. The records keep every rule of theirs either way,
// and a block goes back to where it came from whichever thread frees it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library/material.h"
#include "library/record_storage.h"
#include "support/sanitized_build.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#endif

namespace {

bool AlignedTo(const void* block, size_t alignment) { return reinterpret_cast<uintptr_t>(block) % alignment == 0; }

TEST(RecordArena, BlocksAreAlignedAndApartAndTheArenaGrowsChunkByChunk) {
    // Chunks of 64 bytes, growing to 256: blocks of up to 16 bytes share a
    // chunk, larger ones get chunks of their own.
    RecordArena arena(64, 256);
    struct Request {
        size_t bytes;
        size_t alignment;
    };
    const Request requests[] = {{1, 1}, {8, 8}, {3, 1}, {16, 16}, {4, 4}, {21, 1}, {100, 8},
                                {7, 1}, {56, 8}, {1, 1}, {2000, 16}, {5, 4}, {9, 8}, {0, 1}};
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    for (int round = 0; round < 20; ++round) {
        for (const Request& request : requests) {
            auto* block = static_cast<unsigned char*>(arena.Allocate(request.bytes, request.alignment));
            ASSERT_TRUE(AlignedTo(block, request.alignment)) << request.bytes << " bytes";
            std::memset(block, static_cast<int>(blocks.size() & 0xFF), request.bytes);
            blocks.emplace_back(block, request.bytes);
        }
    }
    // Every block still holds what was written into it: none overlaps another.
    for (size_t k = 0; k < blocks.size(); ++k) {
        for (size_t b = 0; b < blocks[k].second; ++b) {
            ASSERT_EQ(blocks[k].first[b], static_cast<unsigned char>(k & 0xFF)) << "block " << k;
        }
    }
    EXPECT_GT(arena.Chunks(), 20u) << "the arena filled and grew";
    EXPECT_LT(arena.HeldBytes(), 20u * 3000) << "chunks are not much larger than their use";
}

TEST(RecordArena, ALargeBlockThatDoesNotFitLeavesTheCurrentChunkInUse) {
    RecordArena arena(1024, 1024);
    arena.Allocate(8, 8);
    auto* fits = static_cast<unsigned char*>(arena.Allocate(600, 8));
    // More than a quarter of a chunk, and more than is left: a chunk of its own.
    arena.Allocate(600, 8);
    auto* next = static_cast<unsigned char*>(arena.Allocate(8, 8));
    EXPECT_EQ(next, fits + 600) << "small blocks go on where they were";
    EXPECT_EQ(arena.Chunks(), 2u);
}

TEST(RecordArena, AnArenaThatCannotGrowIsOutOfMemory) {
    RecordArena arena(64, 256);
    arena.Allocate(8, 8);
    EXPECT_THROW(arena.Allocate(SIZE_MAX - 8, 8), std::bad_alloc);
    // It goes on serving what it can.
    EXPECT_NE(arena.Allocate(8, 8), nullptr);
}

#if !defined(_WIN32)
// Short of memory, an arena takes a smaller chunk than it would have, rather
// than be out of memory while a few blocks would still fit: run in a child
// under a limit on its address space far below the chunk it asks for.
TEST(RecordArena, AnArenaShortOfMemoryTakesASmallerChunk) {
    if (kSanitizedBuild) {
        GTEST_SKIP() << "the sanitizers reserve more address space than any such limit";
    }
    constexpr size_t kChunk = size_t{512} << 20;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * 4096 + (size_t{64} << 20);
        bool ok = setrlimit(RLIMIT_AS, &limit) == 0;
        try {
            RecordArena arena(kChunk, kChunk);
            void* block = arena.Allocate(100, 8);
            ok = ok && block != nullptr && arena.Chunks() == 1 && arena.HeldBytes() < (size_t{64} << 20) &&
                 arena.HeldBytes() >= 4096;
            std::memset(block, 1, 100);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif

// What a script of operations on records shows: capacities, sizes, lengths,
// contents, and whether an operation gave a list or text new storage.
std::string RecordScript() {
    std::ostringstream shown;
    auto note = [&shown](const char* what, const TextBuffer& text) {
        shown << what << ": capacity " << text.Capacity() << " length " << text.Length() << " \""
              << (text.Data() != nullptr ? text.Data() : "") << "\"\n";
    };
    TextBuffer text;
    text.Resize(5);
    std::memcpy(text.Buffer(), "abcde", 5);
    note("resized", text);
    const char* before = text.Data();
    text.Resize(12);
    shown << "grown to a new block: " << (text.Data() != before) << "\n";
    note("grown", text);
    TextBuffer source;
    source.Resize(20);
    std::memcpy(source.Buffer(), "a\0cdefghijklmnopqrst", 20);
    text.Assign(source);
    note("assigned a text cut at its NUL", text);
    TextBuffer copy(source);
    note("copied", copy);

    GrowArray<MaterialParam> params;
    params.Resize(3);
    for (int32_t k = 0; k < 3; ++k) {
        params.At(k).ResizeValueBytes(6 + k);
        std::memset(params.At(k).values.Items(), 'a' + k, static_cast<size_t>(6 + k));
    }
    const MaterialParam* items = params.Items();
    params.Resize(1);
    params.Resize(3);
    shown << "params kept within the capacity: " << (params.Items() == items) << " capacity " << params.Capacity()
          << "\n";
    params.Resize(4);
    shown << "params grown: capacity " << params.Capacity() << " size " << params.Size() << "\n";
    for (int32_t k = 0; k < params.Size(); ++k) {
        const MaterialParam& param = params.Items()[k];
        shown << " param " << k << " bytes " << param.byteLength << " values "
              << std::string(reinterpret_cast<const char*>(param.values.Items()),
                             param.values.Items() != nullptr ? static_cast<size_t>(param.byteLength) : 0)
              << "\n";
    }

    Material material;
    material.name.Resize(3);
    std::memcpy(material.name.Buffer(), "mat", 3);
    material.textures.Resize(2);
    material.textures.At(1).name.Resize(4);
    std::memcpy(material.textures.At(1).name.Buffer(), "tex1", 4);
    material.Reset();
    Material copied(material);
    note("material name after a reset", material.name);
    note("copied material's texture name", copied.textures.Items()[1].name);
    shown << "textures " << copied.textures.Size() << " of " << copied.textures.Capacity() << "\n";

    MaterialMap map;
    for (uint64_t id : {uint64_t{9}, uint64_t{1}, ~uint64_t{0}, uint64_t{5}}) {
        map[id].name.Assign(source);
    }
    map.erase(5);
    for (const auto& record : map) {
        shown << "map " << record.first << " " << record.second.name.Length() << "\n";
    }
    return shown.str();
}

TEST(RecordStorage, RecordsKeepTheirRulesWhereverTheirStorageComesFrom) {
    std::string onTheHeap = RecordScript();
    RecordArena tiny(64, 256);
    std::string inATinyArena;
    {
        RecordArena::Use use(&tiny);
        inATinyArena = RecordScript();
    }
    EXPECT_EQ(inATinyArena, onTheHeap);
    EXPECT_GT(tiny.Chunks(), 1u) << "the records took their storage from the arena";
}

// Records made in an arena and destroyed on a thread that uses none, or
// another one; records made on the heap and destroyed on a thread that uses
// an arena. A block freed to the wrong place would be a crash or a leak,
// which the sanitized builds report.
TEST(RecordStorage, EveryBlockGoesBackWhereItCameFrom) {
    auto fill = [](MaterialMap& map, uint64_t first) {
        for (uint64_t id = first; id < first + 200; ++id) {
            Material& record = map[id];
            record.name.Resize(static_cast<int32_t>(id % 40));
            record.params.Resize(static_cast<int32_t>(id % 5));
            record.textures.Resize(static_cast<int32_t>(id % 3));
            for (int32_t k = 0; k < record.textures.Size(); ++k) {
                record.textures.At(k).name.Resize(17);
            }
        }
    };
    RecordArena arena(256, 4096);
    RecordArena other(256, 4096);
    MaterialMap fromArena, fromHeap;
    {
        RecordArena::Use use(&arena);
        fill(fromArena, 0);
    }
    fill(fromHeap, 1000);
    std::thread([&] {
        MaterialMap mixed;
        {
            RecordArena::Use use(&other);
            // Heap records grown and destroyed where another arena is used.
            for (auto& record : fromHeap) {
                record.second.name.Resize(60);
            }
            fromHeap.clear();
            fill(mixed, 5000);
        }
        // Arena records destroyed where no arena is used.
        fromArena.clear();
        mixed.clear();
    }).join();
    EXPECT_TRUE(fromArena.empty());
    EXPECT_TRUE(fromHeap.empty());
}

}  // namespace
