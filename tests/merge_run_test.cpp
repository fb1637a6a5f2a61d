// A folder's libraries merged by a run, read in pieces of any size, give the
// same outcomes and write the same library as the plain reader and the
// writer do, one library after the other.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>

#include "engine/merge_run.h"
#include "library/library_format.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/library_io.h"
#include "tests/support/merge_expectations.h"
#include "tests/support/temp_folder.h"
#include "tools/library_stream.h"

namespace {

// A folder written for a test, with what merging it must give.
struct FolderPlan {
    RunLibraries libraries;
    std::vector<Bytes> files;     // default.mtl first
    std::vector<bool> accepted;   // the same
    std::vector<int32_t> counts;  // of those accepted
    Bytes merged;                 // what the plain reader and the writer make of them
};

// Materials of many shapes, with identifiers drawn from a small pool so that
// libraries override each other and themselves; some names and texture
// names hold a NUL, where the merge cuts them.
class RandomLibraries {
public:
    explicit RandomLibraries(uint32_t seed) : random(seed) {
        for (uint64_t k = 0; k < 400; ++k) {
            pool.push_back(k);                        // small identifiers
            pool.push_back((uint64_t{1} << 63) + k);  // the top bit set
            pool.push_back(random());                 // anywhere
        }
        pool.push_back(~uint64_t{0});
    }

    Library Materials(size_t count, bool sorted) {
        Library materials;
        for (size_t k = 0; k < count; ++k) {
            uint64_t id = pool[random() % pool.size()];
            MaterialSpec material = MakeMaterial(id, static_cast<uint32_t>(random() % 1000),
                                                 static_cast<int>(random() % 5), static_cast<int>(random() % 4));
            if (random() % 16 == 0) {
                material.name.insert(material.name.size() / 2, 1, '\0');
            }
            if (!material.textures.empty() && random() % 16 == 0) {
                material.textures.back().name += std::string(1, '\0') + "old";
            }
            materials.push_back(material);
        }
        if (sorted) {
            std::stable_sort(materials.begin(), materials.end(),
                             [](const MaterialSpec& a, const MaterialSpec& b) { return a.id < b.id; });
        }
        return materials;
    }

    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random() % n); }

private:
    std::mt19937_64 random;
    std::vector<uint64_t> pool;
};

// What can be wrong with a pack, each making it be left out whole.
Bytes Broken(const Library& materials, uint32_t how) {
    Bytes bytes = BuildLibrary(materials);
    switch (how % 3) {
        case 0: bytes.resize(bytes.size() - 7); break;  // ends inside its last entry
        case 1: bytes[4] = 58; break;                   // a newer version
        default: {                                      // one entry more than it holds
            uint32_t count = static_cast<uint32_t>(materials.size()) + 1;
            for (int k = 0; k < 4; ++k) {
                bytes[8 + k] = static_cast<unsigned char>(count >> (8 * k));
            }
        }
    }
    return bytes;
}

// default.mtl of about 700 KiB and `packs` further libraries, every fifth
// of them broken; a broken default.mtl fits but for its end.
FolderPlan MakeFolder(const TempFolder& folder, uint32_t seed, size_t packs, bool brokenDefault) {
    RandomLibraries random(seed);
    FolderPlan plan;
    plan.libraries.defaultPath = folder.PathOf("default.mtl");
    Bytes base = BuildLibrary(random.Materials(3000, true));
    if (brokenDefault) {
        base.resize(base.size() - 3);
    }
    folder.Write("default.mtl", base);
    plan.files.push_back(base);
    for (size_t k = 0; k < packs; ++k) {
        std::string name = "pack" + std::to_string(100 + k) + ".mtl";
        Library pack = random.Materials(1 + random.Below(300), random.Below(4) == 0);
        Bytes bytes = k % 5 == 3 ? Broken(pack, static_cast<uint32_t>(k / 5)) : BuildLibrary(pack);
        folder.Write(name, bytes);
        plan.libraries.others.push_back(folder.PathOf(name));
        plan.files.push_back(bytes);
    }
    MaterialMap map;
    for (const Bytes& file : plan.files) {
        int32_t count = 0;
        plan.accepted.push_back(Merge(map, file, &count));
        plan.counts.push_back(count);
    }
    plan.merged = WrittenBytes(map);
    return plan;
}

