// Runs the real binary in fresh folders and checks its console output, its
// exit status and the bytes of every file it leaves behind.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cuchar>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "library/library_check.h"
#include "tests/support/folder_comparison.h"
#include "tests/support/console_text.h"
#include "tests/support/folder_watch.h"
#include "tests/support/merge_expectations.h"
#include "tests/support/ntfs_image.h"
#include "tests/support/sanitized_build.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"
#include "tests/support/under_wine.h"
#include "tests/support/windows_programs.h"

namespace {

using Folder = std::map<std::string, Bytes>;

// Which file a name leads to, and when it was last written or changed: the
// same after a run that wrote nothing.
struct FileIdentity {
    unsigned long long device = 0, inode = 0;
    long long modified = 0, changed = 0;
    unsigned mode = 0, owner = 0, group = 0;

    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && modified == other.modified &&
               changed == other.changed && mode == other.mode && owner == other.owner && group == other.group;
    }
};

FileIdentity IdentityOf(const TempFolder& folder, const std::string& name) {
    FileIdentity identity;
    struct stat info;
    if (stat(folder.PathOf(name).c_str(), &info) == 0) {
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        identity.modified = info.st_mtim.tv_sec * 1000000000ll + info.st_mtim.tv_nsec;
        identity.changed = info.st_ctim.tv_sec * 1000000000ll + info.st_ctim.tv_nsec;
        identity.mode = info.st_mode & 07777;
        identity.owner = info.st_uid;
        identity.group = info.st_gid;
    }
    return identity;
}

void ExpectOnlyTemporaryFreeFolder(const Folder& folder) {
    for (const auto& entry : folder) {
        EXPECT_EQ(entry.first.find(".tmp"), std::string::npos) << "left behind: " << entry.first;
    }
}

TEST(EndToEnd, EmptyFolderPrintsOnlyTheBanner) {
    TempFolder folder;
    folder.Write("notes.txt", {'x'});
    RunResult run = RunTool(folder.Path());
    EXPECT_EQ(run.out, kBanner);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_SAME_FILES(folder.Snapshot(), (Folder{{"notes.txt", {'x'}}}));
}

TEST(EndToEnd, MergesPacksIntoDefaultLibrary) {
    TempFolder folder;
    Library base = Range(1, 120, 0);
    Library pack = Range(200, 5, 1);
    pack.push_back(MakeMaterial(7, 1));  // two shared with default.mtl
    pack.push_back(MakeMaterial(90, 1));
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("pack.mtl", BuildLibrary(pack));
    Folder before = folder.Snapshot();

    RunResult run = RunTool(folder.Path());
    EXPECT_EQ(run.out, kBanner + "default.mtl: 120 materials\npack.mtl: 7 materials\n" + MergeLine(125));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    // The old default.mtl is kept beside the new one, and as the folder's
    // original, the first merge's.
    Folder expected = before;
    expected["default.mtl"] = Merged({base, pack});
    expected["default.mtl.bak"] = BuildLibrary(base);
    expected["default.mtl.orig"] = BuildLibrary(base);
    EXPECT_SAME_FILES(folder.Snapshot(), expected);

    // A second run reads the merged library, prints what a written merge
    // prints, and writes nothing: both files are the very same files, their
    // times untouched.
    const FileIdentity merged = IdentityOf(folder, "default.mtl"), kept = IdentityOf(folder, "default.mtl.bak");
    FolderWatch watch(folder.Path());
    RunResult again = RunTool(folder.Path());
    // Not even opened for writing, which a file watcher would see.
    const std::vector<std::string> events = watch.Events();
    EXPECT_EQ(Changes(events), std::vector<std::string>{});
    EXPECT_NE(std::find(events.begin(), events.end(), "CLOSE_NOWRITE default.mtl"), events.end());
    EXPECT_EQ(again.out, kBanner + "default.mtl: 125 materials\npack.mtl: 7 materials\n" + MergeLine(125));
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.exitStatus, 0);
    // Before the snapshot, which reads every file through its mode.
    EXPECT_TRUE(IdentityOf(folder, "default.mtl") == merged) << "default.mtl was written";
    EXPECT_TRUE(IdentityOf(folder, "default.mtl.bak") == kept) << "default.mtl.bak was written";
    EXPECT_SAME_FILES(folder.Snapshot(), expected);

    // A pack that only changes a material default.mtl holds leaves the count
    // as it was, and the bytes not: that merge is written.
    Library changed = {MakeMaterial(7, 2)};
    folder.Write("pack.mtl", BuildLibrary(changed));
    RunResult third = RunTool(folder.Path());
    EXPECT_EQ(third.out, kBanner + "default.mtl: 125 materials\npack.mtl: 1 materials\n" + MergeLine(125));
    EXPECT_EQ(third.exitStatus, 0);
    EXPECT_EQ(folder.Read("default.mtl"), Merged({base, pack, changed}));
    EXPECT_EQ(folder.Read("default.mtl.bak"), expected["default.mtl"]);
}

