/*
 * Builds libraries in memory, merges them into a map keyed by material id and looks at what the
 * map then holds, either field by field or by writing it back to bytes. Comparing written bytes
 * covers the whole map at once, which is how the rejection tests show that a refused library
 * changed nothing. Later entries replace earlier ones with the same id, within a library and
 * across libraries merged in turn. The last test goes through files on disk and a merge run
 * instead.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "engine/merge_run.h"
#include "library/library_reader.h"
#include "tests/support/library_io.h"
#include "tests/support/temp_folder.h"

namespace {

// Takes the stored length instead of stopping at a NUL, so a name is compared whole.
std::string NameOf(Material& material) { return std::string(material.name.Data(), material.name.Length()); }

Bytes HeaderOnly(int32_t count, int32_t reserved = 0, uint32_t version = 57, const char* magic = "MTLB") {
    return LibraryBuilder().Header(count, reserved, version, magic).Build();
}

Bytes Prefix(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

// 65536 entries with no name, parameters or textures.
Bytes FullLibrary() {
    // 65536 is the largest count the header may declare, and an accepted count needs all its
    // entries present. A bare entry takes 47 bytes (id 8, name length 4, blocks 27, two counts of
    // 4), so the library is about 3 MB.
    LibraryBuilder builder;
    builder.Header(65536);
    MaterialSpec bare;
    for (uint64_t id = 0; id < 65536; ++id) {
        // Distinct ids keep the map's size equal to the count; a repeated id would replace a
        // record.
        bare.id = id;
        builder.Material(bare);
    }
    return builder.Build();
}

TEST(LibraryReader, HeaderRules) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool accepted;
        int32_t printedCount;
    };
    // The version must be there in full, but a missing count or reserved field is taken as 0, so 8
    // bytes are enough for an empty library while 4 are not.
    const Case cases[] = {
        {"header only, count 0", HeaderOnly(0), true, 0},
        {"negative count", HeaderOnly(-3), true, -3},
        {"count 65536", FullLibrary(), true, 65536},
        {"count 65537", HeaderOnly(65537), false, 0},
        {"reserved 1", HeaderOnly(0, 1), false, 0},
        {"version 56", HeaderOnly(0, 0, 56), false, 0},
        {"version 58", HeaderOnly(0, 0, 58), false, 0},
        {"bad magic", HeaderOnly(0, 0, 57, "MTLC"), false, 0},
        {"magic and version only", Prefix(HeaderOnly(0), 8), true, 0},
        {"magic, version, count 0", Prefix(HeaderOnly(0), 12), true, 0},
        {"magic only", Prefix(HeaderOnly(0), 4), false, 0},
        {"empty file", Bytes{}, false, 0},
        {"trailing bytes ignored", LibraryBuilder().Header(0).Text("anything at all").Build(), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MaterialMap map;
        int32_t count = 12345;
        EXPECT_EQ(Merge(map, c.bytes, &count), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(count, c.printedCount);
        }
        // The sign is tested before the cast, since -3 as a size_t would be a huge number. A
        // negative count and a rejection both leave the map empty.
        EXPECT_EQ(map.size(), c.accepted && c.printedCount > 0 ? static_cast<size_t>(c.printedCount) : 0u);
    }
}

TEST(LibraryReader, FillsRecordsFromEntries) {
    MaterialSpec expected = MakeMaterial(0xFEDCBA9876543210ull, 3, 2, 2);
    expected.params[1].values = {1, 2, 3, 4, 5, 6};  // not a multiple of 4
    MaterialMap map;
    ASSERT_TRUE(Merge(map, BuildLibrary({expected})));
    // Asserted before the lookup below, because operator[] would add an empty record for a missing
    // id.
    ASSERT_EQ(map.count(expected.id), 1u);
    Material& m = map[expected.id];
    EXPECT_EQ(m.id, expected.id);
    EXPECT_EQ(NameOf(m), expected.name);
    // The three blocks are 15, 8 and 4 bytes, together the 27 that follow the name in an entry.
    EXPECT_EQ(Bytes(m.blockA, m.blockA + 15), expected.blockA);
    EXPECT_EQ(Bytes(m.blockB, m.blockB + 8), expected.blockB);
    EXPECT_EQ(Bytes(m.blockC, m.blockC + 4), expected.blockC);
    ASSERT_EQ(m.paramCount, 2);
    ASSERT_EQ(m.params.Size(), 2);
    MaterialParam& odd = m.params.At(1);
    EXPECT_EQ(odd.byteLength, 6);
    // The list counts whole 4-byte values, 6 / 4 = 1, while byteLength keeps the 6. The comparison
    // below reads all six bytes, so the last two must be stored beyond the counted value.
    EXPECT_EQ(odd.values.Size(), 1);
    EXPECT_EQ(std::memcmp(odd.values.Items(), expected.params[1].values.data(), 6), 0);
    ASSERT_EQ(m.textureCount, 2);
    EXPECT_EQ(std::string(m.textures.At(1).name.Data(), m.textures.At(1).name.Length()), expected.textures[1].name);
    EXPECT_EQ(Bytes(m.textures.At(1).blockC, m.textures.At(1).blockC + 16), expected.textures[1].blockC);
}

TEST(LibraryReader, LastEntryReadWins) {
    MaterialSpec first = MakeMaterial(5, 1, 3, 3);
    first.name = "fives";
    MaterialSpec second = MakeMaterial(5, 2, 1, 1);
    second.name = "xy";
    MaterialSpec other = MakeMaterial(9, 1, 0, 0);

    // Within one file: one record, holding the second entry; both counted.
    MaterialMap map;
    int32_t count = 0;
    ASSERT_TRUE(Merge(map, BuildLibrary({first, other, second}), &count));
    // The count is the header's 3, not the number of records, which is 2 because id 5 occurs
    // twice.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(NameOf(map[5]), "xy");
    EXPECT_EQ(map[5].paramCount, 1);
    EXPECT_EQ(map[5].params.Size(), 1);
    EXPECT_EQ(map[5].textureCount, 1);
    EXPECT_EQ(map[5].textures.Size(), 1);

    // Across files: the later library replaces the record, whose surplus
    // textures stay allocated; the rest stays.
    MaterialMap merged;
    ASSERT_TRUE(Merge(merged, BuildLibrary({first, other})));
    ASSERT_TRUE(Merge(merged, BuildLibrary({second})));
    EXPECT_EQ(merged[5].textures.Size(), 1);
    EXPECT_GE(merged[5].textures.Capacity(), 3u) << "surplus textures stay allocated";
    // Both routes, one file or two, must write the same bytes, so the textures left allocated must
    // not reach the output.
    EXPECT_EQ(WrittenBytes(merged), WrittenBytes(map));
}

TEST(LibraryReader, EmptyNameAfterLongerOne) {
    MaterialSpec named = MakeMaterial(1, 0, 0, 0);
    MaterialSpec unnamed = named;
    unnamed.name.clear();
    MaterialMap map;
    ASSERT_TRUE(Merge(map, BuildLibrary({named})));
    ASSERT_TRUE(Merge(map, BuildLibrary({unnamed})));
    // The record already holds a longer name, so a length of 0 has to clear it and not be skipped
    // as nothing to copy.
    EXPECT_EQ(map[1].name.Length(), 0);
    EXPECT_EQ(WrittenBytes(map), BuildLibrary({unnamed}));
}

// A map that earlier libraries filled, to show that a rejected one leaves it alone.
MaterialMap PreloadedMap() {
    MaterialMap map;
    Merge(map, BuildLibrary({MakeMaterial(1, 0), MakeMaterial(2, 0), MakeMaterial(3, 0)}));
    return map;
}

TEST(LibraryReader, TruncatedLibraryIsRejectedWhole) {
    // Overrides of ids the map holds and a new one: a partial read would show.
    Bytes library = BuildLibrary({MakeMaterial(2, 9, 3, 2), MakeMaterial(3, 9, 1, 1), MakeMaterial(40, 9, 2, 2)});
    MaterialMap reference = PreloadedMap();
    Bytes before = WrittenBytes(reference);
    // From 16 on the header is whole and declares three entries, so each cut lands inside or
    // before an entry that is still due. Entries ahead of the cut are complete, yet nothing of
    // them may reach the map.
    for (size_t cut = 16; cut < library.size(); ++cut) {
        // A fresh map for each cut keeps a change made by one from carrying over to the next.
        MaterialMap map = PreloadedMap();
        ASSERT_FALSE(Merge(map, Prefix(library, cut))) << "cut at " << cut << " of " << library.size();
        ASSERT_EQ(WrittenBytes(map), before) << "cut at " << cut;
    }
    MaterialMap map = PreloadedMap();
    // The uncut library is accepted, which shows that the cuts caused the rejections.
    EXPECT_TRUE(Merge(map, library));
}

TEST(LibraryReader, HostileLengthsAreRejected) {
    // Every library starts with a complete valid entry, so rejection must
    // also undo nothing: the map stays as it was.
    const MaterialSpec good = MakeMaterial(2, 5);
    auto withGoodFirst = [&](int32_t count) {
        LibraryBuilder b;
        b.Header(count).Material(good);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Some counts are followed by bytes that do parse: 64 zero bytes make eight empty parameters
    // of 8 bytes, and 80 make two unnamed textures of 40. The reader must then notice that the
    // next one is missing. In the last case 65536 is an allowed count, but a single entry follows.
    const Case cases[] = {
        {"2 GiB name in a tiny file", withGoodFirst(2).U64(7).U32(0x7FFFFFFF).Text("short").Build()},
        {"largest name length", withGoodFirst(2).U64(7).U32(0x7FFFFFFF).Build()},
        {"negative name length", withGoodFirst(2).U64(7).U32(0xFFFFFFFF).Text(std::string(60, 'x')).Build()},
        {"negative param count", withGoodFirst(2).U64(7).U32(0).Raw(Bytes(27, 0)).U32(0x80000000u).U32(0).Build()},
        {"huge param count",
         withGoodFirst(2).U64(7).U32(0).Raw(Bytes(27, 0)).U32(0x7FFFFFFF).Raw(Bytes(64, 0)).Build()},
        {"negative byte length",
         withGoodFirst(2).U64(7).U32(0).Raw(Bytes(27, 0)).U32(1).U32(0).U32(0xFFFFFFFC).U32(0).Build()},
        {"huge byte length",
         withGoodFirst(2).U64(7).U32(0).Raw(Bytes(27, 0)).U32(1).U32(0).U32(0x7FFFFFF0).U32(0).Build()},
        {"negative texture count", withGoodFirst(2).U64(7).U32(0).Raw(Bytes(27, 0)).U32(0).U32(0xFFFFFFFF).Build()},
        {"huge texture count",
         withGoodFirst(2).U64(7).U32(0).Raw(Bytes(27, 0)).U32(0).U32(0x40000000).Raw(Bytes(80, 0)).Build()},
        {"negative texture name",
         withGoodFirst(2).U64(7).U32(0).Raw(Bytes(27, 0)).U32(0).U32(1).Raw(Bytes(36, 0)).U32(0xFFFFFFFF).Build()},
        {"more entries than bytes", withGoodFirst(65536).Build()},
    };
    MaterialMap reference = PreloadedMap();
    Bytes before = WrittenBytes(reference);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MaterialMap map = PreloadedMap();
        EXPECT_FALSE(Merge(map, c.bytes));
        EXPECT_EQ(WrittenBytes(map), before);
    }
}

// A run reads the files it is given, and says what became of each, in
// order: read, rejected, missing, or no file at all.
TEST(LibraryReader, ReadsFilesAndTellsWhatBecameOfEach) {
    TempFolder folder;
    // Two entries share id 1, so the file counts 2 materials while the run ends up with 1.
    folder.Write("lib.mtl", BuildLibrary({MakeMaterial(1), MakeMaterial(1, 1)}));
    folder.Write("bad.mtl", HeaderOnly(0, 0, 58));
    RunLibraries libraries{folder.PathOf("lib.mtl"),
                           {folder.PathOf("bad.mtl"), folder.PathOf("missing.mtl"), folder.Path()}};
    MergeRun run(libraries);
    std::vector<LibraryFile> files = run.Read();
    // The results come in the order given, the first library and then the list, and a file that
    // cannot be read still gets its place.
    ASSERT_EQ(files.size(), 4u);
    EXPECT_TRUE(files[0].Accepted());
    EXPECT_EQ(files[0].MaterialCount(), 2);
    EXPECT_TRUE(files[1].opened);
    // Version 58 is refused after the file has been opened, which sets this apart from the missing
    // file and the folder.
    EXPECT_FALSE(files[1].Accepted());
    EXPECT_TRUE(files[2].missing);
    EXPECT_FALSE(files[3].opened) << "a folder is no library";
    EXPECT_EQ(files[3].notRegular, platform::EntryKind::Folder);
    EXPECT_EQ(run.Materials(), 1u);
}

}  // namespace
