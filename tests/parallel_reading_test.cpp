// The folder's libraries read on any number of helper threads give the same
// lines, the same outcomes and the same merged library as on one thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include "engine/merge_run.h"
#include "folder/sentences.h"
#include "tests/support/merge_expectations.h"
#include "tests/support/temp_folder.h"

namespace {

// A folder written for a test, with what reading it must give.
struct FolderPlan {
    RunLibraries libraries;
    std::string lines;              // what reading prints
    std::vector<bool> accepted;     // default.mtl first
    Bytes merged;                   // what writing the map gives
};

// Materials of many shapes, with identifiers drawn from a small pool so that
// libraries override each other and themselves.
class RandomLibraries {
public:
    explicit RandomLibraries(uint32_t seed) : random(seed) {
        for (uint64_t k = 0; k < 400; ++k) {
            pool.push_back(k);                         // small identifiers
            pool.push_back((uint64_t{1} << 63) + k);   // the top bit set
            pool.push_back(random());                  // anywhere
        }
        pool.push_back(~uint64_t{0});
    }

    Library Materials(size_t count, bool sorted) {
        Library materials;
        for (size_t k = 0; k < count; ++k) {
            uint64_t id = pool[random() % pool.size()];
            materials.push_back(MakeMaterial(id, static_cast<uint32_t>(random() % 1000), static_cast<int>(random() % 5),
                                             static_cast<int>(random() % 4)));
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
        case 0: bytes.resize(bytes.size() - 7); break;                         // ends inside its last entry
        case 1: bytes[4] = 58; break;                                           // a newer version
        default: {  // one entry more than it holds
            uint32_t count = static_cast<uint32_t>(materials.size()) + 1;
            for (int k = 0; k < 4; ++k) {
                bytes[8 + k] = static_cast<unsigned char>(count >> (8 * k));
            }
        }
    }
    return bytes;
}

// default.mtl of about 700 KiB (read in several pieces) and `packs` further
// libraries, every fifth of them broken. A broken default.mtl fits for its
// first pieces and not at its end.
FolderPlan MakeFolder(const TempFolder& folder, uint32_t seed, size_t packs, bool brokenDefault) {
    RandomLibraries random(seed);
    FolderPlan plan;
    plan.libraries.defaultPath = folder.PathOf("default.mtl");
    std::vector<Library> read;

    Library base = random.Materials(3000, true);
    if (brokenDefault) {
        Bytes cut = BuildLibrary(base);
        cut.resize(cut.size() - 3);
        folder.Write("default.mtl", cut);
    } else {
        folder.Write("default.mtl", BuildLibrary(base));
        plan.lines += LibraryLine("default.mtl", static_cast<long>(base.size()));
        read.push_back(base);
    }
    plan.accepted.push_back(!brokenDefault);

    for (size_t k = 0; k < packs; ++k) {
        std::string name = "pack" + std::to_string(100 + k) + ".mtl";
        std::string path = folder.PathOf(name);
        Library pack = random.Materials(1 + random.Below(300), random.Below(4) == 0);
        bool broken = k % 5 == 3;
        folder.Write(name, broken ? Broken(pack, static_cast<uint32_t>(k / 5)) : BuildLibrary(pack));
        plan.libraries.others.push_back(path);
        plan.accepted.push_back(!broken);
        if (!broken) {
            plan.lines += LibraryLine(path, static_cast<long>(pack.size()));
            read.push_back(pack);
        }
    }
    plan.merged = Merged(read);
    return plan;
}

struct Reading {
    std::string lines;
    std::vector<bool> accepted;
    Bytes written;
    size_t arenaChunks = 0;  // what the records took, once read
};

// Arenas that fill after a few records and stay small, so that every run
// makes them grow many times; and default.mtl in slices of 4 KiB with room
// for two at a time, so that readers and idle workers wait for room all the
// time.
RunPolicy Tight() {
    RunPolicy policy;
    policy.arenaFirstChunk = 256;
    policy.arenaLargestChunk = 1024;
    policy.pieceSize = 4096;
    policy.defaultBytesAhead = 8192;
    policy.readAheadBytes = 16384;
    return policy;
}

// Reads the folder with `threads` helper threads (none at all for 0) and
// writes the map the way the run does with that many. The lines are made
// as the tool makes them, each library's once it is reported.
Reading ReadWith(const FolderPlan& plan, unsigned threads, const RunPolicy& policy = RunPolicy()) {
    MergeRun run(plan.libraries, threads, policy);
    MaterialMap map;
    Reading reading;
    auto report = [&](const std::vector<LibraryOutcome>& outcomes, size_t first, size_t end) {
        for (size_t k = first; k < end; ++k) {
            if (outcomes[k].accepted) {
                const std::string& path = k == 0 ? std::string("default.mtl") : plan.libraries.others[k - 1];
                reading.lines += sentences::LibraryLine(path, outcomes[k].materialCount);
            }
        }
    };
    std::vector<LibraryOutcome> outcomes = run.Read(map, report);
    for (const LibraryOutcome& outcome : outcomes) {
        reading.accepted.push_back(outcome.accepted);
    }
    reading.arenaChunks = run.ArenaChunks();
    FILE* file = std::tmpfile();
    if (file == nullptr) {
        throw std::runtime_error("tmpfile failed");
    }
    bool written = run.Write(file, map);
    if (!written || std::fflush(file) != 0) {
        throw std::runtime_error("writing the map failed");
    }
    std::rewind(file);
    reading.written = ReadStreamBytes(file);
    std::fclose(file);
    return reading;
}

TEST(ParallelReading, SameResultWhateverTheNumberOfThreads) {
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
        for (unsigned threads : {0u, 1u, 2u, 3u, 4u, 8u, 15u}) {
            for (bool tiny : {false, true}) {
                SCOPED_TRACE(::testing::Message() << threads << " helper threads" << (tiny ? ", tight policy" : ""));
                Reading reading = tiny ? ReadWith(plan, threads, Tight()) : ReadWith(plan, threads);
                EXPECT_EQ(reading.lines, plan.lines);
                EXPECT_EQ(reading.accepted, plan.accepted);
                EXPECT_TRUE(reading.written == plan.merged) << "the merged library differs";
                if (tiny && !c.brokenDefault) {
                    EXPECT_GT(reading.arenaChunks, 100u) << "the arenas filled and grew";
                }
            }
        }
    }
}

// The write is the last use of a threaded run's records: it empties the map
// and hands the memory back, unless the run is told to keep the records, when
// the map can be written again, to the same bytes.
TEST(ParallelReading, TheWriteGivesTheRecordsUpUnlessTheyAreKept) {
    TempFolder folder;
    FolderPlan plan = MakeFolder(folder, 4, 20, false);
    for (bool release : {true, false}) {
        SCOPED_TRACE(release ? "released after the write" : "kept after the write");
        RunPolicy policy;
        policy.releaseAfterWrite = release;
        MergeRun run(plan.libraries, 4, policy);
        MaterialMap map;
        run.Read(map, [](const std::vector<LibraryOutcome>&, size_t, size_t) {});
        ASSERT_GT(run.ArenaChunks(), 0u);
        size_t records = map.size();
        for (int write = 0; write < (release ? 1 : 2); ++write) {
            FILE* file = std::tmpfile();
            ASSERT_NE(file, nullptr);
            ASSERT_TRUE(run.Write(file, map));
            ASSERT_EQ(std::fflush(file), 0);
            std::rewind(file);
            EXPECT_TRUE(ReadStreamBytes(file) == plan.merged) << "write " << write;
            std::fclose(file);
        }
        EXPECT_EQ(map.size(), release ? 0u : records);
    }
}

// Whether a folder is worth helper threads: one of 16 or more libraries
// besides default.mtl, or of 1 MiB or more in all (default.mtl counted), is;
// a smaller one runs on one thread. The files are sparse, so sizes cost
// nothing to make.
TEST(ParallelReading, HelpersStartForAFolderThatIsNotSmall) {
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores < 2) {
        GTEST_SKIP() << "no helper threads on a single core";
    }
    const unsigned helpers = std::min(cores - 1, 7u);
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    // The sizes of `count` libraries of `total` bytes in all.
    auto spread = [](size_t count, uint64_t total) {
        std::vector<uint64_t> sizes(count, total / count);
        sizes.back() += total % count;
        return sizes;
    };
    struct Case {
        const char* what;
        long long defaultSize;  // -1: no default.mtl
        std::vector<uint64_t> others;
        bool threaded;
    };
    const Case cases[] = {
        {"an empty folder", -1, {}, false},
        {"15 empty libraries", 0, std::vector<uint64_t>(15, 0), false},
        {"16 empty libraries", -1, std::vector<uint64_t>(16, 0), true},
        {"15 libraries, 1 MiB less a byte in all", -1, spread(15, kMiB - 1), false},
        {"15 libraries, 1 MiB in all", -1, spread(15, kMiB), true},
        {"15 libraries and default.mtl, 1 MiB less a byte in all", 1000, spread(15, kMiB - 1001), false},
        {"15 libraries and default.mtl, 1 MiB in all", 1000, spread(15, kMiB - 1000), true},
        {"default.mtl of 1 MiB less a byte", static_cast<long long>(kMiB) - 1, {}, false},
        {"default.mtl of 1 MiB", static_cast<long long>(kMiB), {}, true},
        {"1 MiB, half of it default.mtl", static_cast<long long>(kMiB / 2), {kMiB / 4, kMiB / 4}, true},
        {"one library of 5 GiB", 100, {uint64_t{5} << 30}, true},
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

}  // namespace
