#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "engine/merge_run.h"
#include "folder/sentences.h"
#include "fuzz/seed_libraries.h"
#include "library/library_reader.h"
#include "tests/support/library_io.h"
#include "tests/support/temp_folder.h"
#include "tools/library_stream.h"

namespace {

std::string NameOf(Material& material) { return std::string(material.name.Data(), material.name.Length()); }

Bytes HeaderOnly(int32_t count, int32_t reserved = 0, uint32_t version = 57, const char* magic = "MTLB") {
    return LibraryBuilder().Header(count, reserved, version, magic).Build();
}

Bytes Prefix(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

// 65536 entries with no name, parameters or textures.
Bytes FullLibrary() {
    LibraryBuilder builder;
    builder.Header(65536);
    MaterialSpec bare;
    for (uint64_t id = 0; id < 65536; ++id) {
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
        EXPECT_EQ(map.size(), c.accepted && c.printedCount > 0 ? static_cast<size_t>(c.printedCount) : 0u);
    }
}

TEST(LibraryReader, FillsRecordsFromEntries) {
    MaterialSpec expected = MakeMaterial(0xFEDCBA9876543210ull, 3, 2, 2);
    expected.params[1].values = {1, 2, 3, 4, 5, 6};  // not a multiple of 4
    MaterialMap map;
    ASSERT_TRUE(Merge(map, BuildLibrary({expected})));
    ASSERT_EQ(map.count(expected.id), 1u);
    Material& m = map[expected.id];
    EXPECT_EQ(m.id, expected.id);
    EXPECT_EQ(NameOf(m), expected.name);
    EXPECT_EQ(Bytes(m.blockA, m.blockA + 15), expected.blockA);
    EXPECT_EQ(Bytes(m.blockB, m.blockB + 8), expected.blockB);
    EXPECT_EQ(Bytes(m.blockC, m.blockC + 4), expected.blockC);
    ASSERT_EQ(m.paramCount, 2);
    ASSERT_EQ(m.params.Size(), 2);
    MaterialParam& odd = m.params.At(1);
    EXPECT_EQ(odd.byteLength, 6);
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
    EXPECT_EQ(count, 3);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(NameOf(map[5]), "xy");
    EXPECT_EQ(map[5].paramCount, 1);
    EXPECT_EQ(map[5].params.Size(), 1);
    EXPECT_EQ(map[5].textureCount, 1);
    EXPECT_EQ(map[5].textures.Size(), 1);
    EXPECT_GE(map[5].textures.Capacity(), 3u) << "surplus textures stay allocated";

    // Across files: the later library replaces the record, the rest stays.
    MaterialMap merged;
    ASSERT_TRUE(Merge(merged, BuildLibrary({first, other})));
    ASSERT_TRUE(Merge(merged, BuildLibrary({second})));
    EXPECT_EQ(WrittenBytes(merged), WrittenBytes(map));
}

TEST(LibraryReader, EmptyNameAfterLongerOne) {
    MaterialSpec named = MakeMaterial(1, 0, 0, 0);
    MaterialSpec unnamed = named;
    unnamed.name.clear();
    MaterialMap map;
    ASSERT_TRUE(Merge(map, BuildLibrary({named})));
    ASSERT_TRUE(Merge(map, BuildLibrary({unnamed})));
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
    for (size_t cut = 16; cut < library.size(); ++cut) {
        MaterialMap map = PreloadedMap();
        ASSERT_FALSE(Merge(map, Prefix(library, cut))) << "cut at " << cut << " of " << library.size();
        ASSERT_EQ(WrittenBytes(map), before) << "cut at " << cut;
    }
    MaterialMap map = PreloadedMap();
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
    const Case cases[] = {
        {"2 GiB name in a tiny file", withGoodFirst(2).U64(7).U32(0x7FFFFFFF).Text("short").Build()},
        {"largest name length", withGoodFirst(2).U64(7).U32(0x7FFFFFFF).Build()},
        {"negative name length", withGoodFirst(2).U64(7).U32(0xFFFFFFFF).Text(std::string(60, 'x')).Build()},
        {"negative param count",
         withGoodFirst(2).U64(7).U32(0).Raw(Bytes(27, 0)).U32(0x80000000u).U32(0).Build()},
        {"huge param count", withGoodFirst(2).U64(7).U32(0).Raw(Bytes(27, 0)).U32(0x7FFFFFFF).Raw(Bytes(64, 0)).Build()},
        {"negative byte length",
         withGoodFirst(2).U64(7).U32(0).Raw(Bytes(27, 0)).U32(1).U32(0).U32(0xFFFFFFFC).U32(0).Build()},
        {"huge byte length", withGoodFirst(2).U64(7).U32(0).Raw(Bytes(27, 0)).U32(1).U32(0).U32(0x7FFFFFF0).U32(0).Build()},
        {"negative texture count",
         withGoodFirst(2).U64(7).U32(0).Raw(Bytes(27, 0)).U32(0).U32(0xFFFFFFFF).Build()},
        {"huge texture count", withGoodFirst(2).U64(7).U32(0).Raw(Bytes(27, 0)).U32(0).U32(0x40000000).Raw(Bytes(80, 0)).Build()},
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

// A library read as the tool reads a file, from a stream that gives
// `chunkSize` bytes at a time: into an empty map in pieces of that size,
// applied as they are checked, into a filled one whole.
bool MergeStream(MaterialMap& map, const Bytes& library, size_t chunkSize, int32_t* materialCount = nullptr,
                 unsigned workers = 1) {
    StreamReading how;
    how.bytesPerRead = chunkSize;
    how.pieceSize = map.empty() ? chunkSize : 0;
    how.workers = workers;
    int32_t count = 0;
    bool accepted = MergeAsStream(map, library.data(), library.size(), how, count);
    if (materialCount != nullptr) {
        *materialCount = count;
    }
    return accepted;
}

// Unsorted ids, a duplicate, a 3-byte value block, an empty name: into an
// empty map the entries are applied as they are read, chunk by chunk, into a
// filled one after the whole file is checked; both must give what the
// in-memory reader gives, whatever the chunk size.
TEST(LibraryReader, ChunkedReadsMatchTheInMemoryReader) {
    std::vector<MaterialSpec> materials;
    for (uint64_t id : {uint64_t{90}, uint64_t{3}, ~uint64_t{0}, uint64_t{2}, uint64_t{1} << 63, uint64_t{3}}) {
        materials.push_back(MakeMaterial(id, static_cast<uint32_t>(materials.size()), 3, 2));
    }
    materials[1].params[2].values = {1, 2, 3};
    materials[4].name.clear();
    Bytes library = BuildLibrary(materials);
    library.push_back(0x55);  // trailing bytes are ignored

    MaterialMap expectedFresh;
    ASSERT_TRUE(Merge(expectedFresh, library));
    MaterialMap expectedFilled = PreloadedMap();
    ASSERT_TRUE(Merge(expectedFilled, library));
    for (size_t chunkSize : {size_t{1}, size_t{7}, size_t{100}, size_t{1} << 16}) {
        for (unsigned workers : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(::testing::Message() << "chunk size " << chunkSize << ", workers " << workers);
            MaterialMap fresh;
            int32_t count = 0;
            ASSERT_TRUE(MergeStream(fresh, library, chunkSize, &count, workers));
            EXPECT_EQ(count, 6);
            EXPECT_EQ(WrittenBytes(fresh), WrittenBytes(expectedFresh));
            MaterialMap filled = PreloadedMap();
            ASSERT_TRUE(MergeStream(filled, library, chunkSize, nullptr, workers));
            EXPECT_EQ(WrittenBytes(filled), WrittenBytes(expectedFilled));
        }
    }
}

TEST(LibraryReader, ChunkedReadRejectsATruncatedLibraryWhole) {
    Bytes library = BuildLibrary({MakeMaterial(1, 9, 3, 2), MakeMaterial(2, 9, 1, 1), MakeMaterial(40, 9, 2, 2)});
    MaterialMap reference = PreloadedMap();
    Bytes before = WrittenBytes(reference);
    for (size_t cut = 0; cut < library.size(); ++cut) {
        if (cut >= 5 && cut <= 8) {
            continue;  // missing header bytes count as zero: magic and version 57 with no count is a valid empty library
        }
        MaterialMap fresh;
        EXPECT_FALSE(MergeStream(fresh, Prefix(library, cut), 16, nullptr, 3)) << "cut at " << cut;
        EXPECT_TRUE(fresh.empty()) << "cut at " << cut;
        MaterialMap filled = PreloadedMap();
        EXPECT_FALSE(MergeStream(filled, Prefix(library, cut), 16)) << "cut at " << cut;
        EXPECT_EQ(WrittenBytes(filled), before) << "cut at " << cut;
    }
}

// A library with one entry whose values take four pieces of `pieceSize`.
Bytes OneEntryOfFourPieces(size_t pieceSize) {
    MaterialSpec large = MakeMaterial(77, 1, 1, 1);
    large.params[0].values.assign(4 * pieceSize, 0xA5);
    return BuildLibrary({large});
}

// Every seed library, and entries larger than a piece, read as a file is
// read: whole or in pieces, with the size the file had when it was opened
// anywhere from unknown to twice the truth (a file that grew or shrank since).
// Each read must leave what the in-memory reader leaves, and take a few reads
// of the source per piece: a buffer that grows a byte at a time would take
// one pass per byte of an entry larger than a piece.
TEST(LibraryReader, PieceReadingWhateverTheSizeHint) {
    const size_t pieceSizes[] = {0, 64, size_t{256} << 10};
    std::vector<std::pair<std::string, Bytes>> libraries = SeedLibraries();
    for (size_t pieceSize : pieceSizes) {
        if (pieceSize > 0) {
            libraries.emplace_back("one entry of four pieces of " + std::to_string(pieceSize),
                                   OneEntryOfFourPieces(pieceSize));
        }
    }
    for (const auto& [name, bytes] : libraries) {
        MaterialMap expected;
        int32_t expectedCount = 0;
        const bool accepted = Merge(expected, bytes, &expectedCount);
        const Bytes expectedBytes = WrittenBytes(expected);
        const size_t size = bytes.size();
        for (size_t sizeHint : {size_t{0}, size_t{16}, size / 2, size, 2 * size}) {
            for (size_t pieceSize : pieceSizes) {
                SCOPED_TRACE(::testing::Message() << name << " (" << size << " bytes), size hint " << sizeHint
                                                  << ", piece size " << pieceSize);
                const size_t mostReads = 64 + 4 * (pieceSize > 0 ? size / pieceSize : 0);
                size_t reads = 0;
                ByteSource bytesOut = BytesAsSource(bytes.data(), bytes.size());
                ByteSource source = [&](unsigned char* into, size_t most, bool& failed) -> size_t {
                    if (++reads > mostReads) {
                        failed = true;  // ends a read that would go on for ever
                        return 0;
                    }
                    return bytesOut(into, most, failed);
                };
                PieceReading how;
                how.sizeHint = sizeHint;
                how.pieceSize = pieceSize;
                BufferBudget budget(size_t{1} << 20);
                MaterialMap map;
                LibraryRead read = MergeFromSource(map, source, how, budget);
                EXPECT_LE(reads, mostReads) << "read in too many passes";
                EXPECT_EQ(read.accepted, accepted);
                if (accepted) {
                    EXPECT_EQ(read.materialCount, expectedCount);
                }
                EXPECT_EQ(WrittenBytes(map), expectedBytes);
            }
        }
    }
}

// default.mtl as the readers bring it, in slices handed on once checked:
// every seed library, entries larger than a slice, and every prefix of a few
// entries (a file that ends inside an entry, or inside its header), cut into
// slices of any size, must leave what the in-memory reader leaves, on one
// worker or several.
TEST(LibraryReader, SliceReadingMatchesTheInMemoryReader) {
    std::vector<std::pair<std::string, Bytes>> libraries = SeedLibraries();
    libraries.emplace_back("one entry of four slices of 64", OneEntryOfFourPieces(64));
    Bytes few = BuildLibrary({MakeMaterial(5, 1, 3, 2), MakeMaterial(1, 2, 0, 1), MakeMaterial(5, 3, 2, 0)});
    for (size_t cut = 0; cut <= few.size(); cut += 3) {
        libraries.emplace_back("a prefix of " + std::to_string(cut) + " bytes", Prefix(few, cut));
    }
    for (const auto& [name, bytes] : libraries) {
        MaterialMap expected;
        int32_t expectedCount = 0;
        const bool accepted = Merge(expected, bytes, &expectedCount);
        const Bytes expectedBytes = WrittenBytes(expected);
        for (size_t sliceSize : {size_t{1}, size_t{7}, size_t{16}, size_t{64}, size_t{300}, size_t{256} << 10}) {
            for (unsigned workers : {1u, 3u}) {
                SCOPED_TRACE(::testing::Message() << name << ", slices of " << sliceSize << ", " << workers
                                                  << " workers");
                StreamReading how;
                how.sliceSize = sliceSize;
                how.workers = workers;
                MaterialMap map;
                int32_t count = -1;
                EXPECT_EQ(MergeAsStream(map, bytes.data(), bytes.size(), how, count), accepted);
                if (accepted) {
                    EXPECT_EQ(count, expectedCount);
                }
                EXPECT_EQ(WrittenBytes(map), expectedBytes);
            }
        }
    }
}

// A run reads the files it is given, and reports each once, in order, with
// what became of it: read, rejected, missing, or no file at all.
TEST(LibraryReader, ReadsFilesAndReportsEachOnce) {
    TempFolder folder;
    folder.Write("lib.mtl", BuildLibrary({MakeMaterial(1), MakeMaterial(1, 1)}));
    folder.Write("bad.mtl", HeaderOnly(0, 0, 58));
    RunLibraries libraries{folder.PathOf("lib.mtl"),
                           {folder.PathOf("bad.mtl"), folder.PathOf("missing.mtl"), folder.Path()}};
    MergeRun run(libraries, 0);
    MaterialMap map;
    std::string lines;
    size_t reported = 0;
    std::vector<LibraryOutcome> outcomes =
        run.Read(map, [&](const std::vector<LibraryOutcome>& got, size_t first, size_t end) {
            EXPECT_EQ(first, reported) << "each library once, in order";
            for (size_t k = first; k < end; ++k) {
                if (got[k].accepted) {
                    lines += sentences::LibraryLine(k == 0 ? libraries.defaultPath : libraries.others[k - 1],
                                                    got[k].materialCount);
                }
            }
            reported = end;
        });
    EXPECT_EQ(reported, 4u);
    EXPECT_EQ(lines, folder.PathOf("lib.mtl") + ": 2 materials\n");
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_TRUE(outcomes[0].accepted);
    EXPECT_TRUE(outcomes[1].opened);
    EXPECT_FALSE(outcomes[1].accepted);
    EXPECT_TRUE(outcomes[2].missing);
    EXPECT_FALSE(outcomes[3].opened) << "a folder is no library";
    EXPECT_EQ(outcomes[3].notRegular, platform::EntryKind::Folder);
    EXPECT_EQ(map.size(), 1u);
}

}  // namespace
