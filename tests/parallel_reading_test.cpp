// A folder's libraries merged with any number of helper threads give the
// same outcomes and write the same library as the plain reader and the
// writer do, one library after the other, on one thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "engine/merge_run.h"
#include "library/library_format.h"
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
        case 1: bytes[4] = 58; break;                    // a newer version
        default: {                                       // one entry more than it holds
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

// A small read budget, so that helpers wait for room all the time, buffers
// reused from the smallest size on, libraries in pieces smaller than some of
// their entries, blocks of winners that many entries do not fit, and the
// winners of even a small folder spread over buckets to be sorted.
RunPolicy Tight() {
    RunPolicy policy;
    policy.readAheadBytes = 16384;
    policy.reusedBufferSize = 1;
    policy.pieceSize = 300;
    policy.winnerBlockBytes = 500;
    policy.spreadSortFrom = 0;
    return policy;
}

// What a run over the folder's files with `helpers` helpers says and writes.
void ExpectTheMergeOf(const FolderPlan& plan, unsigned helpers, const RunPolicy& policy) {
    MergeRun run(plan.libraries, helpers, policy);
    std::vector<LibraryOutcome> outcomes = run.Read();
    ASSERT_EQ(outcomes.size(), plan.files.size());
    for (size_t k = 0; k < outcomes.size(); ++k) {
        EXPECT_EQ(outcomes[k].accepted, plan.accepted[k]) << "library " << k;
        if (plan.accepted[k]) {
            EXPECT_EQ(outcomes[k].materialCount, plan.counts[k]) << "library " << k;
        }
    }
    FILE* file = std::tmpfile();
    if (file == nullptr) {
        throw std::runtime_error("tmpfile failed");
    }
    bool written = run.Write(file) && std::fflush(file) == 0;
    std::rewind(file);
    Bytes bytes = ReadStreamBytes(file);
    std::fclose(file);
    ASSERT_TRUE(written);
    EXPECT_TRUE(bytes == plan.merged) << "the merged library differs";
    EXPECT_EQ(run.Materials(), library_format::LoadU32(plan.merged.data() + 8)) << "the count of the merge line";
}

TEST(ParallelReading, SameResultWhateverTheNumberOfHelpers) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        FolderPlan plan = MakeFolder(folder, c.seed, c.packs, c.brokenDefault);
        for (unsigned helpers : {0u, 1u, 2u, 3u, 4u, 8u, 15u}) {
            for (bool tight : {false, true}) {
                SCOPED_TRACE(::testing::Message() << helpers << " helpers" << (tight ? ", tight policy" : ""));
                ExpectTheMergeOf(plan, helpers, tight ? Tight() : RunPolicy());
            }
        }
    }
}

// The libraries read from streams that give a few bytes at a time (every
// entry cut somewhere), as default.mtl and packs, whatever the helpers:
// the same as the plain reader, also for a pack most of which wins (its
// buffer holds the winners) and one little of which does (they are copied
// out), each with names cut at a NUL.
TEST(ParallelReading, ReadInChunksTheMergeIsThePlainReaders) {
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
        for (unsigned helpers : {0u, 3u}) {
            SCOPED_TRACE(::testing::Message() << "chunks of " << chunk << ", " << helpers << " helpers");
            InMemoryMerge merge = MergeInMemory(libraries, chunk, helpers, Tight());
            EXPECT_TRUE(merge.written == expected);
        }
    }
}

// A write that fails is said to have failed, and ends.
TEST(ParallelReading, AFailedWriteIsReported) {
    TempFolder folder;
    FolderPlan plan = MakeFolder(folder, 5, 3, false);
    MergeRun run(plan.libraries, 2);
    run.Read();
    FILE* readOnly = std::fopen(plan.libraries.defaultPath.c_str(), "rb");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_FALSE(run.Write(readOnly));
    std::fclose(readOnly);
}

// Whether a folder is worth helper threads: one of 16 or more libraries
// besides default.mtl that are small on average (below 256 KiB, over a
// sample of 16 of them evenly spread), whatever default.mtl is. The files
// are sparse, so sizes cost nothing to make.
TEST(ParallelReading, HelpersStartForManySmallLibraries) {
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores < 2) {
        GTEST_SKIP() << "no helper threads on a single core";
    }
    const unsigned helpers = std::min(cores - 1, RunPolicy().mostHelpers);
    constexpr uint64_t kKiB = 1024;
    struct Case {
        const char* what;
        long long defaultSize;  // -1: no default.mtl
        std::vector<uint64_t> others;
        bool threaded;
    };
    std::vector<uint64_t> oneLarge(400, 2 * kKiB);
    for (size_t k = 0; k < oneLarge.size(); k += 25) {
        oneLarge[k] = uint64_t{5} << 30;  // in the sample, every one
    }
    const Case cases[] = {
        {"an empty folder", -1, {}, false},
        {"15 small libraries", 0, std::vector<uint64_t>(15, 2 * kKiB), false},
        {"16 small libraries", -1, std::vector<uint64_t>(16, 2 * kKiB), true},
        {"16 libraries of 256 KiB less a byte", -1, std::vector<uint64_t>(16, 256 * kKiB - 1), true},
        {"16 libraries of 256 KiB", -1, std::vector<uint64_t>(16, 256 * kKiB), false},
        {"5000 small libraries and a default.mtl of 5 GiB", static_cast<long long>(uint64_t{5} << 30),
         std::vector<uint64_t>(5000, 2 * kKiB), true},
        {"400 small libraries, and large ones where the sample looks", -1, oneLarge, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        RunLibraries libraries;
        libraries.defaultPath = folder.PathOf("default.mtl");
        if (c.defaultSize >= 0) {
            folder.Write("default.mtl", {});
            std::filesystem::resize_file(std::filesystem::u8path(libraries.defaultPath),
                                         static_cast<uint64_t>(c.defaultSize));
        }
        for (size_t k = 0; k < c.others.size(); ++k) {
            std::string path = folder.PathOf("pack" + std::to_string(k) + ".mtl");
            folder.Write("pack" + std::to_string(k) + ".mtl", {});
            std::filesystem::resize_file(std::filesystem::u8path(path), c.others[k]);
            libraries.others.push_back(path);
        }
        EXPECT_EQ(HelpersWorthStarting(libraries), c.threaded ? helpers : 0u);
    }
}

// A benchmark's number of helpers, whatever the folder; anything but a
// number leaves the folder's own.
TEST(ParallelReading, TheEnvironmentMayAskForANumberOfHelpers) {
    auto set = [](const char* value) {
#if defined(_WIN32)
        _putenv_s("MTLMERGE_HELPERS", value != nullptr ? value : "");
#else
        if (value != nullptr) {
            setenv("MTLMERGE_HELPERS", value, 1);
        } else {
            unsetenv("MTLMERGE_HELPERS");
        }
#endif
    };
    TempFolder folder;
    RunLibraries small{folder.PathOf("default.mtl"), {}};
    const struct {
        const char* value;
        unsigned helpers;
    } cases[] = {{"0", 0}, {"3", 3}, {"1000", kMostHelpersAsked}, {"", 0}, {"two", 0}, {"2x", 0}, {"-1", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        set(c.value);
        EXPECT_EQ(HelpersWorthStarting(small), c.helpers);
    }
    set(nullptr);
    EXPECT_EQ(HelpersWorthStarting(small), 0u) << "an empty folder is not worth helpers";
}

}  // namespace
