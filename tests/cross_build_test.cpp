// Runs this build's binary and another build of the tool (the Windows build
// under Wine, say) on identical folders and requires the same console lines,
// the same exit status and the same files afterwards, run after run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "tests/support/folder_comparison.h"
#include "tests/support/console_text.h"
#include "tests/support/merge_expectations.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace {

// Fills two folders from the same table row, runs one binary in each and compares what they print,
// return and leave behind. A row in kCases pairs a label with a function that fills an empty
// folder; it is called once per copy, so it must write the same bytes each time. RunWith names the
// binary in an environment variable that the next RunWith overwrites, so runs must follow one
// another and not overlap. LargeLibrary supplies libraries with tens of thousands of materials
// that differ only in their id.
Bytes LargeLibrary(uint64_t first, int32_t count) {
    LibraryBuilder builder;
    // The count goes into the header before the materials, so the loop below must add just as
    // many.
    builder.Header(count);
    MaterialSpec bare;
    for (int32_t k = 0; k < count; ++k) {
        // LargeLibrary(40000, 30000) gives ids 40000 to 69999; the other fields keep their
        // defaults.
        bare.id = first + static_cast<uint64_t>(k);
        builder.Material(bare);
    }
    return builder.Build();
}

struct FolderCase {
    const char* what;
    std::function<void(const TempFolder&)> make;
};