// A read buffer smaller than many entries, so that nearly every entry is cut
// by a piece's end and some need a larger buffer, copies whose pages are
// made ready a few hundred bytes at a time, and the table and the list of
// winners grown as materials come.
RunPolicy Tight() {
    RunPolicy policy;
    policy.readBufferBytes = 300;
    policy.materialsRoom = 0;
    policy.readyAheadBytes = 500;
    policy.writeBlockBytes = 700;
    policy.writebackBytes = 1000;
    return policy;
}

// What a run over the folder's files says and writes.
void ExpectTheMergeOf(const FolderPlan& plan, const RunPolicy& policy) {
    MergeRun run(plan.libraries, policy);
    std::vector<LibraryFile> files = run.Read();
    ASSERT_EQ(files.size(), plan.files.size());
    for (size_t k = 0; k < files.size(); ++k) {
        EXPECT_EQ(files[k].Accepted(), plan.accepted[k]) << "library " << k;
        if (plan.accepted[k]) {
            EXPECT_EQ(files[k].MaterialCount(), plan.counts[k]) << "library " << k;
        }
    }
    FILE* file = std::tmpfile();
    if (file == nullptr) {
        throw std::runtime_error("tmpfile failed");
    }
    bool written = run.Write(file) && std::fflush(file) == 0;
    run.GiveBackMemory();
    std::rewind(file);
    Bytes bytes = ReadStreamBytes(file);
    std::fclose(file);
    ASSERT_TRUE(written);
    EXPECT_TRUE(bytes == plan.merged) << "the merged library differs";
    EXPECT_EQ(run.Materials(), library_format::LoadU32(plan.merged.data() + 8)) << "the count of the merge line";
}

TEST(MergeRun, SameResultWhateverThePieces) {
    struct Case {
        const char* what;
        uint32_t seed;
        size_t packs;
        bool brokenDefault;
    };
    const Case cases[] = {
        {"a few packs", 1, 4, false},
        {"many packs", 2, 40, false},
        {"default.mtl that does not fit at its end", 3, 12, true},
    };
    // The memory given back on a thread of its own, or at once.
    RunPolicy asideAlways;
    asideAlways.givenBackAsideFrom = 0;
    RunPolicy tightAside = Tight();
    tightAside.givenBackAsideFrom = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        FolderPlan plan = MakeFolder(folder, c.seed, c.packs, c.brokenDefault);
        for (const auto& [how, policy] :
             {std::pair{"as it ships", RunPolicy()}, std::pair{"tight", Tight()},
              std::pair{"given back aside", asideAlways}, std::pair{"tight, given back aside", tightAside}}) {
            SCOPED_TRACE(how);
            ExpectTheMergeOf(plan, policy);
        }
    }
}

// The libraries read from streams that give a few bytes at a time (every
// entry cut somewhere), as default.mtl and packs: the same as the plain
// reader, also for packs most of which win and one little of which does,
// each with names cut at a NUL.
TEST(MergeRun, ReadInChunksTheMergeIsThePlainReaders) {
    RandomLibraries random(7);
    std::vector<Bytes> libraries = {BuildLibrary(random.Materials(500, true))};
    for (size_t k = 0; k < 6; ++k) {
        libraries.push_back(BuildLibrary(random.Materials(k % 2 == 0 ? 600 : 20, false)));
    }
    MaterialMap map;
    for (const Bytes& library : libraries) {
        ASSERT_TRUE(Merge(map, library));
    }
    const Bytes expected = WrittenBytes(map);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{100}, SIZE_MAX}) {
        for (bool tight : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "chunks of " << chunk << (tight ? ", tight" : ""));
            InMemoryMerge merge = MergeInMemory(libraries, chunk, tight ? Tight() : RunPolicy());
            EXPECT_TRUE(merge.written == expected);
        }
    }
}