TEST(EndToEnd, OnlyDefaultLibraryIsLeftUntouched) {
    TempFolder folder;
    // Unsorted, with a duplicate: a rewrite would change its bytes.
    Library base = {MakeMaterial(9), MakeMaterial(3), MakeMaterial(9, 1)};
    folder.Write("default.mtl", BuildLibrary(base));
    Folder before = folder.Snapshot();
    RunResult run = RunTool(folder.Path());
    EXPECT_EQ(run.out, kBanner + "default.mtl: 3 materials\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

TEST(EndToEnd, EmptyPackWithoutDefaultCreatesHeaderOnlyLibrary) {
    TempFolder folder;
    folder.Write("a.mtl", BuildLibrary({}));
    RunResult run = RunTool(folder.Path());
    EXPECT_EQ(run.out, kBanner + "a.mtl: 0 materials\n" + MergeLine(0));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(folder.Read("default.mtl"), BuildLibrary({}));
    EXPECT_EQ(folder.Read("default.mtl").size(), 16u);
    ExpectOnlyTemporaryFreeFolder(folder.Snapshot());
}

TEST(EndToEnd, ListsInNtfsOrderAndLastReadWins) {
    TempFolder folder;
    // Every library redefines id 1; the one listed last must win.
    const char* names[] = {"_x.mtl", "b.mtl", "Zeta.mtl", "10.mtl", "A.MTL", "9.mtl", ".mtl", "c.Mtl"};
    std::map<std::string, Library> libraries;
    uint32_t variant = 0;
    for (const char* name : names) {
        libraries[name] = {MakeMaterial(1, ++variant), MakeMaterial(100 + variant, variant)};
        folder.Write(name, BuildLibrary(libraries[name]));
    }
    const char* order[] = {".mtl", "10.mtl", "9.mtl", "A.MTL", "b.mtl", "c.Mtl", "Zeta.mtl", "_x.mtl"};
    std::string lines;
    std::vector<Library> reading;
    for (const char* name : order) {
        lines += std::string(name) + ": 2 materials\n";
        reading.push_back(libraries[name]);
    }
    RunResult run = RunTool(folder.Path());
    EXPECT_EQ(run.out, kBanner + lines + MergeLine(9));
    EXPECT_EQ(folder.Read("default.mtl"), Merged(reading));
}

TEST(EndToEnd, SkipsWhatIsNotALibraryFile) {
    TempFolder folder;
    Library base = Range(1, 3, 0);
    Library pack = Range(2, 3, 5);
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("Default.MTL", BuildLibrary(Range(50, 2, 1)));  // on Windows the same file
    folder.Write("pack.mtl", BuildLibrary(pack));
    folder.MakeFolder("folder.mtl");
    folder.MakeFifo("pipe.mtl");
    folder.Write("pack.mtl.txt", BuildLibrary(Range(60, 2, 1)));
    folder.Write("pack.mtlx", BuildLibrary(Range(70, 2, 1)));
    Folder before = folder.Snapshot();

    RunResult run = RunTool(folder.Path());
    EXPECT_EQ(run.out, kBanner + "default.mtl: 3 materials\npack.mtl: 3 materials\n" + MergeLine(4));
    EXPECT_EQ(run.exitStatus, 0);
    Folder expected = before;
    expected["default.mtl"] = Merged({base, pack});
    expected["default.mtl.bak"] = BuildLibrary(base);
    expected["default.mtl.orig"] = BuildLibrary(base);
    EXPECT_SAME_FILES(folder.Snapshot(), expected);
}

TEST(EndToEnd, CaseVariantOfDefaultLibraryIsTheDefault) {
    TempFolder folder;
    Library base = Range(1, 2, 0);
    Library pack = Range(5, 1, 0);
    folder.Write("DEFAULT.MTL", BuildLibrary(base));
    folder.Write("pack.mtl", BuildLibrary(pack));
    RunResult run = RunTool(folder.Path());
    EXPECT_EQ(run.out, kBanner + "default.mtl: 2 materials\npack.mtl: 1 materials\n" + MergeLine(3));
    EXPECT_EQ(run.exitStatus, 0);
    // Rewritten in place, under its own name, and kept under it.
    EXPECT_SAME_FILES(folder.Snapshot(), (Folder{{"DEFAULT.MTL", Merged({base, pack})},
                                                 {"DEFAULT.MTL.bak", BuildLibrary(base)},
                                                 {"DEFAULT.MTL.orig", BuildLibrary(base)},
                                                 {"pack.mtl", BuildLibrary(pack)}}));
}

// A material library whose bytes break a rule is named on stderr with the
// check's words and left out, and the run says it did not do everything; a
// file without the magic is no library at all (a text .mtl of another
// program) and is passed over in silence.
TEST(EndToEnd, BrokenLibrariesAreNamedAndCountForNothing) {
    MaterialSpec victim = MakeMaterial(2, 9, 2, 2);
    Bytes truncated = BuildLibrary({MakeMaterial(1, 9), victim});
    truncated.resize(truncated.size() - 3);
    struct Case {
        const char* what;
        Bytes bytes;
        bool named;
    };
    const Case cases[] = {
        {"bad magic", LibraryBuilder().Header(0, 0, 57, "MTLX").Build(), false},
        {"a text file", {'n', 'e', 'w', 'm', 't', 'l', ' ', 'x', '\n'}, false},
        {"empty file", {}, false},
        {"half the magic", {'M', 'T'}, false},
        {"version 58", LibraryBuilder().Header(0, 0, 58).Build(), true},
        {"reserved set", LibraryBuilder().Header(0, 1).Build(), true},
        {"too many materials", LibraryBuilder().Header(65537).Build(), true},
        {"magic only", {'M', 'T', 'L', 'B'}, true},
        {"truncated entry", truncated, true},
        {"2 GiB name", LibraryBuilder().Header(1).U64(1).U32(0x7FFFFFFF).Text("tiny").Build(), true},
        {"negative parameter count", LibraryBuilder().Header(1).U64(1).U32(0).Raw(Bytes(27, 0)).U32(0xFFFFFFFF).Build(),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        Library base = Range(1, 3, 0);
        folder.Write("default.mtl", BuildLibrary(base));
        folder.Write("bad.mtl", c.bytes);
        Folder before = folder.Snapshot();
        RunResult run = RunTool(folder.Path());
        EXPECT_EQ(run.out, kBanner + "default.mtl: 3 materials\n");
        const std::string words = DescribeRejection(CheckLibrary(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(WithoutCarriageReturns(run.err), c.named ? "mtlmerge: bad.mtl was left out: " + words + "\n" : "");
        EXPECT_EQ(run.exitStatus, c.named ? 1 : 0);
        EXPECT_SAME_FILES(folder.Snapshot(), before);
    }
}

// In its place among the lines, in a small folder and in one of twenty
// libraries with a large default.mtl: a pack broken halfway is named and the
// rest is merged; a default.mtl broken near its end is named, and then kept.
TEST(EndToEnd, BrokenLibraryIsNamedInItsPlace) {
    Bytes brokenPack = BuildLibrary(Range(500, 40, 3));
    brokenPack.resize(brokenPack.size() / 2);
    for (size_t packs : {size_t{3}, size_t{20}}) {
        SCOPED_TRACE(::testing::Message() << packs << " packs");
        Library base = Range(1, packs > 3 ? 20000 : 10, 0);
        TempFolder folder;
        folder.Write("default.mtl", BuildLibrary(base));
        std::vector<Library> read = {base};
        std::string before, after;
        for (size_t k = 0; k < packs; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "p%02u.mtl", static_cast<unsigned>(k));
            Library pack = Range(100000 + 10 * k, 5, static_cast<uint32_t>(k + 1));
            folder.Write(name, BuildLibrary(pack));
            read.push_back(pack);
            (k < 2 ? before : after) += LibraryLine(name, 5);
        }
        folder.Write("p01x.mtl", brokenPack);  // listed after p01.mtl
        const std::string named = "mtlmerge: p01x.mtl was left out: " +
                                  DescribeRejection(CheckLibrary(brokenPack.data(), brokenPack.size())) + "\n";
        RunResult run = RunTool(folder.Path());
        EXPECT_EQ(run.out, kBanner + LibraryLine("default.mtl", static_cast<long>(base.size())) + before + after +
                               MergeLine(static_cast<long>(base.size() + 5 * packs)));
        EXPECT_EQ(WithoutCarriageReturns(run.err), named);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(folder.Read("default.mtl"), Merged(read));

        // Both streams in one pipe, or one file: the line stands between
        // those of the libraries before and after it.
        for (ToolStreams streams : {ToolStreams::OnePipe, ToolStreams::OneFile}) {
            RunOptions together;
            together.streams = streams;
            RunResult mixed = RunTool(folder.Path(), together);
            const long merged = static_cast<long>(MergedMaterials(read).size());
            EXPECT_EQ(WithoutCarriageReturns(mixed.out),
                      kBanner + LibraryLine("default.mtl", merged) + before + named + after + MergeLine(merged));
            EXPECT_EQ(mixed.exitStatus, 1);
        }

        Bytes brokenBase = BuildLibrary(base);
        brokenBase.resize(brokenBase.size() - 7);
        folder.Write("default.mtl", brokenBase);
        folder.Write("p01x.mtl", BuildLibrary({}));
        Folder kept = folder.Snapshot();
        RunResult refused = RunTool(folder.Path());
        EXPECT_EQ(refused.out,
                  kBanner + before + LibraryLine("p01x.mtl", 0) + after + MergeLine(static_cast<long>(5 * packs)));
        EXPECT_EQ(WithoutCarriageReturns(refused.err),
                  "mtlmerge: default.mtl was left out: " +
                      DescribeRejection(CheckLibrary(brokenBase.data(), brokenBase.size())) +
                      "\nmtlmerge: default.mtl left unchanged: it is not a valid material library, and the merge "
                      "would destroy it\n");
        EXPECT_EQ(refused.exitStatus, 1);
        EXPECT_SAME_FILES(folder.Snapshot(), kept);
    }
}

TEST(EndToEnd, RejectedPackLeavesNoTraceInTheMerge) {
    TempFolder folder;
    Library base = Range(1, 3, 0);
    Library good = Range(3, 2, 1);
    Bytes broken = BuildLibrary({MakeMaterial(1, 7), MakeMaterial(2, 7)});
    broken.pop_back();  // the first entry is whole, the second is not
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("a_broken.mtl", broken);
    folder.Write("b_good.mtl", BuildLibrary(good));
    RunResult run = RunTool(folder.Path());
    EXPECT_EQ(run.out, kBanner + "default.mtl: 3 materials\nb_good.mtl: 2 materials\n" + MergeLine(4));
    EXPECT_EQ(folder.Read("default.mtl"), Merged({base, good}));
}

TEST(EndToEnd, PrintsCountsAsStoredAndSortsUnsigned) {
    TempFolder folder;
    Library high = {MakeMaterial(~uint64_t{0}), MakeMaterial(uint64_t{1} << 63), MakeMaterial(5)};
    Library twice = {MakeMaterial(6, 1), MakeMaterial(6, 2)};
    folder.Write("high.mtl", BuildLibrary(high));
    folder.Write("negative.mtl", LibraryBuilder().Header(-3).Build());
    folder.Write("twice.mtl", BuildLibrary(twice));
    RunResult run = RunTool(folder.Path());
    EXPECT_EQ(run.out,
              kBanner + "high.mtl: 3 materials\nnegative.mtl: -3 materials\ntwice.mtl: 2 materials\n" + MergeLine(4));
    EXPECT_EQ(folder.Read("default.mtl"), Merged({high, twice}));
}

// default.mtl that must not be overwritten, each with the reason it gives.
TEST(EndToEnd, UnreadableDefaultLibraryIsNeverOverwritten) {
    Bytes newer = LibraryBuilder().Header(0, 0, 58).Build();
    Bytes truncated = BuildLibrary(Range(1, 2, 0));
    truncated.resize(truncated.size() - 1);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"text file", {'h', 'e', 'l', 'l', 'o', '\n'}},
        {"newer version", newer},
        {"truncated library", truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.Write("default.mtl", c.bytes);
        folder.Write("pack.mtl", BuildLibrary(Range(1, 2, 1)));
        Folder before = folder.Snapshot();
        RunResult run = RunTool(folder.Path());
        EXPECT_EQ(run.out, kBanner + "pack.mtl: 2 materials\n" + MergeLine(2));
        EXPECT_EQ(run.exitStatus, 1);
        // A library with the magic is named for the rule it breaks first.
        const bool hasMagic = c.bytes.size() >= 4 && std::equal(c.bytes.begin(), c.bytes.begin() + 4, "MTLB");
        const std::string leftOut = hasMagic
                                        ? "mtlmerge: default.mtl was left out: " +
                                              DescribeRejection(CheckLibrary(c.bytes.data(), c.bytes.size())) + "\n"
                                        : "";
        EXPECT_EQ(WithoutCarriageReturns(run.err),
                  leftOut +
                      "mtlmerge: default.mtl left unchanged: it is not a valid material library, and the merge "
                      "would destroy it\n");
        EXPECT_SAME_FILES(folder.Snapshot(), before);
    }
}

TEST(EndToEnd, EmptyDefaultLibraryIsReplaced) {
    TempFolder folder;
    Library pack = Range(1, 2, 1);
    folder.Write("default.mtl", {});
    folder.Write("pack.mtl", BuildLibrary(pack));
    RunResult run = RunTool(folder.Path());
    EXPECT_EQ(run.out, kBanner + "pack.mtl: 2 materials\n" + MergeLine(2));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    // Nothing to keep as the backup; the original is the library of no
    // materials, so that the folder can go back to none.
    EXPECT_SAME_FILES(folder.Snapshot(), (Folder{{"default.mtl", Merged({pack})},
                                                 {"default.mtl.orig", BuildLibrary({})},
                                                 {"pack.mtl", BuildLibrary(pack)}}));
}

TEST(EndToEnd, MoreMaterialsThanALibraryHoldsAreRefused) {
    TempFolder folder;
    MaterialSpec bare;
    LibraryBuilder a, b;
    a.Header(40000);
    b.Header(30000);
    for (uint64_t id = 0; id < 40000; ++id) {
        bare.id = id;
        a.Material(bare);
    }
    for (uint64_t id = 40000; id < 70000; ++id) {
        bare.id = id;
        b.Material(bare);
    }
    Library base = Range(1, 2, 0);
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("a.mtl", a.Build());
    folder.Write("b.mtl", b.Build());
    Folder before = folder.Snapshot();
    RunResult run = RunTool(folder.Path());
    EXPECT_EQ(run.out, kBanner + "default.mtl: 2 materials\na.mtl: 40000 materials\nb.mtl: 30000 materials\n" +
                           MergeLine(70000));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("65536"), std::string::npos) << run.err;
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

TEST(EndToEnd, FullDiskKeepsTheOldLibrary) {
    TempFolder folder;
    Library base = Range(1, 50, 0);
    Library pack = Range(40, 400, 1);
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("pack.mtl", BuildLibrary(pack));
    Folder before = folder.Snapshot();
    size_t merged = Merged({base, pack}).size();
    std::vector<long long> limits = {16LL, 4096LL, static_cast<long long>(merged) - 1};
    // The ThreadSanitizer run-time writes a file of its own before main: under
    // a limit of 0 it dies by SIGXFSZ before the tool runs.
    if (!kThreadSanitizedBuild) {
        limits.insert(limits.begin(), 0LL);
    }
    for (long long limit : limits) {
        SCOPED_TRACE(::testing::Message() << "file size limit " << limit);
        RunOptions options;
        options.fileSizeLimit = limit;
        RunResult run = RunTool(folder.Path(), options);
        EXPECT_EQ(run.out, kBanner + "default.mtl: 50 materials\npack.mtl: 400 materials\n" + MergeLine(439));
        EXPECT_EQ(run.exitStatus, 1);
        if (ToolRunsUnderWine()) {
            EXPECT_EQ(run.err.rfind("mtlmerge: default.mtl left unchanged: write failed: ", 0), 0u) << run.err;
        } else {
            EXPECT_EQ(run.err, "mtlmerge: default.mtl left unchanged: write failed: File too large\n");
        }
        EXPECT_SAME_FILES(folder.Snapshot(), before);
    }
    RunOptions enough;
    enough.fileSizeLimit = static_cast<long long>(merged);
    EXPECT_EQ(RunTool(folder.Path(), enough).exitStatus, 0);
    EXPECT_EQ(folder.Read("default.mtl"), Merged({base, pack}));

    // Nor can a restore that cannot write the backup back change anything.
    const Folder afterMerge = folder.Snapshot();
    const long long backup = static_cast<long long>(BuildLibrary(base).size());
    for (long long limit : {16LL, backup - 1}) {
        SCOPED_TRACE(::testing::Message() << "--restore, file size limit " << limit);
        RunOptions options;
        options.arguments = {"--restore"};
        options.fileSizeLimit = limit;
        RunResult run = RunTool(folder.Path(), options);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.exitStatus, 1);
        if (ToolRunsUnderWine()) {
            EXPECT_EQ(run.err.rfind("mtlmerge: default.mtl left unchanged: write failed: ", 0), 0u) << run.err;
        } else {
            EXPECT_EQ(run.err, "mtlmerge: default.mtl left unchanged: write failed: File too large\n");
        }
        EXPECT_SAME_FILES(folder.Snapshot(), afterMerge);
    }
}

TEST(EndToEnd, ReadOnlyDefaultLibraryIsLeftAsItWas) {
    // Wine shows a file without write bits as read-only, which the Windows
    // build honours whoever runs it; Wine itself cannot run as another user.
    bool underWine = ToolRunsUnderWine();
    if (!underWine && !CanSwitchToNobody()) {
        GTEST_SKIP() << "needs root to run as an unprivileged user";
    }
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(Range(1, 2, 0)));
    folder.Write("pack.mtl", BuildLibrary(Range(2, 2, 1)));
    if (!underWine) {
        folder.GiveToNobody("default.mtl");
    }
    folder.SetMode("default.mtl", 0444);
    Folder before = folder.Snapshot();
    RunOptions options;
    options.asNobody = !underWine;
    RunResult run = RunTool(folder.Path(), options);
    EXPECT_EQ(run.out, kBanner + "default.mtl: 2 materials\npack.mtl: 2 materials\n" + MergeLine(3));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(WithoutCarriageReturns(run.err), "mtlmerge: default.mtl left unchanged: it is read-only\n");
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

TEST(EndToEnd, ReadOnlyDefaultLibrarySurvivesARootRun) {
    // Root may write any file; a file without a write permission bit is
    // still left as it is. Under Wine the file is read-only to Windows.
    if (!ToolRunsUnderWine() && geteuid() != 0) {
        GTEST_SKIP() << "shows something only when run as root";
    }
    for (unsigned mode : {0444u, 0400u, 0555u}) {
        SCOPED_TRACE(::testing::Message() << "mode " << std::oct << mode);
        TempFolder folder;
        folder.Write("default.mtl", BuildLibrary(Range(1, 2, 0)));
        folder.Write("pack.mtl", BuildLibrary(Range(2, 2, 1)));
        folder.SetMode("default.mtl", mode);
        Folder before = folder.Snapshot();
        RunResult run = RunTool(folder.Path());
        EXPECT_EQ(run.out, kBanner + "default.mtl: 2 materials\npack.mtl: 2 materials\n" + MergeLine(3));
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(WithoutCarriageReturns(run.err), "mtlmerge: default.mtl left unchanged: it is read-only\n");
        EXPECT_SAME_FILES(folder.Snapshot(), before);
        struct stat info;
        ASSERT_EQ(stat(folder.PathOf("default.mtl").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
}

TEST(EndToEnd, ReplacementKeepsPermissionBits) {
    if (ToolRunsUnderWine()) {
        GTEST_SKIP() << "Windows files have no POSIX permission bits: under Wine a replaced file gets Wine's mode";
    }
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(Range(1, 2, 0)));
    folder.Write("pack.mtl", BuildLibrary(Range(2, 2, 1)));
    folder.SetMode("default.mtl", 0640);
    ASSERT_EQ(RunTool(folder.Path()).exitStatus, 0);
    struct stat info;
    ASSERT_EQ(stat(folder.PathOf("default.mtl").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(EndToEnd, NewDefaultLibraryGetsWhatTheUmaskAllows) {
    if (ToolRunsUnderWine()) {
        GTEST_SKIP() << "Windows files have no POSIX permission bits";
    }
    const std::pair<int, unsigned> cases[] = {{022, 0644}, {027, 0640}, {0, 0666}, {002, 0664}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.first);
        TempFolder folder;
        folder.Write("pack.mtl", BuildLibrary(Range(2, 2, 1)));
        RunOptions options;
        options.umask = c.first;
        ASSERT_EQ(RunTool(folder.Path(), options).exitStatus, 0);
        struct stat info;
        ASSERT_EQ(stat(folder.PathOf("default.mtl").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.second);
    }
}

TEST(EndToEnd, ReplacementKeepsModeOwnerAndGroup) {
    if (ToolRunsUnderWine() || geteuid() != 0) {
        GTEST_SKIP() << "only root may give a new file another owner";
    }
    // Any write bit makes a file writable, not the owner's alone; the set-id
    // and sticky bits are part of the mode; owner and group are kept each on
    // its own.
    struct Case {
        unsigned mode;
        unsigned owner;
        unsigned group;
    };
    const Case cases[] = {
        {0640, kNobody, kNobody}, {02664, 0, 0},      {01644, 0, 0}, {0464, 0, 0}, {0446, 0, 0},
        {0664, 0, kNobody},       {0644, kNobody, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << std::oct << c.mode << std::dec << ", " << c.owner << ":" << c.group);
        TempFolder folder;
        Library base = Range(1, 2, 0);
        Library pack = Range(2, 2, 1);
        folder.Write("default.mtl", BuildLibrary(base));
        folder.Write("pack.mtl", BuildLibrary(pack));
        ASSERT_EQ(chown(folder.PathOf("default.mtl").c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(folder.PathOf("default.mtl").c_str(), c.mode), 0);
        RunResult run = RunTool(folder.Path());
        EXPECT_EQ(run.out, kBanner + "default.mtl: 2 materials\npack.mtl: 2 materials\n" + MergeLine(3));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_SAME_FILES(folder.Snapshot(), (Folder{{"default.mtl", Merged({base, pack})},
                                                     {"default.mtl.bak", BuildLibrary(base)},
                                                     {"default.mtl.orig", BuildLibrary(base)},
                                                     {"pack.mtl", BuildLibrary(pack)}}));
        // The new file and the ones kept alike.
        for (const char* name : {"default.mtl", "default.mtl.bak", "default.mtl.orig"}) {
            FileIdentity identity = IdentityOf(folder, name);
            EXPECT_EQ(identity.mode, c.mode) << name;
            EXPECT_EQ(identity.owner, c.owner) << name;
            EXPECT_EQ(identity.group, c.group) << name;
        }
    }
}

// A folder of the libraries named, each defining id 7 and one id of its own,
// must be read in the order given, so that the last one wins. They are made
// last to first, so that the order of making is not the answer.
void ExpectReadInThisOrder(const std::vector<std::string>& names) {
    TempFolder folder;
    std::vector<Library> reading;
    std::string lines;
    for (const std::string& name : names) {
        const uint32_t variant = static_cast<uint32_t>(reading.size()) + 1;
        reading.push_back({MakeMaterial(7, variant), MakeMaterial(100 + variant, variant)});
        lines += AsToolPrints(LibraryLine(name, 2));
    }
    for (size_t k = names.size(); k-- > 0;) {
        folder.Write(names[k], BuildLibrary(reading[k]));
    }
    RunResult run = RunTool(folder.Path());
    EXPECT_EQ(run.out, kBanner + lines + MergeLine(static_cast<long>(names.size()) + 1));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(folder.Read("default.mtl"), Merged(reading));
}

TEST(EndToEnd, ListingOrderDecidesTheWinnerWhateverTheNames) {
    // Each set in listing order.
    std::vector<std::vector<std::string>> sets = {
        {"a.mtl", "a.mtl.mtl", "a.mtl.mtl.mtl"},
        {"AB.mtl", "Ab.mtl", "aB.mtl", "ab.mtl"},
        {"élan.mtl", "Über.mtl"},
        {"a.mtl", "b.mtl", "café.mtl", "ā.mtl", "Ωmega.mtl", "ωmega.mtl", "テクスチャ.mtl", "日本.mtl",
         "\U00010000.mtl", "🎨paint.mtl", "ｄefault.mtl"},
    };
    if (!ToolRunsUnderWine()) {
        // No Windows name: bytes that are no UTF-8, the three-byte forms of
        // surrogates among them, count as U+DC00 + byte.
        sets.push_back({"\xF4\x8F\xBF\xBF.mtl", "\xC3.mtl", "\xED\xA0\x80.mtl", "\xED\xBF\xBF.mtl", "\xEE.mtl"});
    }
    for (const std::vector<std::string>& names : sets) {
        SCOPED_TRACE(names.front() + " ... " + names.back());
        ExpectReadInThisOrder(names);
    }
}

// The library names of a reading-order example in one of the project's
// documents: the first word of each line, from the first that names a
// library after the line holding `lead` to the first that does not.
std::vector<std::string> ExampleInDocument(const std::string& document, const std::string& lead) {
    std::ifstream in(std::string(MTLMERGE_SOURCE_DIR) + "/" + document);
    std::vector<std::string> names;
    bool found = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!found) {
            found = line.find(lead) != std::string::npos;
            continue;
        }
        std::istringstream words(line);
        std::string name;
        words >> name;
        bool library = name.size() > 4 &&
                       (name.compare(name.size() - 4, 4, ".mtl") == 0 || name.compare(name.size() - 4, 4, ".MTL") == 0);
        if (library) {
            names.push_back(name);
        } else if (!names.empty()) {
            break;
        }
    }
    return names;
}

TEST(EndToEnd, ReadingOrderExamplesOfTheDocumentsAreTheOrderTheToolReads) {
    // Pack makers name their packs by these examples, so that theirs wins.
    struct Example {
        const char* document;
        const char* lead;  // the sentence just before the example
    };
    for (const Example& example : {Example{"README.md", "are read in this order"},
                                   Example{"docs/windows-guide.txt", "these are read from first to last"}}) {
        SCOPED_TRACE(example.document);
        const std::vector<std::string> names = ExampleInDocument(example.document, example.lead);
        ASSERT_GE(names.size(), 8u) << "no example after \"" << example.lead << "\"";
        EXPECT_EQ(names.front(), "default.mtl");
        ExpectReadInThisOrder(names);
    }
}

// The lines of an example of what the tool prints, in one of the project's
// documents: those after the line holding `lead`, up to the end of the
// block, which in the guide is indented by four spaces and in the README
// fenced.
std::string OutputInDocument(const std::string& document, const std::string& lead) {
    std::ifstream in(std::string(MTLMERGE_SOURCE_DIR) + "/" + document);
    std::string line, lines;
    bool found = false, started = false;
    const bool indented = document.size() > 4 && document.compare(document.size() - 4, 4, ".txt") == 0;
    while (std::getline(in, line)) {
        if (!found) {
            found = line.find(lead) != std::string::npos;
            continue;
        }
        if (!started && (line.empty() || line == "```" || (indented && line.rfind("    ", 0) != 0))) {
            continue;
        }
        if (line == "```" || (indented && !line.empty() && line.rfind("    ", 0) != 0)) {
            break;
        }
        started = true;
        lines += (indented && !line.empty() ? line.substr(4) : line) + "\n";
    }
    while (lines.size() >= 2 && lines.compare(lines.size() - 2, 2, "\n\n") == 0) {
        lines.pop_back();
    }
    return lines;
}

// Users compare what they see with the documents' examples of a merge of
// the samples and of a rebuild after packs are gone; the rebuild's
// example shows which packs are: those of the samples it does not name.
TEST(EndToEnd, MergeAndRebuildExamplesOfTheDocumentsAreWhatTheToolPrints) {
    struct Example {
        const char* document;
        const char* lead;  // the line just before the example
        bool rebuild;
    };
    const Example examples[] = {
        {"README.md", "In the folder of the bundled samples:", false},
        {"README.md", "$ rm stone.mtl && mtlmerge --rebuild", true},
        {"docs/windows-guide.txt", "What mtlmerge prints", false},
        {"docs/windows-guide.txt", "merged once and then without stone.mtl:", true},
    };
    const std::string samples = std::string(MTLMERGE_SOURCE_DIR) + "/samples";
    for (const Example& example : examples) {
        SCOPED_TRACE(std::string(example.document) + ": " + example.lead);
        const std::string shown = OutputInDocument(example.document, example.lead);
        ASSERT_EQ(shown.rfind(kBanner, 0), 0u) << "no example of a run after \"" << example.lead << "\":\n" << shown;
        TempFolder folder;
        for (const auto& entry : std::filesystem::directory_iterator(samples)) {
            std::ifstream in(entry.path(), std::ios::binary);
            folder.Write(entry.path().filename().string(), Bytes(std::istreambuf_iterator<char>(in), {}));
        }
        if (!example.rebuild) {
            EXPECT_EQ(RunTool(folder.Path()).out, shown);
            continue;
        }
        ASSERT_EQ(RunTool(folder.Path()).exitStatus, 0);
        for (const char* pack : {"stone.mtl", "wood.mtl", "zz_overrides.mtl"}) {
            if (shown.find(std::string("\n") + pack + ": ") == std::string::npos) {
                std::filesystem::remove(folder.PathOf(pack));
            }
        }
        RunOptions rebuild;
        rebuild.arguments = {"--rebuild"};
        RunResult run = RunTool(folder.Path(), rebuild);
        EXPECT_EQ(run.out, shown);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitStatus, 0);
    }
}

// The restore's line counts the materials it put back in plain words.
TEST(EndToEnd, RestoreLineCountsTheMaterials) {
    for (uint64_t count : {0, 1, 2}) {
        SCOPED_TRACE(count);
        TempFolder folder;
        folder.Write("default.mtl", BuildLibrary(Range(100, 3, 0)));
        folder.Write("default.mtl.bak", BuildLibrary(Range(1, count, 0)));
        RunOptions restore;
        restore.arguments = {"--restore"};
        RunResult run = RunTool(folder.Path(), restore);
        EXPECT_EQ(run.out, "default.mtl restored from default.mtl.bak (" + std::to_string(count) +
                               (count == 1 ? " material" : " materials") +
                               "); the replaced file is now default.mtl.bak.\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_SAME_FILES(folder.Snapshot(), (Folder{{"default.mtl", BuildLibrary(Range(1, count, 0))},
                                                     {"default.mtl.bak", BuildLibrary(Range(100, 3, 0))}}));
    }
}

// The C library's Unicode (its upper case and its UTF-8) while this lives.
class UnicodeLocale {
public:
    UnicodeLocale() : ready(std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {}
    ~UnicodeLocale() { std::setlocale(LC_CTYPE, "C"); }
    UnicodeLocale(const UnicodeLocale&) = delete;
    UnicodeLocale& operator=(const UnicodeLocale&) = delete;

    bool Ready() const { return ready; }

    static std::string Utf8(char32_t codePoint) {
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        size_t length = std::c32rtomb(bytes, codePoint, &state);
        return length == static_cast<size_t>(-1) ? std::string() : std::string(bytes, length);
    }

    // Unicode's simple upper case of a code unit, where it is one unit too.
    static char16_t UpperCase(char16_t unit) {
        wint_t upper = std::towupper(static_cast<wint_t>(unit));
        return upper > 0xFFFF ? unit : static_cast<char16_t>(upper);
    }

private:
    bool ready;
};

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// A folder where Unicode's upper case and an NTFS volume's `upCase` table
// give other orders. For every code unit that the two map apart, two names
// that they put the other way round: one starting with the unit, one with
// its Unicode upper case, followed by 0 and 1 so that Unicode's order is the
// other of NTFS's. Beside them ASCII, a sample of the units that NTFS
// upper-cases with their upper case, other scripts, characters beyond the
// plane, a prefix and names equal but for case. The ASCII tag of each keeps
// apart the lines of the Windows build, which prints "?" for most of these
// characters.
std::vector<std::string> NamesWhereUnicodeAndNtfsDiffer(const std::vector<char16_t>& upCase) {
    auto tagged = [](char32_t codePoint, const std::string& tag) {
        return UnicodeLocale::Utf8(codePoint) + tag + "-" + Hex(codePoint) + ".mtl";
    };
    std::set<std::string> names;
    unsigned mapped = 0;
    for (char32_t unit = 0x20; unit <= 0xFFFD; ++unit) {
        if ((unit >= 0xD800 && unit <= 0xDFFF) ||
            (unit < 0x80 && std::strchr("\\/:*?\"<>|\x7F", static_cast<int>(unit)) != nullptr)) {
            continue;  // no name holds a lone surrogate or these
        }
        const char16_t unicode = UnicodeLocale::UpperCase(static_cast<char16_t>(unit));
        const char16_t upper = upCase[unit];
        if (unicode != upper) {
            const bool unitFirst = upper < upCase[unicode];
            names.insert(UnicodeLocale::Utf8(unit) + (unitFirst ? "1" : "0") + "-" + Hex(unit) + ".mtl");
            names.insert(UnicodeLocale::Utf8(unicode) + (unitFirst ? "0" : "1") + "-" + Hex(unit) + ".mtl");
        }
        if (unit < 0x80 || (upper != unit && ++mapped % 5 == 0)) {
            names.insert(tagged(unit, ""));
            names.insert(tagged(upper, ""));
        }
    }
    for (char32_t codePoint :
         {0x00A0, 0x00BF, 0x00D7, 0x0301,  0x0589,  0x05D0,  0x0627,  0x0915,  0x0E01,  0x2013,  0x2019,
          0x20AC, 0x2122, 0x3000, 0x3042,  0x30C6,  0x4E00,  0x65E5,  0xAC00,  0xE000,  0xF8FF,  0xFB01,
          0xFF01, 0xFF5E, 0xFFFD, 0x10000, 0x10400, 0x10428, 0x1D400, 0x1F3A8, 0x1F600, 0x10FFFD}) {
        names.insert(tagged(codePoint, ""));
        names.insert(tagged(codePoint, "z"));
    }
    for (const char* name : {"pack.mtl", "pack.mtl.mtl", "AB.mtl", "Ab.mtl", "aB.mtl", "ab.mtl"}) {
        names.insert(name);
    }
    return std::vector<std::string>(names.begin(), names.end());
}

// The order the tool reads the names in is the order NTFS lists them: the
// Linux build's and the Windows build's (which computes that order itself,
// under Wine too, where the folder is no NTFS). NTFS's order is what ntfsls
// lists of names that ntfscp copied into a volume that mkntfs formatted.
TEST(EndToEnd, ReadsAFolderInTheOrderARealNtfsVolumeListsIt) {
    const std::string missing = NtfsImage::MissingTools();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    UnicodeLocale unicode;
    ASSERT_TRUE(unicode.Ready()) << "no C.UTF-8 locale, whose upper case is Unicode's";
    NtfsImage volume;
    std::string why;
    ASSERT_TRUE(volume.Format(why)) << why;
    std::vector<char16_t> upCase;
    ASSERT_TRUE(volume.ReadUpCase(upCase, why)) << why;
    const std::vector<std::string> names = NamesWhereUnicodeAndNtfsDiffer(upCase);
    // Greek names end in ς, which Unicode upper-cases and NTFS keeps.
    ASSERT_NE(std::find(names.begin(), names.end(), "ς0-03C2.mtl"), names.end());

    // The tool's order, from the lines it prints.
    TempFolder folder;
    std::map<std::string, std::string> nameOfLine;
    for (const std::string& name : names) {
        folder.Write(name, BuildLibrary({MakeMaterial(1)}));
        ASSERT_TRUE(nameOfLine.emplace(AsToolPrints(LibraryLine(name, 1)), name).second) << name;
    }
    RunResult run = RunTool(folder.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_EQ(run.err, "");
    std::vector<std::string> order;
    std::istringstream lines(run.out.substr(std::min(run.out.size(), kBanner.size())));
    for (std::string line; std::getline(lines, line) && !line.empty();) {
        auto found = nameOfLine.find(line + "\n");
        ASSERT_NE(found, nameOfLine.end()) << line;
        order.push_back(found->second);
    }
    ASSERT_EQ(order.size(), names.size()) << run.out;

    // NTFS's order of each 20 neighbours in the tool's order, each group
    // starting with the last of the one before: when NTFS puts every two
    // neighbours in the tool's order, the whole order is NTFS's. (ntfsls
    // lists the index blocks of a folder one after the other, so only a
    // folder whose names fit into one block is listed in order: a fresh
    // volume for each group.)
    int disagreements = 0;
    for (size_t first = 0; first + 1 < order.size(); first += 19) {
        const std::vector<std::string> neighbours(order.begin() + first,
                                                  order.begin() + std::min(first + 20, order.size()));
        ASSERT_TRUE(volume.Format(why)) << why;
        for (const std::string& name : neighbours) {
            ASSERT_TRUE(volume.AddFile(name, why)) << why;
        }
        std::vector<std::string> listed;
        ASSERT_TRUE(volume.ListRoot(listed, why)) << why;
        if (listed != neighbours && ++disagreements <= 5) {
            std::string both;
            for (size_t k = 0; k < std::max(neighbours.size(), listed.size()); ++k) {
                both += "\n  " + (k < neighbours.size() ? neighbours[k] : "") + "    " +
                        (k < listed.size() ? listed[k] : "");
            }
            ADD_FAILURE() << "read in this order, listed by NTFS in that:" << both;
        }
    }
    EXPECT_EQ(disagreements, 0) << "groups of 20 of the " << order.size() << " names that NTFS lists otherwise";
    ExpectReadInThisOrder(order);
}

TEST(EndToEnd, ExactlyAsManyMaterialsAsALibraryHolds) {
    struct Case {
        uint64_t materials;
        bool written;
    };
    for (const Case& c : {Case{65536, true}, Case{65537, false}}) {
        SCOPED_TRACE(c.materials);
        TempFolder folder;
        Library all;
        MaterialSpec bare;
        for (uint64_t id = 0; id < c.materials; ++id) {
            bare.id = id;
            all.push_back(bare);
        }
        Library firstHalf(all.begin(), all.begin() + 40000);
        Library secondHalf(all.begin() + 40000, all.end());
        folder.Write("a.mtl", BuildLibrary(firstHalf));
        folder.Write("b.mtl", BuildLibrary(secondHalf));
        Folder before = folder.Snapshot();
        RunResult run = RunTool(folder.Path());
        EXPECT_EQ(run.out, kBanner + LibraryLine("a.mtl", 40000) +
                               LibraryLine("b.mtl", static_cast<long>(c.materials) - 40000) +
                               MergeLine(static_cast<long>(c.materials)));
        if (c.written) {
            EXPECT_EQ(run.exitStatus, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(folder.Read("default.mtl"), BuildLibrary(all));
        } else {
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_EQ(WithoutCarriageReturns(run.err),
                      "mtlmerge: default.mtl left unchanged: 65537 materials are more than a library can hold "
                      "(65536)\n");
            EXPECT_SAME_FILES(folder.Snapshot(), before);
        }
    }
}

// Asked for help or the version, or given a command line it cannot follow,
// the tool merges nothing, in the folder it runs in and in any it is given:
// every file is as it was. Help and version on stdout, exit status 0; one
// line on stderr for a usage error, exit status 2.
TEST(EndToEnd, CommandLinesThatAreNoMergeTouchNothing) {
    TempFolder here, other;
    for (const TempFolder* folder : {&here, &other}) {
        folder->Write("default.mtl", BuildLibrary(Range(1, 3, 0)));
        folder->Write("pack.mtl", BuildLibrary(Range(3, 2, 1)));
    }
    here.MakeFolder("sub");
    const Folder hereBefore = here.Snapshot(), otherBefore = other.Snapshot();
    const std::string otherPath = AsToolNamesIt(other.Path());
    const std::string otherPack = AsToolNamesIt(other.PathOf("pack.mtl"));
    const std::string kMergesAFolder =
        ", but mtlmerge merges a whole folder: drop the folder that holds the packs onto mtlmerge, or start "
        "mtlmerge in that folder\n";
    RunOptions asked;
    asked.arguments = {"--help"};
    RunResult help = RunTool(here.Path(), asked);
    EXPECT_EQ(help.out.rfind("Usage: mtlmerge", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Exit status"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.exitStatus, 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
        std::string errStart;  // the start of the one line on stderr
        int exitStatus;
    };
    const Case cases[] = {
        {{"-h"}, help.out, "", 0},
        {{"/?"}, help.out, "", 0},
        {{"--version"}, "mtlmerge 1.0.0\n", "", 0},
        {{"--bogus"}, "", "mtlmerge: unknown option --bogus (see mtlmerge --help)", 2},
        {{"-x", otherPath}, "", "mtlmerge: unknown option -x", 2},
        {{"--help", otherPath}, "", "mtlmerge: --help takes no other argument", 2},
        {{otherPath, "sub"}, "", "mtlmerge: one folder at a time, but 2 were given", 2},
        {{"--"}, "", "mtlmerge: -- must be followed by a folder", 2},
        // "%MODS%" of a script, unset: not the folder the script stands in.
        {{""}, "", "mtlmerge: an empty argument names no folder (see mtlmerge --help)\n", 2},
        {{"--restore", ""}, "", "mtlmerge: an empty argument names no folder (see mtlmerge --help)\n", 2},
        {{"--restore", "--restore"}, "", "mtlmerge: --restore is given twice (see mtlmerge --help)\n", 2},
        {{"--restore", otherPath, "sub"}, "", "mtlmerge: one folder at a time, but 2 were given", 2},
        {{"--restore", "missing"}, "", "mtlmerge: cannot enter the folder missing: ", 2},
        {{"missing"}, "", "mtlmerge: cannot enter the folder missing: ", 2},
        // No pattern: "s*" is no folder, though "sub" is.
        {{"s*"}, "", "mtlmerge: cannot enter the folder s*: ", 2},
        // Packs dropped onto the program, or named, where their folder
        // belongs: one line that says what to do instead.
        {{"pack.mtl"}, "", "mtlmerge: pack.mtl is a file" + kMergesAFolder, 2},
        {{otherPack, "pack.mtl"}, "", "mtlmerge: 2 files were given" + kMergesAFolder, 2},
        {{"sub", otherPack}, "", "mtlmerge: " + otherPack + " is a file" + kMergesAFolder, 2},
        {{"--restore", "pack.mtl"}, "", "mtlmerge: pack.mtl is a file" + kMergesAFolder, 2},
        {{"--rebuild", "--", "pack.mtl"}, "", "mtlmerge: pack.mtl is a file" + kMergesAFolder, 2},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (!ToolRunsUnderWine()) {
        // A folder from the root: on Windows the help (a test of the
        // Windows build checks that).
        all.push_back({{"/help"}, "", "mtlmerge: cannot enter the folder /help: ", 2});
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.arguments[0]);
        RunOptions options;
        options.arguments = c.arguments;
        RunResult run = RunTool(here.Path(), options);
        EXPECT_EQ(run.out, c.out);
        std::string err = WithoutCarriageReturns(run.err);
        if (c.errStart.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err.rfind(c.errStart, 0), 0u) << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
            if (c.errStart.back() == ' ') {
                EXPECT_GT(err.size(), c.errStart.size() + 1) << "no reason given: " << err;
            }
        }
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        EXPECT_SAME_FILES(here.Snapshot(), hereBefore);
        EXPECT_SAME_FILES(other.Snapshot(), otherBefore);
    }
}

// No name reaches the console raw: a control character in a name (an
// escape sequence that would clear the screen, a line feed that would split
// the line, DEL) is written as \xHH in every line, on stdout as on stderr,
// and the name prints as it is otherwise.
TEST(EndToEnd, ControlCharactersOfNamesAreShownEscaped) {
    TempFolder folder;
    Library base = Range(1, 2, 0);
    Library pack = Range(5, 2, 1);
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("del\x7F.mtl", BuildLibrary(pack));
    folder.Write("esc\x1B[2J.mtl", BuildLibrary(pack));
    folder.Write("new\nline.mtl", LibraryBuilder().Header(0, 0, 58).Build());
    RunResult run = RunTool(folder.Path());
    if (ToolRunsUnderWine()) {
        // Wine lists such names, which no Windows file may have, but opens
        // none of them: each is named as not read, escaped all the same.
        const std::string notRead = "mtlmerge: esc\\x1B[2J.mtl was not read: ";
        std::string err = WithoutCarriageReturns(run.err);
        EXPECT_EQ(err.rfind(notRead, 0), 0u) << err;
        EXPECT_NE(err.find("\nmtlmerge: new\\x0Aline.mtl was not read: "), std::string::npos) << err;
        EXPECT_EQ(run.out, kBanner + LibraryLine("default.mtl", 2) + LibraryLine("del\\x7F.mtl", 2) + MergeLine(4));
    } else {
        EXPECT_EQ(run.out, kBanner + LibraryLine("default.mtl", 2) + LibraryLine("del\\x7F.mtl", 2) +
                               LibraryLine("esc\\x1B[2J.mtl", 2) + MergeLine(4));
        EXPECT_EQ(run.err, "mtlmerge: new\\x0Aline.mtl was left out: version 58, this tool reads 57\n");
    }
    EXPECT_EQ(run.exitStatus, 1);

    // Arguments too: a folder that cannot be entered, an unknown option.
    for (const std::string& argument : {std::string("gone\x1B[2J"), std::string("--bad\tword")}) {
        RunOptions options;
        options.arguments = {argument};
        std::string err = WithoutCarriageReturns(RunTool(folder.Path(), options).err);
        EXPECT_EQ(err.find_first_of("\x1B\t"), std::string::npos) << err;
        EXPECT_NE(err.find(argument[0] == '-' ? "--bad\\x09word" : "gone\\x1B[2J"), std::string::npos) << err;
    }
}

// Standard output that cannot be written (a full disk, a closed stream, a
// pipe whose reader is gone): the merge, the restore and the rebuild are
// done as ever, but the report did not reach its reader, which standard
// error says, and the run did not do all it should. A usage error writes
// nothing there and stays what it was.
TEST(EndToEnd, AReportThatCannotBeWrittenIsSaid) {
    Library base = Range(1, 4, 0);
    Library pack = Range(3, 3, 1);
    struct Case {
        ToolStreams streams;
        const char* words;  // the system's, on Linux
    };
    const Case cases[] = {{ToolStreams::OutputFull, "No space left on device"},
                          {ToolStreams::OutputClosed, "Bad file descriptor"},
                          {ToolStreams::OutputBroken, "Broken pipe"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        if (c.streams == ToolStreams::OutputClosed && ToolRunsUnderWine()) {
            continue;  // a Windows program given no output handle has nobody to tell
        }
        const std::string start = "mtlmerge: standard output could not be written: ";
        auto expectSaid = [&](const RunResult& run, const std::string& before) {
            std::string err = WithoutCarriageReturns(run.err);
            EXPECT_EQ(err.substr(0, before.size()), before);
            err.erase(0, before.size());
            if (ToolRunsUnderWine()) {
                EXPECT_EQ(err.rfind(start, 0), 0u) << err;
                EXPECT_GT(err.size(), start.size() + 1) << "no reason given: " << err;
                EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
            } else {
                EXPECT_EQ(err, start + c.words + "\n");
            }
            EXPECT_EQ(run.exitStatus, 1);
        };
        TempFolder folder;
        folder.Write("default.mtl", BuildLibrary(base));
        folder.Write("pack.mtl", BuildLibrary(pack));
        folder.Write("v58.mtl", LibraryBuilder().Header(0, 0, 58).Build());
        Folder expected = folder.Snapshot();
        RunOptions options;
        options.streams = c.streams;
        RunResult merge = RunTool(folder.Path(), options);
        expectSaid(merge, "mtlmerge: v58.mtl was left out: version 58, this tool reads 57\n");
        expected["default.mtl"] = Merged({base, pack});
        expected["default.mtl.bak"] = BuildLibrary(base);
        expected["default.mtl.orig"] = BuildLibrary(base);
        EXPECT_SAME_FILES(folder.Snapshot(), expected);

        options.arguments = {"--restore"};
        expectSaid(RunTool(folder.Path(), options), "");
        expected["default.mtl"] = BuildLibrary(base);
        expected["default.mtl.bak"] = Merged({base, pack});
        EXPECT_SAME_FILES(folder.Snapshot(), expected);
        options.arguments = {"--rebuild"};
        expectSaid(RunTool(folder.Path(), options), "mtlmerge: v58.mtl was left out: version 58, this tool reads 57\n");
        expected["default.mtl"] = Merged({base, pack});
        expected["default.mtl.bak"] = BuildLibrary(base);
        EXPECT_SAME_FILES(folder.Snapshot(), expected);

        options.arguments = {"--help"};
        expectSaid(RunTool(folder.Path(), options), "");
        options.arguments = {"--bogus"};
        RunResult misuse = RunTool(folder.Path(), options);
        EXPECT_EQ(WithoutCarriageReturns(misuse.err), "mtlmerge: unknown option --bogus (see mtlmerge --help)\n");
        EXPECT_EQ(misuse.exitStatus, 2);
        EXPECT_SAME_FILES(folder.Snapshot(), expected);
    }
}

// `mtlmerge FOLDER` (a folder dropped onto the program) merges that folder
// as a run started in it does, named from the root or from where the run
// starts, and leaves the folder it starts in alone.
TEST(EndToEnd, MergesTheFolderItIsGiven) {
    Library base = Range(1, 4, 0);
    Library pack = Range(3, 5, 1);
    auto make = [&](const TempFolder& folder) {
        folder.Write("default.mtl", BuildLibrary(base));
        folder.Write("pack.mtl", BuildLibrary(pack));
        folder.Write("notes.mtl", {'h', 'i'});
    };
    TempFolder inside;
    make(inside);
    RunResult reference = RunTool(inside.Path());
    ASSERT_EQ(reference.exitStatus, 0) << reference.err;
    ASSERT_EQ(inside.Read("default.mtl"), Merged({base, pack}));

    TempFolder here;
    here.Write("default.mtl", BuildLibrary(Range(50, 2, 0)));
    here.Write("here.mtl", BuildLibrary(Range(60, 2, 0)));
    const Folder hereBefore = here.Snapshot();
    for (bool fromTheRoot : {true, false})
        for (bool afterDashDash : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << (fromTheRoot ? "named from the root" : "named from where the run starts")
                         << (afterDashDash ? ", after --" : ""));
            TempFolder given;
            make(given);
            std::string name = AsToolNamesIt(given.Path());
            if (!fromTheRoot) {
                std::string leaf = given.Path().substr(given.Path().find_last_of('/') + 1);
                name = ToolRunsUnderWine() ? "..\\" + leaf : "../" + leaf;
            }
            {
                RunOptions options;
                options.arguments =
                    afterDashDash ? std::vector<std::string>{"--", name} : std::vector<std::string>{name};
                RunResult run = RunTool(here.Path(), options);
                EXPECT_EQ(run.out, reference.out);
                EXPECT_EQ(run.err, reference.err);
                EXPECT_EQ(run.exitStatus, 0);
                EXPECT_SAME_FILES(given.Snapshot(), inside.Snapshot());
                EXPECT_SAME_FILES(here.Snapshot(), hereBefore);
            }
        }
}

// A merge that changes default.mtl keeps the old one as default.mtl.bak;
// --restore puts it back and keeps the one it replaces, so that a second
// --restore returns to where the first began. Each prints one line.
TEST(EndToEnd, RestorePutsTheBackupBackAndASecondRestoreUndoesIt) {
    TempFolder folder;
    Library base = Range(1, 6, 0);
    Library pack = Range(4, 5, 1);
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("pack.mtl", BuildLibrary(pack));
    folder.SetMode("default.mtl", 0640);
    ASSERT_EQ(RunTool(folder.Path()).exitStatus, 0);
    const Bytes merged = Merged({base, pack});
    // The original, which no restore changes.
    const std::pair<const std::string, Bytes> original = {"default.mtl.orig", BuildLibrary(base)};
    Folder afterMerge = {
        {"default.mtl", merged}, {"default.mtl.bak", BuildLibrary(base)}, original, {"pack.mtl", BuildLibrary(pack)}};
    ASSERT_SAME_FILES(folder.Snapshot(), afterMerge);
    if (!ToolRunsUnderWine()) {
        EXPECT_EQ(IdentityOf(folder, "default.mtl.bak").mode, 0640u) << "the backup keeps the old file's mode";
    }

    RunOptions restore;
    restore.arguments = {"--restore"};
    RunResult first = RunTool(folder.Path(), restore);
    EXPECT_EQ(first.out,
              "default.mtl restored from default.mtl.bak (6 materials); the replaced file is now "
              "default.mtl.bak.\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.exitStatus, 0);
    EXPECT_SAME_FILES(folder.Snapshot(), (Folder{{"default.mtl", BuildLibrary(base)},
                                                 {"default.mtl.bak", merged},
                                                 original,
                                                 {"pack.mtl", BuildLibrary(pack)}}));

    RunResult second = RunTool(folder.Path(), restore);
    EXPECT_EQ(second.out,
              "default.mtl restored from default.mtl.bak (8 materials); the replaced file is now "
              "default.mtl.bak.\n");
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_SAME_FILES(folder.Snapshot(), afterMerge);
    if (!ToolRunsUnderWine()) {
        for (const char* name : {"default.mtl", "default.mtl.bak"}) {
            EXPECT_EQ(IdentityOf(folder, name).mode, 0640u) << name;
        }
    }

    // A backup that holds what default.mtl holds: nothing to do.
    folder.Write("default.mtl.bak", merged);
    const FileIdentity now = IdentityOf(folder, "default.mtl"), kept = IdentityOf(folder, "default.mtl.bak");
    RunResult same = RunTool(folder.Path(), restore);
    EXPECT_EQ(same.out, "default.mtl already holds what default.mtl.bak holds; nothing was changed.\n");
    EXPECT_EQ(same.exitStatus, 0);
    EXPECT_TRUE(IdentityOf(folder, "default.mtl") == now);
    EXPECT_TRUE(IdentityOf(folder, "default.mtl.bak") == kept);

    // No default.mtl: the backup comes back, and stays.
    std::filesystem::remove(folder.PathOf("default.mtl"));
    RunResult intoNothing = RunTool(folder.Path(), restore);
    EXPECT_EQ(intoNothing.out, "default.mtl restored from default.mtl.bak (8 materials).\n");
    EXPECT_EQ(intoNothing.exitStatus, 0);
    EXPECT_SAME_FILES(
        folder.Snapshot(),
        (Folder{{"default.mtl", merged}, {"default.mtl.bak", merged}, original, {"pack.mtl", BuildLibrary(pack)}}));

    // An empty default.mtl has nothing to keep: the backup comes back, and
    // stays as it was.
    folder.Write("default.mtl", {});
    RunResult intoEmpty = RunTool(folder.Path(), restore);
    EXPECT_EQ(intoEmpty.out, "default.mtl restored from default.mtl.bak (8 materials).\n");
    EXPECT_EQ(intoEmpty.err, "");
    EXPECT_EQ(intoEmpty.exitStatus, 0);
    EXPECT_SAME_FILES(
        folder.Snapshot(),
        (Folder{{"default.mtl", merged}, {"default.mtl.bak", merged}, original, {"pack.mtl", BuildLibrary(pack)}}));

    // A default.mtl that is the backup and three bytes more is no backup's
    // bytes, also where the backup fills the blocks it is compared in
    // exactly (64 KiB, a library and bytes after its last entry).
    Bytes block = merged;
    block.resize(size_t{1} << 16, 0x5A);
    Bytes longer = block;
    longer.insert(longer.end(), {'x', 'y', 'z'});
    folder.Write("default.mtl.bak", block);
    folder.Write("default.mtl", longer);
    RunResult notTheSame = RunTool(folder.Path(), restore);
    EXPECT_EQ(notTheSame.out,
              "default.mtl restored from default.mtl.bak (8 materials); the replaced file is now "
              "default.mtl.bak.\n");
    EXPECT_EQ(notTheSame.exitStatus, 0);
    EXPECT_SAME_FILES(
        folder.Snapshot(),
        (Folder{{"default.mtl", block}, {"default.mtl.bak", longer}, original, {"pack.mtl", BuildLibrary(pack)}}));
}

// A default.mtl that is a link to a library elsewhere (a game that keeps
// its library in one place, say): the merge, and the restore, write a
// default.mtl of the folder's own, and keep what was read as copies, the
// backup and the original, which are snapshots: writing the file the link
// led to afterwards changes neither, and --restore puts back what was read.
// The file elsewhere is never written.
TEST(EndToEnd, ALinkedDefaultLibraryIsKeptAsACopyOfWhatWasRead) {
    if (ToolRunsUnderWine()) {
        GTEST_SKIP() << "a Linux link is no link to the Windows build";
    }
    const Library base = Range(1, 6, 0), pack = Range(4, 5, 1), later = Range(30, 2, 2);
    const Bytes merged = Merged({base, pack});
    for (const char* option : {"", "--restore"}) {
        SCOPED_TRACE(*option != '\0' ? option : "a merge");
        TempFolder folder, elsewhere;
        elsewhere.Write("lib.mtl", BuildLibrary(base));
        folder.Write("pack.mtl", BuildLibrary(pack));
        const bool restore = *option != '\0';
        if (restore) {
            folder.Write("default.mtl.bak", merged);
        }
        std::filesystem::create_symlink(elsewhere.PathOf("lib.mtl"), folder.PathOf("default.mtl"));
        RunOptions options;
        if (restore) {
            options.arguments = {option};
        }
        RunResult run = RunTool(folder.Path(), options);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitStatus, 0);
        Folder expected = {
            {"default.mtl", merged}, {"default.mtl.bak", BuildLibrary(base)}, {"pack.mtl", BuildLibrary(pack)}};
        if (!restore) {
            expected["default.mtl.orig"] = BuildLibrary(base);
        }
        EXPECT_SAME_FILES(folder.Snapshot(), expected) << "the backup or the original is a link, not a file";
        EXPECT_SAME_FILES(elsewhere.Snapshot(), (Folder{{"lib.mtl", BuildLibrary(base)}}));

        elsewhere.Write("lib.mtl", BuildLibrary(later));
        EXPECT_SAME_FILES(folder.Snapshot(), expected) << "what was kept changes with the file elsewhere";
        RunOptions back;
        back.arguments = {"--restore"};
        RunResult restored = RunTool(folder.Path(), back);
        EXPECT_EQ(restored.exitStatus, 0) << restored.err;
        EXPECT_EQ(folder.Read("default.mtl"), BuildLibrary(base));
    }
}

// The line of a rebuild that dropped `materials` of the replaced default.mtl.
std::string DroppedLine(int materials) {
    return std::to_string(materials) +
           " materials of the replaced default.mtl are in no library here and were dropped; mtlmerge --restore puts "
           "them back.\n";
}

// A pack is taken out again: the first merge keeps the file it replaces as
// default.mtl.orig, which no later run changes; --rebuild merges it with the
// libraries there now, says what of the replaced file it dropped, and keeps
// that file as the backup, so that --restore undoes it.
TEST(EndToEnd, ARebuildTakesOutThePacksThatAreGone) {
    TempFolder folder;
    const Library base = Range(1, 6, 0);
    Library stone = Range(7, 4, 1);
    stone.push_back(MakeMaterial(2, 1));  // changes one of the game's own
    const Library wood = Range(11, 3, 2);
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("stone.mtl", BuildLibrary(stone));
    ASSERT_EQ(RunTool(folder.Path()).exitStatus, 0);
    ASSERT_EQ(folder.Read("default.mtl.orig"), BuildLibrary(base));
    FileIdentity original = IdentityOf(folder, "default.mtl.orig");
    auto expectOriginalUntouched = [&] {
        EXPECT_TRUE(IdentityOf(folder, "default.mtl.orig") == original) << "default.mtl.orig was written";
        EXPECT_EQ(folder.Read("default.mtl.orig"), BuildLibrary(base));
    };
    // The snapshot reads each file through its mode, which changes the
    // time its inode changed: taken after the check above.
    auto snapshot = [&] {
        Folder now = folder.Snapshot();
        original = IdentityOf(folder, "default.mtl.orig");
        return now;
    };

    folder.Write("wood.mtl", BuildLibrary(wood));
    ASSERT_EQ(RunTool(folder.Path()).exitStatus, 0);
    const Bytes withBoth = Merged({base, stone, wood});
    ASSERT_EQ(folder.Read("default.mtl"), withBoth);
    expectOriginalUntouched();

    std::filesystem::remove(folder.PathOf("stone.mtl"));
    // Merging again keeps stone's materials: a merge only adds.
    ASSERT_EQ(RunTool(folder.Path()).exitStatus, 0);
    ASSERT_EQ(folder.Read("default.mtl"), withBoth);

    RunOptions rebuild;
    rebuild.arguments = {"--rebuild"};
    RunResult rebuilt = RunTool(folder.Path(), rebuild);
    EXPECT_EQ(rebuilt.out,
              kBanner + "default.mtl.orig: 6 materials\nwood.mtl: 3 materials\n" + MergeLine(9) + DroppedLine(4));
    EXPECT_EQ(rebuilt.err, "");
    EXPECT_EQ(rebuilt.exitStatus, 0);
    const Folder afterRebuild = {{"default.mtl", Merged({base, wood})},
                                 {"default.mtl.bak", withBoth},
                                 {"default.mtl.orig", BuildLibrary(base)},
                                 {"wood.mtl", BuildLibrary(wood)}};
    expectOriginalUntouched();
    EXPECT_EQ(snapshot(), afterRebuild);

    RunOptions restore;
    restore.arguments = {"--restore"};
    RunResult restored = RunTool(folder.Path(), restore);
    EXPECT_EQ(restored.out,
              "default.mtl restored from default.mtl.bak (13 materials); the replaced file is now "
              "default.mtl.bak.\n");
    EXPECT_EQ(restored.exitStatus, 0);
    EXPECT_EQ(folder.Read("default.mtl"), withBoth);
    EXPECT_EQ(folder.Read("default.mtl.bak"), Merged({base, wood}));
    expectOriginalUntouched();

    // No pack left: the original comes back, and what the replaced file
    // held of stone and wood is dropped.
    std::filesystem::remove(folder.PathOf("wood.mtl"));
    RunResult alone = RunTool(folder.Path(), rebuild);
    EXPECT_EQ(alone.out, kBanner + "default.mtl.orig: 6 materials\n" + MergeLine(6) + DroppedLine(7));
    EXPECT_EQ(alone.err, "");
    EXPECT_EQ(alone.exitStatus, 0);
    expectOriginalUntouched();
    EXPECT_EQ(snapshot(), (Folder{{"default.mtl", BuildLibrary(base)},
                                  {"default.mtl.bak", withBoth},
                                  {"default.mtl.orig", BuildLibrary(base)}}));

    // Rebuilt again, the bytes are the same: nothing is written, nothing is
    // dropped.
    const FileIdentity now = IdentityOf(folder, "default.mtl"), kept = IdentityOf(folder, "default.mtl.bak");
    RunResult same = RunTool(folder.Path(), rebuild);
    EXPECT_EQ(same.out, kBanner + "default.mtl.orig: 6 materials\n" + MergeLine(6));
    EXPECT_EQ(same.err, "");
    EXPECT_EQ(same.exitStatus, 0);
    EXPECT_TRUE(IdentityOf(folder, "default.mtl") == now) << "default.mtl was written";
    EXPECT_TRUE(IdentityOf(folder, "default.mtl.bak") == kept) << "default.mtl.bak was written";
    expectOriginalUntouched();
}

// A folder that had no default.mtl, or an empty one, goes back to a library
// of no materials: that is what its first merge keeps as the original.
TEST(EndToEnd, AFolderThatStartedWithoutALibraryGoesBackToAnEmptyOne) {
    const Bytes none = BuildLibrary({});
    for (bool emptyFile : {false, true}) {
        SCOPED_TRACE(emptyFile ? "an empty default.mtl" : "no default.mtl");
        TempFolder folder;
        const Library pack = Range(3, 2, 1);
        if (emptyFile) {
            folder.Write("default.mtl", {});
        }
        folder.Write("pack.mtl", BuildLibrary(pack));
        ASSERT_EQ(RunTool(folder.Path()).exitStatus, 0);
        // An empty default.mtl has nothing to keep as the backup.
        ASSERT_SAME_FILES(folder.Snapshot(), (Folder{{"default.mtl", BuildLibrary(pack)},
                                                     {"default.mtl.orig", none},
                                                     {"pack.mtl", BuildLibrary(pack)}}));

        std::filesystem::remove(folder.PathOf("pack.mtl"));
        RunOptions rebuild;
        rebuild.arguments = {"--rebuild"};
        RunResult run = RunTool(folder.Path(), rebuild);
        EXPECT_EQ(run.out, kBanner + "default.mtl.orig: 0 materials\n" + MergeLine(0) + DroppedLine(2));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_SAME_FILES(
            folder.Snapshot(),
            (Folder{{"default.mtl", none}, {"default.mtl.bak", BuildLibrary(pack)}, {"default.mtl.orig", none}}));
    }
}

// Folders that carry the names of a killed run's temporary files are no
// files of that run: left alone, and never renamed to become the backup.
// Beside one named as the run's new file, the file the run kept still
// becomes the backup; one named as the kept file takes no backup's place.
// (Process 999999 runs nowhere: no Windows process id is odd.)
TEST(EndToEnd, FoldersNamedLikeStaleTemporariesAreLeftAlone) {
    const Bytes current = BuildLibrary(Range(1, 2, 0)), older = BuildLibrary(Range(1, 1, 0)),
                kept = BuildLibrary(Range(1, 3, 1));
    const std::string newFile = "default.mtl.999999-0.tmp", keptFile = "default.mtl.bak.999999-1.tmp",
                      original = "default.mtl.orig.999999-1.tmp";
    const Bytes folderTag = {'<', 'f', 'o', 'l', 'd', 'e', 'r', '>'};
    if (std::filesystem::exists("/proc/999999")) {
        GTEST_SKIP() << "process 999999 runs here";
    }
    {
        SCOPED_TRACE("the kept file beside folders");
        TempFolder folder;
        folder.Write("default.mtl", current);
        folder.Write("default.mtl.bak", older);
        folder.Write(keptFile, kept);
        folder.MakeFolder(newFile);
        folder.MakeFolder(original);
        RunResult run = RunTool(folder.Path());
        EXPECT_EQ(run.out, kBanner + LibraryLine("default.mtl", 2));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(
            folder.Snapshot(),
            (Folder{{"default.mtl", current}, {"default.mtl.bak", kept}, {newFile, folderTag}, {original, folderTag}}));
    }
    {
        SCOPED_TRACE("a folder named as the kept file");
        TempFolder folder;
        const Library pack = Range(5, 1, 2);
        folder.Write("default.mtl", current);
        folder.Write("pack.mtl", BuildLibrary(pack));
        folder.MakeFolder(keptFile);
        RunResult run = RunTool(folder.Path());
        EXPECT_EQ(run.out, kBanner + LibraryLine("default.mtl", 2) + LibraryLine("pack.mtl", 1) + MergeLine(3));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitStatus, 0);
        const Folder merged = {{"default.mtl", Merged({Range(1, 2, 0), pack})},
                               {"default.mtl.bak", current},
                               {"default.mtl.orig", current},
                               {"pack.mtl", BuildLibrary(pack)},
                               {keptFile, folderTag}};
        EXPECT_EQ(folder.Snapshot(), merged);
        // And the next merge is no refusal.
        folder.Write("pack.mtl", BuildLibrary(Range(6, 1, 2)));
        RunResult next = RunTool(folder.Path());
        EXPECT_EQ(next.err, "");
        EXPECT_EQ(next.exitStatus, 0);
    }
}

// Many consecutive ids, shuffled over default.mtl and a pack (a third of
// them in both, the pack's winning), are written in ascending order, at the
// sizes around which the merge starts to spread them over buckets to sort
// them, and where the last id falls at the edge of the last bucket.
TEST(EndToEnd, ManyIdsInAnyOrderAreWrittenInAscendingOrder) {
    for (uint64_t count : {4095u, 4096u, 4097u, 8193u}) {
        SCOPED_TRACE(::testing::Message() << count << " ids");
        // Across 2^22: the ids differ in their three lowest 11-bit digits.
        const uint64_t first = (uint64_t{1} << 22) - 2048;
        std::vector<uint64_t> ids(count);
        for (uint64_t k = 0; k < count; ++k) {
            ids[k] = first + k;
        }
        std::mt19937_64 random(count);
        std::shuffle(ids.begin(), ids.end(), random);
        Library base, pack;
        for (size_t k = 0; k < ids.size(); ++k) {
            if (k % 3 != 1) {
                base.push_back(MakeMaterial(ids[k], 0, 1, 0));
            }
            if (k % 3 != 0) {
                pack.push_back(MakeMaterial(ids[k], 1, 0, 1));
            }
        }
        TempFolder folder;
        folder.Write("default.mtl", BuildLibrary(base));
        folder.Write("pack.mtl", BuildLibrary(pack));
        RunResult run = RunTool(folder.Path());
        EXPECT_EQ(run.out, kBanner + LibraryLine("default.mtl", static_cast<long>(base.size())) +
                               LibraryLine("pack.mtl", static_cast<long>(pack.size())) +
                               MergeLine(static_cast<long>(count)));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_TRUE(folder.Read("default.mtl") == Merged({base, pack})) << "default.mtl is not the merge in id order";
        EXPECT_EQ(folder.Read("default.mtl.bak"), BuildLibrary(base));
    }
}

// A rebuild that leaves a library out still rebuilds from the rest, names it
// on stderr and ends with exit status 1, as a merge does: something asked of
// it was not done.
TEST(EndToEnd, ARebuildThatLeavesALibraryOutSaysSoAndFails) {
    TempFolder folder;
    const Library base = Range(1, 3, 0), wood = Range(7, 2, 2);
    const Bytes older = LibraryBuilder().Header(1, 0, 56).Material(MakeMaterial(20, 1)).Build();
    folder.Write("default.mtl", Merged({base, Range(9, 2, 1)}));
    folder.Write("default.mtl.orig", BuildLibrary(base));
    folder.Write("older.mtl", older);
    folder.Write("wood.mtl", BuildLibrary(wood));
    RunOptions rebuild;
    rebuild.arguments = {"--rebuild"};
    RunResult run = RunTool(folder.Path(), rebuild);
    EXPECT_EQ(run.out,
              kBanner + "default.mtl.orig: 3 materials\nwood.mtl: 2 materials\n" + MergeLine(5) + DroppedLine(2));
    EXPECT_EQ(WithoutCarriageReturns(run.err), "mtlmerge: older.mtl was left out: version 56, this tool reads 57\n");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(folder.Snapshot(), (Folder{{"default.mtl", Merged({base, wood})},
                                         {"default.mtl.bak", Merged({base, Range(9, 2, 1)})},
                                         {"default.mtl.orig", BuildLibrary(base)},
                                         {"older.mtl", older},
                                         {"wood.mtl", BuildLibrary(wood)}}));
}

// --restore refuses, with one line on stderr and exit status 1, when there
// is nothing valid to put back or default.mtl may not be replaced; nothing
// changes. A merge that is refused makes no backup either, and one whose
// backup could not take the old file is refused before anything is written.
TEST(EndToEnd, RefusalsComeBeforeAnyBackupAndChangeNothing) {
    const Bytes older = BuildLibrary(Range(50, 2, 3));
    const std::string left = "mtlmerge: default.mtl left unchanged: ";
    struct Case {
        const char* what;
        std::function<void(const TempFolder&)> make;
        const char* option;  // --restore, --rebuild, or a merge
        std::string err;
    };
    const char* const kRestore = "--restore";
    const char* const kRebuild = "--rebuild";
    const char* const kMerge = nullptr;
    auto readOnly = [](const TempFolder& f) { f.SetMode("default.mtl", 0444); };
    // The original of a first merge, for the refusals of a rebuild that
    // concern default.mtl.
    auto withOriginal = [](std::function<void(const TempFolder&)> then) {
        return [then](const TempFolder& f) {
            f.Write("default.mtl.orig", BuildLibrary(Range(1, 2, 0)));
            then(f);
        };
    };
    const Case cases[] = {
        {"no backup", [](const TempFolder& f) { std::filesystem::remove(f.PathOf("default.mtl.bak")); }, kRestore,
         left + "there is no default.mtl.bak to put back"},
        {"a backup that is a text file",
         [](const TempFolder& f) {
             f.Write("default.mtl.bak", {'h', 'i', '\n'});
         },
         kRestore,
         left + "default.mtl.bak is not a valid material library (magic \"hi\\x0A\" (the file ends after 3 bytes), a "
                "material library starts with \"MTLB\")"},
        {"an empty backup", [](const TempFolder& f) { f.Write("default.mtl.bak", {}); }, kRestore,
         left + "default.mtl.bak is not a valid material library (an empty file, not a material library)"},
        {"a folder named like the backup",
         [](const TempFolder& f) {
             std::filesystem::remove(f.PathOf("default.mtl.bak"));
             f.MakeFolder("default.mtl.bak");
         },
         kRestore, left + "default.mtl.bak cannot be read: not a regular file but a folder"},
        // Wine shows a file without write bits as read-only; root is held
        // to the mode all the same.
        {"a read-only default.mtl, restored", readOnly, kRestore, left + "it is read-only"},
        {"a read-only default.mtl, merged", readOnly, kMerge, left + "it is read-only"},
        {"a default.mtl that is no library, merged", [](const TempFolder& f) { f.Write("default.mtl", {'x'}); }, kMerge,
         left + "it is not a valid material library, and the merge would destroy it"},
        {"a folder named like the backup, merged",
         [](const TempFolder& f) {
             std::filesystem::remove(f.PathOf("default.mtl.bak"));
             f.MakeFolder("default.mtl.bak");
         },
         kMerge, left + "its backup default.mtl.bak is not a regular file"},
        {"a read-only backup, merged", [](const TempFolder& f) { f.SetMode("default.mtl.bak", 0444); }, kMerge,
         left + "its backup default.mtl.bak is read-only"},
        // The original is never made over what has its name.
        {"a folder named like the original, merged", [](const TempFolder& f) { f.MakeFolder("default.mtl.orig"); },
         kMerge, left + "its original default.mtl.orig is not a regular file"},
        // Nothing to rebuild from, or a default.mtl that may not be replaced.
        {"no original, rebuilt", [](const TempFolder&) {}, kRebuild,
         left + "there is no default.mtl.orig to rebuild from"},
        {"an original that is a text file, rebuilt",
         [](const TempFolder& f) {
             f.Write("default.mtl.orig", {'h', 'i', '\n'});
         },
         kRebuild,
         left + "default.mtl.orig is not a valid material library (magic \"hi\\x0A\" (the file ends after 3 bytes), a "
                "material library starts with \"MTLB\")"},
        {"a folder named like the original, rebuilt", [](const TempFolder& f) { f.MakeFolder("default.mtl.orig"); },
         kRebuild, left + "default.mtl.orig cannot be read: not a regular file but a folder"},
        {"a read-only default.mtl, rebuilt", withOriginal(readOnly), kRebuild, left + "it is read-only"},
        {"a default.mtl that is no library, rebuilt",
         withOriginal([](const TempFolder& f) { f.Write("default.mtl", {'x'}); }), kRebuild,
         left + "it is not a valid material library, and the merge would destroy it"},
        {"a read-only backup, rebuilt", withOriginal([](const TempFolder& f) { f.SetMode("default.mtl.bak", 0444); }),
         kRebuild, left + "its backup default.mtl.bak is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        Library base = Range(1, 3, 0);
        folder.Write("default.mtl", BuildLibrary(base));
        folder.Write("default.mtl.bak", older);
        folder.Write("pack.mtl", BuildLibrary(Range(2, 3, 1)));
        c.make(folder);
        Folder before = folder.Snapshot();
        RunOptions options;
        if (c.option != nullptr) {
            options.arguments = {c.option};
        }
        RunResult run = RunTool(folder.Path(), options);
        if (c.option == kRestore) {
            EXPECT_EQ(run.out, "");
        }
        // Nothing is read without an original to rebuild from.
        if (c.option == kRebuild && !folder.Exists("default.mtl.orig")) {
            EXPECT_EQ(run.out, kBanner);
        }
        EXPECT_EQ(WithoutCarriageReturns(run.err), c.err + "\n");
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_SAME_FILES(folder.Snapshot(), before);
    }
}

}  // namespace