const FolderCase kCases[] = {
    {"bundled samples",
     [](const TempFolder& folder) {
         // Both calls throw on failure, so a sample that cannot be listed or copied fails the test
         // instead of shortening the case.
         for (const auto& entry : std::filesystem::directory_iterator(MTLMERGE_SAMPLES)) {
             std::filesystem::copy_file(entry.path(), folder.PathOf(entry.path().filename().string()));
         }
     }},
    {"nothing to merge", [](const TempFolder& folder) { folder.Write("notes.txt", {'x'}); }},
    {"only default.mtl", [](const TempFolder& folder) { folder.Write("default.mtl", BuildLibrary(Range(9, 3, 0))); }},
    {"listing order decides the winner",
     [](const TempFolder& folder) {
         // Every name gets its own copy of id 1, so the merged file shows which one won. Sorted as
         // text, 10.mtl comes before 9.mtl; sorted by number, after it.
         const char* names[] = {"_x.mtl", "b.mtl", "Zeta.mtl", "10.mtl", "A.MTL", "9.mtl", ".mtl", "c.Mtl", "~t.mtl"};
         uint32_t variant = 0;
         for (const char* name : names) {
             // Counted up before use: _x.mtl gets variant 1 and id 101, c.Mtl variant 8 and id
             // 108, while default.mtl is built with 0.
             ++variant;
             folder.Write(name, BuildLibrary({MakeMaterial(1, variant), MakeMaterial(100 + variant, variant)}));
         }
         folder.Write("default.mtl", BuildLibrary(Range(1, 4, 0)));
     }},
    {"names beyond ASCII, each defining id 1",
     [](const TempFolder& folder) {
         // Code page 1252 has some of these letters, such as é, Ü and ž, but not others, such as 日
         // and Ω, so both kinds reach the console comparison. The spellings of ab.mtl are separate
         // files only where the file system tells case apart.
         const char* names[] = {"日本.mtl", "テクスチャ.mtl", "🎨paint.mtl", "Ωmega.mtl", "ωmega.mtl",
                                "café.mtl", "élan.mtl",       "Über.mtl",   "a.mtl",     "ā.mtl",
                                "b.mtl",    "ｄefault.mtl",   "a.mtl.mtl",  "AB.mtl",    "Ab.mtl",
                                "aB.mtl",   "ab.mtl",         "ÿ.mtl",      "ž.mtl",     "Ž.mtl"};
         uint32_t variant = 0;
         for (const char* name : names) {
             ++variant;
             folder.Write(name, BuildLibrary({MakeMaterial(1, variant), MakeMaterial(100 + variant, variant)}));
         }
         folder.Write("default.mtl", BuildLibrary(Range(1, 4, 0)));
     }},
    {"names Windows keeps for its devices",
     [](const TempFolder& folder) {
         // Windows can take such a name for the device even with an extension, so opening nul.mtl
         // may not reach the file of that name.
         const char* names[] = {"nul.mtl", "con.mtl", "aux.mtl", "com1.mtl", "prn.mtl", "lpt1.mtl", "Nul.Mtl.mtl"};
         uint32_t variant = 0;
         for (const char* name : names) {
             ++variant;
             folder.Write(name, BuildLibrary({MakeMaterial(1, variant), MakeMaterial(100 + variant, variant)}));
         }
         folder.Write("default.mtl", BuildLibrary(Range(1, 4, 0)));
     }},
    {"full-width ｄefault.mtl is a library like any other",
     [](const TempFolder& folder) {
         folder.Write("ｄefault.mtl", BuildLibrary(Range(1, 3, 1)));
         folder.Write("DEFAULT.MTL", BuildLibrary(Range(2, 3, 0)));
     }},
    {"entries that are no libraries",
     [](const TempFolder& folder) {
         folder.Write("default.mtl", BuildLibrary(Range(1, 3, 0)));
         folder.Write("Default.MTL", BuildLibrary(Range(50, 2, 1)));
         folder.Write("pack.mtl", BuildLibrary(Range(2, 3, 5)));
         folder.MakeFolder("folder.mtl");
         folder.MakeFifo("pipe.mtl");
         // Ids from 60, 70 and 80 occur nowhere else in this folder, so merging one of these by
         // mistake would show in the files. Windows may also match *.mtl against 8.3 short names,
         // where .mtlx is cut to .mtl.
         folder.Write("pack.mtl.txt", BuildLibrary(Range(60, 2, 1)));
         folder.Write("pack.mtlx", BuildLibrary(Range(70, 2, 1)));
         folder.Write("longername.mtlx", BuildLibrary(Range(80, 2, 1)));
     }},
    {"rejected libraries",
     [](const TempFolder& folder) {
         Bytes truncated = BuildLibrary({MakeMaterial(1, 9), MakeMaterial(2, 9, 2, 2)});
         // The header still announces two materials, but the last one now ends three bytes early.
         truncated.resize(truncated.size() - 3);
         folder.Write("default.mtl", BuildLibrary(Range(1, 3, 0)));
         folder.Write("bad_magic.mtl", LibraryBuilder().Header(0, 0, 57, "MTLX").Build());
         folder.Write("newer.mtl", LibraryBuilder().Header(0, 0, 58).Build());
         folder.Write("reserved.mtl", LibraryBuilder().Header(0, 1).Build());
         folder.Write("too_many.mtl", LibraryBuilder().Header(65537).Build());
         folder.Write("magic_only.mtl", {'M', 'T', 'L', 'B'});
         folder.Write("empty.mtl", {});
         folder.Write("truncated.mtl", truncated);
         // Sorts behind the rejected names, so the result shows whether a run carries on after
         // them.
         folder.Write("z_good.mtl", BuildLibrary(Range(3, 2, 1)));
     }},
    {"counts as stored, unsigned order",
     [](const TempFolder& folder) {
         // 2^64-1 and 2^63 would be negative as signed numbers and sort before 5; unsigned, they
         // come after it.
         folder.Write("high.mtl",
                      BuildLibrary({MakeMaterial(~uint64_t{0}), MakeMaterial(uint64_t{1} << 63), MakeMaterial(5)}));
         folder.Write("negative.mtl", LibraryBuilder().Header(-3).Build());
         // One library holds id 6 twice with different contents, so the result shows which copy
         // counts.
         folder.Write("twice.mtl", BuildLibrary({MakeMaterial(6, 1), MakeMaterial(6, 2)}));
         Bytes magicAndVersion = LibraryBuilder().Header(0).Build();
         magicAndVersion.resize(8);
         folder.Write("short.mtl", magicAndVersion);
     }},
    {"empty pack, no default.mtl", [](const TempFolder& folder) { folder.Write("a.mtl", BuildLibrary({})); }},
    {"empty default.mtl",
     [](const TempFolder& folder) {
         folder.Write("default.mtl", {});
         folder.Write("pack.mtl", BuildLibrary(Range(1, 2, 1)));
     }},
    {"default.mtl in capitals",
     [](const TempFolder& folder) {
         folder.Write("DEFAULT.MTL", BuildLibrary(Range(1, 2, 0)));
         folder.Write("pack.mtl", BuildLibrary(Range(5, 1, 0)));
     }},
    {"default.mtl that is a text file",
     [](const TempFolder& folder) {
         folder.Write("default.mtl", {'h', 'e', 'l', 'l', 'o', '\n'});
         folder.Write("pack.mtl", BuildLibrary(Range(1, 2, 1)));
     }},
    {"DEFAULT.MTL that is a text file",
     [](const TempFolder& folder) {
         folder.Write("DEFAULT.MTL", {'h', 'i', '\n'});
         folder.Write("pack.mtl", BuildLibrary(Range(1, 2, 1)));
     }},
    {"default.mtl that is a folder",
     [](const TempFolder& folder) {
         folder.MakeFolder("default.mtl");
         folder.Write("pack.mtl", BuildLibrary(Range(1, 2, 1)));
     }},
    {"more materials than a library holds",
     [](const TempFolder& folder) {
         folder.Write("default.mtl", BuildLibrary(Range(1, 2, 0)));
         // Ids 0 to 39999 here and 40000 to 69999 in b.mtl take in default.mtl's 1 and 2, so the
         // union is 70000 materials, which neither pack reaches alone.
         folder.Write("a.mtl", LargeLibrary(0, 40000));
         folder.Write("b.mtl", LargeLibrary(40000, 30000));
     }},
    {"many packs overriding each other",
     [](const TempFolder& folder) {
         folder.Write("default.mtl", BuildLibrary(Range(1, 3000, 0)));
         for (int k = 0; k < 24; ++k) {
             // Steps of 500 with 700 ids each make neighbours share 200: pack9 holds 4500 to 5199
             // and pack10 5000 to 5699. As text, pack10 sorts before pack2, so the winner depends
             // on the listing order and not on the number.
             uint64_t first = 500 * static_cast<uint64_t>(k);
             folder.Write("pack" + std::to_string(k) + ".mtl",
                          BuildLibrary(Range(first, 700, static_cast<uint32_t>(k))));
         }
         Bytes broken = BuildLibrary(Range(7, 50, 99));
         broken.resize(broken.size() - 1);
         folder.Write("pack12b.mtl", broken);
     }},
    {"a large merge",
     [](const TempFolder& folder) {
         folder.Write("default.mtl", BuildLibrary(Range(1, 500, 0)));
         folder.Write("pack.mtl", BuildLibrary(Range(400, 2000, 1)));
         folder.Write("bulk.mtl", LargeLibrary(100000, 20000));
     }},
};

