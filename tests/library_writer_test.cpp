#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "library/library_check.h"
#include "library/library_encoding.h"

#include "tests/support/library_io.h"

namespace {

TEST(LibraryWriter, EmptyMapIsAHeader) {
    MaterialMap map;
    // Magic, then version, count and reserved field as 32-bit numbers with the low byte first. The
    // parentheses keep the macro from splitting its argument at the commas in the braces.
    EXPECT_EQ(WrittenBytes(map), (Bytes{'M', 'T', 'L', 'B', 57, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(LibraryWriter, RoundTripIsByteIdentical) {
    std::vector<MaterialSpec> materials;
    // The ids are in ascending order because the writer sorts by id; any other order would not
    // come back as the same bytes.
    for (uint64_t id : {uint64_t{0}, uint64_t{3}, uint64_t{1000}, uint64_t{1} << 40, ~uint64_t{0}}) {
        materials.push_back(MakeMaterial(id, 1, static_cast<int>(id % 4), static_cast<int>(id % 3)));
    }
    // Id 1000 gets no parameters from the rule above, as 1000 % 4 is 0, so this one of odd length
    // is its only one.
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
    // The ids lie on both sides of 2^63. Compared as signed numbers, 2^63 and the largest id would
    // be negative and come before 0.
    for (uint64_t id : {uint64_t{1} << 63, uint64_t{5}, ~uint64_t{0}, (uint64_t{1} << 63) - 1, uint64_t{0}}) {
        shuffled.push_back(MakeMaterial(id));
    }
    MaterialMap map;
    // Split over two merges, so the order cannot come from a single file's order.
    ASSERT_TRUE(Merge(map, BuildLibrary({shuffled[0], shuffled[1]})));
    ASSERT_TRUE(Merge(map, BuildLibrary({shuffled[2], shuffled[3], shuffled[4]})));
    std::vector<MaterialSpec> sorted = shuffled;
    std::sort(sorted.begin(), sorted.end(), [](const MaterialSpec& a, const MaterialSpec& b) { return a.id < b.id; });
    EXPECT_EQ(WrittenBytes(map), BuildLibrary(sorted));
}

TEST(LibraryWriter, NamesAreCutAtTheirFirstNul) {
    MaterialSpec stored = MakeMaterial(1, 0, 0, 1);
    // The length is passed because a string made from the literal alone would end at the NUL.
    stored.name = std::string("a\0b", 3);
    stored.textures[0].name = std::string("tex\0ture", 8);
    MaterialSpec expected = stored;
    expected.name = "a";
    expected.textures[0].name = "tex";
    MaterialMap map;
    ASSERT_TRUE(Merge(map, BuildLibrary({stored})));
    // Comparing whole libraries also checks the length fields, which must be 1 and 3 and not the
    // stored 3 and 8.
    EXPECT_EQ(WrittenBytes(map), BuildLibrary({expected}));
}

TEST(LibraryWriter, CountsComeFromTheLists) {
    // Merging three of each and then one of each leaves lists that have shrunk, so the counts must
    // follow their present size.
    MaterialSpec three = MakeMaterial(8, 1, 3, 3);
    MaterialSpec one = MakeMaterial(8, 2, 1, 1);
    MaterialMap map;
    ASSERT_TRUE(Merge(map, BuildLibrary({three})));
    ASSERT_TRUE(Merge(map, BuildLibrary({one})));
    map[8].paramCount = 77;  // stale counts are not what gets written
    map[8].textureCount = -4;
    EXPECT_EQ(WrittenBytes(map), BuildLibrary({one}));
    // Writing also puts the counts in the record right: 77 and -4 both become 1.
    EXPECT_EQ(map[8].paramCount, 1);
    EXPECT_EQ(map[8].textureCount, 1);
}

TEST(LibraryWriter, OversizedMapIsWrittenInFullAndRejectedOnRead) {
    MaterialMap map;
    // One entry with default contents; less the 16-byte header, its size is what each record below
    // should take.
    Bytes bare = BuildLibrary({MaterialSpec{}});
    for (uint64_t id = 0; id < 65537; ++id) {
        // Filled directly, since the reader refuses a library with this many entries. The record
        // carries its own id besides the map's key, so both are set.
        map.try_emplace(id).first->second.id = id;
    }
    Bytes written = WrittenBytes(map);
    EXPECT_EQ(written.size(), 16 + 65537 * (bare.size() - 16));
    // The count is stored from byte 8 with the low byte first: 65537 is 0x010001, so the bytes are
    // 1, 0, 1.
    EXPECT_EQ(written[8] | written[9] << 8 | written[10] << 16, 65537);
    MaterialMap reread;
    EXPECT_FALSE(Merge(reread, written));
}

// An entry as the merge writes it (EncodeEntry, from the entry's bytes and
// what the check found of its names) is what encoding the record it fills
// writes: its own bytes when no name holds a NUL, and when one does, the
// shorter encoding, into room the size of the entry.
TEST(LibraryWriter, AnEntryIsWrittenAsItsRecordWouldBe) {
    struct Case {
        const char* what;
        MaterialSpec material;
        bool cut;
    };
    MaterialSpec plain = MakeMaterial(0xFFFFFFFFFFFFFFFFull, 3, 3, 2);
    plain.params[1].values = {1, 2, 3, 4, 5};  // a length that is not a multiple of 4
    MaterialSpec bare = MakeMaterial(0, 0, 0, 0);
    bare.name.clear();
    MaterialSpec cutName = plain;
    cutName.name = std::string("ab\0cd", 5);
    MaterialSpec cutTexture = plain;
    cutTexture.textures[1].name = std::string("\0tex", 4);
    MaterialSpec nulOnly = bare;
    nulOnly.name = std::string(1, '\0');
    const Case cases[] = {
        {"plain names", plain, false},           {"no name, parameters or textures", bare, false},
        {"a NUL in the name", cutName, true},    {"a NUL at the start of a texture name", cutTexture, true},
        {"a name that is a NUL", nulOnly, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes library = BuildLibrary({c.material});
        std::vector<EntryLocation> entries;
        LibraryVerdict verdict = CheckLibrary(library.data(), library.size(), &entries);
        ASSERT_TRUE(verdict.accepted);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].cutAtNul != 0, c.cut);
        const unsigned char* entry = library.data() + entries[0].offset;
        const size_t size = verdict.entriesEnd - entries[0].offset;

        Material record;
        ApplyEntry(entry, size, record);
        Bytes expected;
        MemorySink recordSink(expected);
        EncodeRecord(recordSink, record.id, record);

        Bytes room(size, 0xEE);
        BoundedSink sink(room.data(), room.size());
        EncodeEntry(sink, entry, size, entries[0].cutAtNul != 0);
        EXPECT_FALSE(sink.Overflowed());
        EXPECT_EQ(Bytes(room.begin(), room.begin() + static_cast<long>(sink.Used())), expected);
        EXPECT_EQ(sink.Used() < size, c.cut) << "only a cut name makes the entry shorter";
    }
}

// Bytes beyond what a bounded sink was sized for are its caller's fault:
// where assertions are checked (the sanitizer and fuzz builds) the program
// stops there at once; elsewhere the sink refuses them.
TEST(BoundedSink, BytesBeyondItsSizeAreAFault) {
    auto overfill = [] {
        unsigned char room[4];
        BoundedSink sink(room, sizeof room);
        sink.Bytes("12345", 5);
        return sink.Overflowed();
    };
#ifdef NDEBUG
    EXPECT_TRUE(overfill());
#else
    EXPECT_DEATH(overfill(), "a bounded sink is sized for all it is given");
#endif
}

// What the merge compares with default.mtl before it writes anything: the
// same bytes, and nothing after them, whatever the size against the blocks
// the comparison reads in (64 KiB) and however the bytes are handed to it.
TEST(StreamComparison, SameOnlyForEveryByteAndNothingAfter) {
    constexpr size_t kBlock = size_t{1} << 16;
    struct Stored {
        const char* what;
        std::function<void(Bytes&)> change;  // what the file holds, made from the bytes compared
        // Set for the changes that touch or remove a byte, which would be undefined on an empty
        // buffer.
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
    // Empty, one byte, and sizes on and beside the block edges, where the last read is full, one
    // byte short or a single byte.
    for (size_t size : {size_t{0}, size_t{1}, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock - 1, 2 * kBlock,
                        2 * kBlock + 1, 3 * kBlock}) {
        Bytes compared(size);
        for (size_t k = 0; k < size; ++k) {
            // The first term alone repeats every 256 bytes, which would make all blocks alike. The
            // second makes bytes one block apart differ by 5 or 6, so comparing with the wrong
            // block would show.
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
                // The comparison reads from the stream's current position, and C requires a
                // repositioning between writing a stream and reading it.
                std::rewind(file);
                StreamComparison comparison(file);
                for (size_t at = 0; at < size; at += piece) {
                    comparison.Bytes(compared.data() + at, std::min(piece, size - at));
                }
                // Asked after the last piece, because extra bytes in the file can be told only
                // once all the compared bytes have been given.
                EXPECT_EQ(comparison.Same(), s.same);
                std::fclose(file);
            }
        }
    }
}

TEST(LibraryWriter, ReportsAFailedWrite) {
    // On Linux this device opens normally but fails writes as if the disk were full; where it does
    // not exist, the test is skipped.
    FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) {
        GTEST_SKIP() << "no /dev/full";
    }
    MaterialMap map;
    for (uint64_t id = 0; id < 5000; ++id) {
        ASSERT_TRUE(Merge(map, BuildLibrary({MakeMaterial(id)})));
    }
    bool ok = WriteMaterialLibrary(full, map);
    // Bytes may still sit in the stream's buffer, so the failure may appear only at the flush. The
    // flush stands first in the condition so that it runs even when the write has already reported
    // failure.
    ok = std::fflush(full) == 0 && ok;
    std::fclose(full);
    EXPECT_FALSE(ok);
}

}  // namespace