// Identifiers that differ in one digit of the sort alone, for every digit
// (runs that share all other bits), besides random ones and ones with the
// top bit set, shuffled over default.mtl and a pack: the merge writes them in
// unsigned order, as the plain reader's map holds them.
TEST(MergeRun, WritesTheIdentifiersInOrderWhicheverBitsTheyDifferIn) {
    std::mt19937_64 random(11);
    std::vector<uint64_t> ids;
    for (unsigned shift : {0u, 11u, 22u, 33u, 44u, 55u}) {
        for (uint64_t k = 1; k < 300; ++k) {
            ids.push_back(0x5A5A5A5A5A5A5A5Aull ^ (k << shift));
        }
    }
    for (int k = 0; k < 1000; ++k) {
        ids.push_back(random());
        ids.push_back(random() | uint64_t{1} << 63);
    }
    std::shuffle(ids.begin(), ids.end(), random);
    Library base, pack;
    for (size_t k = 0; k < ids.size(); ++k) {
        (k % 2 == 0 ? base : pack).push_back(MakeMaterial(ids[k], static_cast<uint32_t>(k % 3), 1, 1));
    }
    const std::vector<Bytes> libraries = {BuildLibrary(base), BuildLibrary(pack)};
    MaterialMap map;
    for (const Bytes& library : libraries) {
        ASSERT_TRUE(Merge(map, library));
    }
    ASSERT_GT(map.size(), size_t{3000});
    EXPECT_TRUE(MergeInMemory(libraries).written == WrittenBytes(map));
}

// Once every library is read, what is left to decide the order of the merge
// needs no memory it cannot do without: with none left, the winners are
// sorted in place, and every library read counts.
TEST(MergeRun, SortsInPlaceWhenNoMemoryIsLeft) {
    RandomLibraries random(3);
    const std::vector<Bytes> libraries = {BuildLibrary(random.Materials(2000, true)),
                                          BuildLibrary(random.Materials(600, false))};
    MaterialMap map;
    for (const Bytes& library : libraries) {
        ASSERT_TRUE(Merge(map, library));
    }
    ASSERT_GT(map.size(), size_t{1000}) << "enough winners to be sorted by their digits";
    std::optional<FailingAllocations> noMemory;
    MergeRun run(libraries.size(), [&](size_t k, LibraryReader& reader, LibraryFile& file, const PieceTaker& take) {
        file.opened = true;
        file.size = libraries[k].size();
        reader.Read(BytesAsSource(libraries[k].data(), libraries[k].size()), file, take);
        if (k == 0) {
            noMemory.emplace();  // default.mtl, the last library read
        }
    });
    std::vector<LibraryFile> files;
    bool ranOut = false;
    try {
        files = run.Read();
    } catch (const std::bad_alloc&) {
        ranOut = true;
    }
    noMemory.reset();
    ASSERT_FALSE(ranOut) << "the run ran out of memory after reading every library";
    ASSERT_EQ(files.size(), libraries.size());
    EXPECT_TRUE(files[0].Accepted() && files[1].Accepted());
    Bytes written;
    MemorySink sink(written);
    run.Encode(sink);
    EXPECT_TRUE(written == WrittenBytes(map)) << "the merged library differs";
}