RunResult RunWith(const std::string& command, const TempFolder& folder) {
    // The last argument, 1, overwrites the earlier value; with 0 the first binary would stay set
    // for both folders.
    setenv("MTLMERGE_TOOL", command.c_str(), 1);
    return RunTool(folder.Path());
}

TEST(CrossBuild, SameLinesExitStatusAndFiles) {
    for (const FolderCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempFolder here, there;
        c.make(here);
        c.make(there);
        // Checked before either binary runs, since folders that differ at the start would make the
        // later comparisons meaningless.
        ASSERT_SAME_FILES(here.Snapshot(), there.Snapshot());
        // The second run reads what the first one wrote.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(::testing::Message() << "run " << run);
            RunResult expected = RunWith(MTLMERGE_BINARY, here);
            RunResult actual = RunWith(MTLMERGE_COMPARE_TOOL, there);
            // Redirected, the Windows build prints the ANSI code page.
            EXPECT_EQ(actual.out, InCodePage1252(expected.out));
            EXPECT_EQ(actual.exitStatus, expected.exitStatus);
            // Only the error text has its carriage returns removed; standard output is compared
            // with whatever line ends it has.
            EXPECT_EQ(WithoutCarriageReturns(actual.err), InCodePage1252(expected.err));
            EXPECT_SAME_FILES(there.Snapshot(), here.Snapshot());
        }
    }
}

}  // namespace
