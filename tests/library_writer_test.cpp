#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "engine/helper_threads.h"
#include "engine/range_writer.h"
#include "library/library_encoding.h"

#include "tests/support/library_io.h"

namespace {

TEST(LibraryWriter, EmptyMapIsAHeader) {
    MaterialMap map;
    EXPECT_EQ(WrittenBytes(map), (Bytes{'M', 'T', 'L', 'B', 57, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(LibraryWriter, RoundTripIsByteIdentical) {
    std::vector<MaterialSpec> materials;
    for (uint64_t id : {uint64_t{0}, uint64_t{3}, uint64_t{1000}, uint64_t{1} << 40, ~uint64_t{0}}) {
        materials.push_back(MakeMaterial(id, 1, static_cast<int>(id % 4), static_cast<int>(id % 3)));
    }
    materials[2].params.push_back({0x41424344, Bytes{9, 8, 7}});  // 3 value bytes
    materials[3].name.clear();
    Bytes library = BuildLibrary(materials);
    MaterialMap map;
    ASSERT_TRUE(Merge(map, library));
    EXPECT_EQ(WrittenBytes(map), library);
    EXPECT_EQ(WrittenBytes(map), library) << "writing leaves the map writable again";
}

TEST(LibraryWriter, RecordsComeOutInUnsignedOrder) {
    std::vector<MaterialSpec> shuffled;
    for (uint64_t id : {uint64_t{1} << 63, uint64_t{5}, ~uint64_t{0}, (uint64_t{1} << 63) - 1, uint64_t{0}}) {
        shuffled.push_back(MakeMaterial(id));
    }
    MaterialMap map;
    ASSERT_TRUE(Merge(map, BuildLibrary({shuffled[0], shuffled[1]})));
    ASSERT_TRUE(Merge(map, BuildLibrary({shuffled[2], shuffled[3], shuffled[4]})));
    std::vector<MaterialSpec> sorted = shuffled;
    std::sort(sorted.begin(), sorted.end(), [](const MaterialSpec& a, const MaterialSpec& b) { return a.id < b.id; });
    EXPECT_EQ(WrittenBytes(map), BuildLibrary(sorted));
}

TEST(LibraryWriter, NamesAreCutAtTheirFirstNul) {
    MaterialSpec stored = MakeMaterial(1, 0, 0, 1);
    stored.name = std::string("a\0b", 3);
    stored.textures[0].name = std::string("tex\0ture", 8);
    MaterialSpec expected = stored;
    expected.name = "a";
    expected.textures[0].name = "tex";
    MaterialMap map;
    ASSERT_TRUE(Merge(map, BuildLibrary({stored})));
    EXPECT_EQ(WrittenBytes(map), BuildLibrary({expected}));
}

TEST(LibraryWriter, CountsComeFromTheLists) {
    MaterialSpec three = MakeMaterial(8, 1, 3, 3);
    MaterialSpec one = MakeMaterial(8, 2, 1, 1);
    MaterialMap map;
    ASSERT_TRUE(Merge(map, BuildLibrary({three})));
    ASSERT_TRUE(Merge(map, BuildLibrary({one})));
    map[8].paramCount = 77;  // stale counts are not what gets written
    map[8].textureCount = -4;
    EXPECT_EQ(WrittenBytes(map), BuildLibrary({one}));
    EXPECT_EQ(map[8].paramCount, 1);
    EXPECT_EQ(map[8].textureCount, 1);
}

TEST(LibraryWriter, OversizedMapIsWrittenInFullAndRejectedOnRead) {
    MaterialMap map;
    Bytes bare = BuildLibrary({MaterialSpec{}});
    for (uint64_t id = 0; id < 65537; ++id) {
        map.try_emplace(id).first->second.id = id;
    }
    Bytes written = WrittenBytes(map);
    EXPECT_EQ(written.size(), 16 + 65537 * (bare.size() - 16));
    EXPECT_EQ(written[8] | written[9] << 8 | written[10] << 16, 65537);
    MaterialMap reread;
    EXPECT_FALSE(Merge(reread, written));
}

// The map written in ranges on helper threads, while the calling thread
// writes them in order, gives the bytes of the plain writer, whatever the
// range size and however many threads encode: ranges of many sizes, some
// larger than any before them, go into buffers the writer is done with.
TEST(LibraryWriter, RangesEncodedOnHelpersAreTheSameBytes) {
    MaterialMap map;
    std::vector<MaterialSpec> materials;
    for (uint64_t id = 0; id < 6000; ++id) {
        // Runs of small materials, then a few large ones.
        int size = id % 500 < 480 ? 1 : 9;
        MaterialSpec material = MakeMaterial(id * 7919, static_cast<uint32_t>(id), size, size / 2);
        if (id % 997 == 0) {
            material.params[0].values.assign(5000, static_cast<unsigned char>(id));
        }
        materials.push_back(material);
    }
    ASSERT_TRUE(Merge(map, BuildLibrary(materials)));
    const Bytes expected = WrittenBytes(map);
    for (unsigned serializers : {1u, 2u, 6u}) {
        HelperThreads helpers(serializers);
        for (size_t rangeSize : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}}) {
            SCOPED_TRACE(::testing::Message() << serializers << " serializers, ranges of " << rangeSize);
            FILE* file = std::tmpfile();
            ASSERT_NE(file, nullptr);
            ASSERT_TRUE(WriteInRanges(file, map, helpers, serializers, RangeStartsOf(map, rangeSize)));
            ASSERT_EQ(std::fflush(file), 0);
            std::rewind(file);
            EXPECT_TRUE(ReadStreamBytes(file) == expected);
            std::fclose(file);
        }
    }
}

// What the merge compares with default.mtl before it writes anything: the
// same bytes, and nothing after them, whatever the size against the blocks
// the comparison reads in (64 KiB) and however the bytes are handed to it.
TEST(StreamComparison, SameOnlyForEveryByteAndNothingAfter) {
    constexpr size_t kBlock = size_t{1} << 16;
    struct Stored {
        const char* what;
        std::function<void(Bytes&)> change;  // what the file holds, made from the bytes compared
        bool needsAByte;                     // the change needs at least one byte to change
        bool same;
    };
    const Stored stored[] = {
        {"the same bytes", [](Bytes&) {}, false, true},
        {"the first byte differs", [](Bytes& b) { b.front() ^= 1; }, true, false},
        {"a middle byte differs", [](Bytes& b) { b[b.size() / 2] ^= 0x80; }, true, false},
        {"the last byte differs", [](Bytes& b) { b.back() ^= 1; }, true, false},
        {"one byte short", [](Bytes& b) { b.pop_back(); }, true, false},
        {"one byte more", [](Bytes& b) { b.push_back(0); }, false, false},
        {"three bytes more", [](Bytes& b) { b.insert(b.end(), 3, 'x'); }, false, false},
    };
    for (size_t size : {size_t{0}, size_t{1}, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock - 1, 2 * kBlock,
                        2 * kBlock + 1, 3 * kBlock}) {
        Bytes compared(size);
        for (size_t k = 0; k < size; ++k) {
            compared[k] = static_cast<unsigned char>(k * 7 + k / 251);
        }
        for (const Stored& s : stored) {
            if (s.needsAByte && size == 0) {
                continue;
            }
            Bytes held = compared;
            s.change(held);
            // Whole, in the small pieces an encoding hands over, and in
            // pieces larger than a block.
            for (size_t piece : {size, size_t{7}, kBlock + 3}) {
                SCOPED_TRACE(::testing::Message() << size << " bytes, " << s.what << ", given in pieces of " << piece);
                FILE* file = std::tmpfile();
                ASSERT_NE(file, nullptr);
                ASSERT_TRUE(held.empty() || std::fwrite(held.data(), 1, held.size(), file) == held.size());
                std::rewind(file);
                StreamComparison comparison(file);
                for (size_t at = 0; at < size; at += piece) {
                    comparison.Bytes(compared.data() + at, std::min(piece, size - at));
                }
                EXPECT_EQ(comparison.Same(), s.same);
                std::fclose(file);
            }
        }
    }
}

TEST(LibraryWriter, ReportsAFailedWrite) {
    FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) {
        GTEST_SKIP() << "no /dev/full";
    }
    MaterialMap map;
    for (uint64_t id = 0; id < 5000; ++id) {
        ASSERT_TRUE(Merge(map, BuildLibrary({MakeMaterial(id)})));
    }
    bool ok = WriteMaterialLibrary(full, map);
    ok = std::fflush(full) == 0 && ok;
    std::fclose(full);
    EXPECT_FALSE(ok);
}

}  // namespace