// An entry that no bytes after it could make fit (a negative length or
// count, a name longer than a name can be) ends the reading of its library
// where it stands, however large the file: the buffer keeps its size and the
// rest is not read. The verdict is the one check's of the whole file, its
// bytes left counted to the file's end.
TEST(LibraryReading, AnEntryNoBytesCouldMakeFitEndsTheLibrary) {
    constexpr size_t kPiece = 4096;
    // `materials`, then the start of one entry more, of `declared` in all.
    auto after = [](const Library& materials, const LibraryBuilder& entry, int32_t declared) {
        Bytes bytes = BuildLibrary(materials);
        const Bytes& more = entry.Build();
        bytes.insert(bytes.end(), more.begin(), more.end());
        library_format::StoreU32(bytes.data() + 8, static_cast<uint32_t>(declared));
        return bytes;
    };
    const Library some = Range(1, 200, 0);  // entries over several pieces
    auto blocks = [](uint64_t id) { return LibraryBuilder().U64(id).U32(0).Raw(Bytes(27, 0)); };
    struct Case {
        const char* what;
        Bytes start;  // the file's first bytes, zeros after them
        uint64_t size;
    };
    const Case cases[] = {
        {"a negative name length, first", after({}, LibraryBuilder().U64(9).U32(0xFFFFFFFF), 2), 1 << 20},
        {"a negative parameter count, after entries", after(some, blocks(500).U32(0xFFFFFFFE), 300), 1 << 20},
        {"a negative value length", after(some, blocks(500).U32(1).U32(7).U32(0x80000000), 201), 1 << 20},
        {"a texture name longer than a name can be",
         after(some, blocks(500).U32(0).U32(1).Raw(Bytes(36, 0)).U32(0x7FFFFFFF), 201), 1 << 20},
        {"the same, in a file that could hold it",
         after({}, blocks(9).U32(0).U32(1).Raw(Bytes(36, 0)).U32(INT32_MAX), 1), uint64_t{3} << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto byteAt = [&c](uint64_t at) { return at < c.start.size() ? c.start[at] : 0; };
        // What the reader is given is counted, and no more than a few pieces
        // past the entry are given: the file then ends.
        uint64_t given = 0;
        const uint64_t most = c.start.size() + 4 * kPiece;
        ByteSource source = [&](unsigned char* into, size_t n, bool&) -> size_t {
            const uint64_t end = std::min({c.size, most, given + n});
            const size_t got = static_cast<size_t>(end - given);
            for (size_t k = 0; k < got; ++k) {
                into[k] = byteAt(given + k);
            }
            given = end;
            return got;
        };
        LibraryReader reader(kPiece);
        LibraryFile file;
        file.opened = true;
        file.size = c.size;
        reader.Read(source, file, [](const CheckedPiece&) {});
        EXPECT_LE(given, c.start.size() + kPiece) << "read past the entry's piece";
        EXPECT_EQ(reader.Capacity(), kPiece) << "the buffer grew";
        const LibraryVerdict check =
            CheckLibraryAt(static_cast<size_t>(c.size), [&](size_t at, unsigned char* into, size_t n) {
                const size_t got = at < c.size ? static_cast<size_t>(std::min<uint64_t>(n, c.size - at)) : 0;
                for (size_t k = 0; k < got; ++k) {
                    into[k] = byteAt(at + k);
                }
                return got;
            });
        ASSERT_FALSE(check.accepted);
        EXPECT_FALSE(file.verdict.accepted);
        EXPECT_EQ(DescribeRejection(file.verdict), DescribeRejection(check));
        EXPECT_EQ(file.verdict.fault.bytesLeft, check.fault.bytesLeft);
        EXPECT_EQ(file.verdict.fileSize, check.fileSize);
    }
}

// A write that fails is said to have failed, and ends.
TEST(MergeRun, AFailedWriteIsReported) {
    TempFolder folder;
    FolderPlan plan = MakeFolder(folder, 5, 3, false);
    MergeRun run(plan.libraries);
    run.Read();
    FILE* readOnly = std::fopen(plan.libraries.defaultPath.c_str(), "rb");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_FALSE(run.Write(readOnly));
    std::fclose(readOnly);
}

}  // namespace
