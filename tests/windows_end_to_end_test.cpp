// What only the Windows build does, run against it under Wine with the
// Windows test programs (tests/windows_programs/) in the same Wine prefix:
// a library that another program holds open without sharing, programs
// started without a console window, and mtlinfo expanding the wildcards of
// its file arguments, as cmd leaves them to the program. Each test checks
// the output, the exit status and every file of the folder afterwards. On
// other builds these tests are skipped.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/folder_comparison.h"
#include "tests/support/console_text.h"
#include "tests/support/merge_expectations.h"
#include "tests/support/mtlinfo_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"
#include "tests/support/under_wine.h"
#include "tests/support/windows_programs.h"

namespace {

using Folder = std::map<std::string, Bytes>;

#define SKIP_UNLESS_WINDOWS_BUILD()                                                     \
    if (!WindowsTestProgramsAvailable()) {                                              \
        GTEST_SKIP() << "Windows behaviour: runs against the Windows build under Wine"; \
    }

// What mtlmerge says of a library that exists but cannot be opened, and its
// exit status then: the library is named with the system's reason, and the
// run did not do all it should.
std::string MergeSaysOfALibraryNotRead(const std::string& name, const std::string& reason) {
    return "mtlmerge: " + name + " was not read: " + reason + "\n";
}
constexpr int kMergeStatusWithALibraryNotRead = 1;

TEST(WindowsEndToEnd, LibraryHeldWithoutSharingIsLeftOut) {
    SKIP_UNLESS_WINDOWS_BUILD();
    Library base = Range(1, 6, 0);
    Library stone = Range(5, 4, 1);
    Library wood = Range(20, 3, 2);
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("stone.mtl", BuildLibrary(stone));
    folder.Write("wood.mtl", BuildLibrary(wood));
    Folder expected = folder.Snapshot();
    {
        FileHeldWithoutSharing held(folder.Path(), "stone.mtl");
        const std::string why = "another program has it open: " + held.Refusal();
        const std::string notOpened = "mtlinfo: stone.mtl was not read: " + why + "\n";

        RunResult info = RunMtlinfo(folder.Path());
        EXPECT_EQ(info.out, LibraryLine("default.mtl", 6) + LibraryLine("wood.mtl", 3) + MergeLine(9));
        EXPECT_EQ(WithoutCarriageReturns(info.err), notOpened);
        EXPECT_EQ(info.exitStatus, 1);
        RunResult named = RunMtlinfo(folder.Path(), {"wood.mtl", "stone.mtl"});
        EXPECT_EQ(named.out, LibraryLine("wood.mtl", 3));
        EXPECT_EQ(WithoutCarriageReturns(named.err), notOpened);
        EXPECT_EQ(named.exitStatus, 1);
        EXPECT_SAME_FILES(folder.Snapshot(), expected);

        RunResult merge = RunTool(folder.Path());
        EXPECT_EQ(merge.out, kBanner + LibraryLine("default.mtl", 6) + LibraryLine("wood.mtl", 3) + MergeLine(9));
        EXPECT_EQ(WithoutCarriageReturns(merge.err), MergeSaysOfALibraryNotRead("stone.mtl", why));
        EXPECT_EQ(merge.exitStatus, kMergeStatusWithALibraryNotRead);
        expected["default.mtl"] = Merged({base, wood});
        expected["default.mtl.bak"] = BuildLibrary(base);
        expected["default.mtl.orig"] = BuildLibrary(base);
        EXPECT_SAME_FILES(folder.Snapshot(), expected);
        EXPECT_TRUE(held.Release());
    }
    // Free again, it is merged as a run on the untouched folder merges it.
    RunResult again = RunTool(folder.Path());
    EXPECT_EQ(again.out, kBanner + LibraryLine("default.mtl", 9) + LibraryLine("stone.mtl", 4) +
                             LibraryLine("wood.mtl", 3) + MergeLine(11));
    EXPECT_EQ(again.exitStatus, 0);
    expected["default.mtl"] = Merged({base, stone, wood});
    expected["default.mtl.bak"] = Merged({base, wood});
    EXPECT_SAME_FILES(folder.Snapshot(), expected);
}

// default.mtl held open without sharing cannot be read, so it is kept, for
// the reason it would be kept if it could be read: another program has it
// open. mtlinfo foretells mtlmerge's refusal in its words.
TEST(WindowsEndToEnd, DefaultLibraryHeldWithoutSharingIsKept) {
    SKIP_UNLESS_WINDOWS_BUILD();
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(Range(1, 6, 0)));
    folder.Write("stone.mtl", BuildLibrary(Range(5, 4, 1)));
    Folder before = folder.Snapshot();
    FileHeldWithoutSharing held(folder.Path(), "default.mtl");
    const std::string why = "another program has it open: " + held.Refusal() + "\n";
    RunResult merge = RunTool(folder.Path());
    EXPECT_EQ(merge.out, kBanner + LibraryLine("stone.mtl", 4) + MergeLine(4));
    EXPECT_EQ(WithoutCarriageReturns(merge.err), "mtlmerge: default.mtl left unchanged: " + why);
    EXPECT_EQ(merge.exitStatus, 1);
    RunResult info = RunMtlinfo(folder.Path());
    EXPECT_EQ(info.out, LibraryLine("stone.mtl", 4) + MergeLine(4) + "default.mtl would be left unchanged: " + why);
    EXPECT_EQ(WithoutCarriageReturns(info.err), "mtlinfo: default.mtl was not read: " + why);
    EXPECT_EQ(info.exitStatus, 1);
    EXPECT_TRUE(held.Release());
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

// A program that has default.mtl open, whatever it lets others do with it
// (read it; read and write it; even delete it), keeps it from being
// replaced: Windows renames over no file that is open. A merge waits a
// while, then refuses in one sentence with the system's words, and no
// second name of the old file is left behind meanwhile; mtlinfo foretells
// the same refusal, and so does --restore.
TEST(WindowsEndToEnd, DefaultLibraryInUseIsSaidToBeOpenInAnotherProgram) {
    SKIP_UNLESS_WINDOWS_BUILD();
    using Sharing = FileHeldWithoutSharing::Sharing;
    for (Sharing sharing : {Sharing::Read, Sharing::ReadAndWrite, Sharing::All}) {
        SCOPED_TRACE(sharing == Sharing::Read           ? "sharing reads"
                     : sharing == Sharing::ReadAndWrite ? "and writes"
                                                        : "and deletes");
        TempFolder folder;
        folder.Write("default.mtl", BuildLibrary(Range(1, 6, 0)));
        folder.Write("default.mtl.bak", BuildLibrary(Range(1, 2, 0)));
        folder.Write("stone.mtl", BuildLibrary(Range(5, 4, 1)));
        Folder before = folder.Snapshot();
        FileHeldWithoutSharing held(folder.Path(), "default.mtl", sharing);
        const std::string reason = "another program has it open: " + held.Refusal() + "\n";
        RunResult merge = RunTool(folder.Path());
        EXPECT_EQ(merge.out, kBanner + LibraryLine("default.mtl", 6) + LibraryLine("stone.mtl", 4) + MergeLine(8));
        EXPECT_EQ(WithoutCarriageReturns(merge.err), "mtlmerge: default.mtl left unchanged: " + reason);
        EXPECT_EQ(merge.exitStatus, 1);
        // While it is still held: nothing left behind.
        EXPECT_SAME_FILES(folder.Snapshot(), before);

        RunResult info = RunMtlinfo(folder.Path());
        EXPECT_EQ(info.out, LibraryLine("default.mtl", 6) +
                                "default.mtl.bak: a backup of 2 materials, not merged; mtlmerge --restore would leave "
                                "default.mtl unchanged: " +
                                reason + LibraryLine("stone.mtl", 4) + MergeLine(8) +
                                "default.mtl would be left unchanged: " + reason);
        EXPECT_EQ(info.exitStatus, 1);
        RunOptions restore;
        restore.arguments = {"--restore"};
        RunResult restored = RunTool(folder.Path(), restore);
        EXPECT_EQ(WithoutCarriageReturns(restored.err), "mtlmerge: default.mtl left unchanged: " + reason);
        EXPECT_EQ(restored.exitStatus, 1);
        EXPECT_SAME_FILES(folder.Snapshot(), before);
        EXPECT_TRUE(held.Release());
    }
}

// A program that holds default.mtl for a moment (a virus scanner, a second
// look of the game) is waited out by --restore as by a merge: the backup
// goes back once the file is let go, well within the time it waits.
TEST(WindowsEndToEnd, RestoreWaitsForAProgramThatHoldsDefaultLibraryForAMoment) {
    SKIP_UNLESS_WINDOWS_BUILD();
    const Bytes current = BuildLibrary(Range(1, 6, 0)), backup = BuildLibrary(Range(1, 2, 0));
    TempFolder folder;
    folder.Write("default.mtl", current);
    folder.Write("default.mtl.bak", backup);
    auto held =
        std::make_unique<FileHeldWithoutSharing>(folder.Path(), "default.mtl", FileHeldWithoutSharing::Sharing::Read);
    RunOptions restore;
    restore.arguments = {"--restore"};
    RunningTool tool = StartTool(folder.Path(), restore);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(held->Release());
    RunResult restored = FinishTool(tool);
    EXPECT_EQ(restored.out,
              "default.mtl restored from default.mtl.bak (2 materials); the replaced file is now default.mtl.bak.\n");
    EXPECT_EQ(restored.err, "");
    EXPECT_EQ(restored.exitStatus, 0);
    EXPECT_EQ(folder.Snapshot(), (Folder{{"default.mtl", backup}, {"default.mtl.bak", current}}));
}

// Ctrl+C while the merge waits to rename its new file over a default.mtl
// that another program took hold of while it was written: the run ends as
// any interrupted one, saying so, with every file as it was.
TEST(WindowsEndToEnd, AnInterruptWhileWaitingForAHeldDefaultLibraryIsSaid) {
    SKIP_UNLESS_WINDOWS_BUILD();
    // A few MiB to write: long enough to be caught at it.
    Library base;
    for (uint64_t id = 1; id <= 64; ++id) {
        MaterialSpec material = MakeMaterial(id, 0, 1, 0);
        material.params[0].values.assign(64 * 1024, static_cast<unsigned char>(id));
        base.push_back(material);
    }
    const Library pack = Range(100, 4, 1);
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("default.mtl.bak", BuildLibrary(Range(1, 2, 0)));
    folder.Write("default.mtl.orig", BuildLibrary(base));
    folder.Write("pack.mtl", BuildLibrary(pack));
    const Folder before = folder.Snapshot();
    const uintmax_t mergedSize = Merged({base, pack}).size();
    // The new file, by its size: 0 when there is none.
    auto newFileSize = [&folder] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path(), error)) {
            const std::string name = entry.path().filename().string();
            std::error_code sizeError;
            if (name.rfind("default.mtl.", 0) == 0 && name.size() > 6 &&
                name.compare(name.size() - 6, 6, "-0.tmp") == 0) {
                const uintmax_t size = std::filesystem::file_size(entry.path(), sizeError);
                return sizeError ? uintmax_t{1} : size + 1;
            }
        }
        return uintmax_t{0};
    };
    auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    RunningTool tool = StartTool(folder.Path());
    ASSERT_TRUE(waitFor([&] { return newFileSize() != 0; })) << "no new file was written";
    kill(tool.pid, SIGSTOP);
    {
        FileHeldWithoutSharing held(folder.Path(), "default.mtl", FileHeldWithoutSharing::Sharing::Read);
        kill(tool.pid, SIGCONT);
        // Written whole, it goes to the renames, which find default.mtl held
        // and wait.
        EXPECT_TRUE(waitFor([&] { return newFileSize() == mergedSize + 1; })) << "the new file was never whole";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(tool.pid, SIGINT);
        RunResult run = FinishTool(tool);
        EXPECT_EQ(run.out, kBanner + LibraryLine("default.mtl", 64) + LibraryLine("pack.mtl", 4) + MergeLine(68));
        EXPECT_EQ(WithoutCarriageReturns(run.err), "mtlmerge: default.mtl left unchanged: interrupted\n");
        EXPECT_EQ(run.exitStatus, static_cast<int>(0xC000013Au & 0xFF));
        EXPECT_EQ(folder.Snapshot(), before);
        EXPECT_TRUE(held.Release());
    }
}

// A virus scanner looks at the new file as soon as the run has closed it,
// sharing only reads, and holds it beyond the run's wait: the run says that
// its temporary file is held (not default.mtl, which nobody holds), leaves
// default.mtl as it was, and names the temporary file where it stays.
TEST(WindowsEndToEnd, ATemporaryFileAScannerHoldsIsNamed) {
    SKIP_UNLESS_WINDOWS_BUILD();
    // A first merge of a large default.mtl: copying it as the original gives
    // the scanner a moment between the close and the rename.
    Library base;
    for (uint64_t id = 1; id <= 48; ++id) {
        MaterialSpec material = MakeMaterial(id, 0, 1, 1);
        material.params[0].values.assign(size_t{256} << 10, static_cast<unsigned char>(id));
        base.push_back(material);
    }
    const Library pack = Range(100, 3, 1);
    bool held = false;
    for (int attempt = 0; attempt < 5 && !held; ++attempt) {
        TempFolder folder;
        folder.Write("default.mtl", BuildLibrary(base));
        folder.Write("pack.mtl", BuildLibrary(pack));
        const Folder before = folder.Snapshot();
        FileHeldWithoutSharing scanner(folder.Path(), "default.mtl.*-0.tmp", FileHeldWithoutSharing::Sharing::Read,
                                       true);
        RunningTool tool = StartTool(folder.Path());
        const bool scanned = scanner.Held();
        RunResult run = FinishTool(tool);
        if (!scanned || run.exitStatus == 0) {
            continue;  // too late: the run had renamed it
        }
        held = true;
        Folder after = folder.Snapshot();
        std::string temporary;
        for (const auto& [name, bytes] : after) {
            if (before.count(name) == 0) {
                temporary = name;
            }
        }
        EXPECT_EQ(run.out, kBanner + LibraryLine("default.mtl", 48) + LibraryLine("pack.mtl", 3) + MergeLine(51));
        EXPECT_EQ(WithoutCarriageReturns(run.err),
                  "mtlmerge: default.mtl left unchanged: another program has its temporary file " + temporary +
                      " open: " + scanner.Refusal() + "\n" + "mtlmerge: the temporary file " + temporary +
                      " could not be removed: another program has it open: " + scanner.Refusal() + "\n");
        EXPECT_EQ(run.exitStatus, 1);
        Folder expected = before;
        expected[temporary] = Merged({base, pack});
        EXPECT_SAME_FILES(after, expected);
        EXPECT_TRUE(scanner.Release());
    }
    EXPECT_TRUE(held) << "the scanner never held the new file before it was renamed";
}

// A folder in quotes that ends in a backslash, as completion types it in
// cmd ("C:\My Packs\"), is that folder: the C run-time hands the program a
// quote for the backslash, which no Windows path can hold.
TEST(WindowsEndToEnd, QuotedFolderEndingInABackslashIsThatFolder) {
    SKIP_UNLESS_WINDOWS_BUILD();
    const Bytes base = BuildLibrary(Range(1, 4, 0)), pack = BuildLibrary(Range(3, 5, 1));
    TempFolder inside, root, here;
    inside.Write("default.mtl", base);
    inside.Write("pack.mtl", pack);
    RunResult reference = RunTool(inside.Path());
    ASSERT_EQ(reference.exitStatus, 0) << reference.err;
    root.MakeFolder("My Packs");
    root.Write("My Packs/default.mtl", base);
    root.Write("My Packs/pack.mtl", pack);
    const std::string program = "\"" + WindowsProgramOf(CommandWords("MTLMERGE_TOOL", "")) + "\" ";
    const std::string folder = "\"" + WindowsPathOf(root.PathOf("My Packs")) + "\\\"";
    RunResult merge = RunCommandLine(here.Path(), program + folder);
    EXPECT_EQ(merge.out, reference.out);
    EXPECT_EQ(merge.err, "");
    EXPECT_EQ(merge.exitStatus, 0);
    EXPECT_EQ(root.Read("My Packs/default.mtl"), inside.Read("default.mtl"));
    RunResult restore = RunCommandLine(here.Path(), program + "--restore " + folder);
    EXPECT_EQ(restore.err, "");
    EXPECT_EQ(restore.exitStatus, 0);
    EXPECT_EQ(root.Read("My Packs/default.mtl"), base);
    EXPECT_SAME_FILES(here.Snapshot(), Folder{});
}

// Output redirected from a console follows the console's output code page
// when it is UTF-8 (chcp 65001): every name then arrives as it is; in any
// other code page the ANSI code page, as before, with "?" for what it
// cannot hold. mtlinfo's JSON is UTF-8 whatever the code page.
TEST(WindowsEndToEnd, RedirectedOutputFollowsAUtf8ConsoleCodePage) {
    SKIP_UNLESS_WINDOWS_BUILD();
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(Range(1, 2, 0)));
    folder.Write("Ωmega.mtl", BuildLibrary(Range(5, 1, 1)));
    folder.Write("日本.mtl", BuildLibrary(Range(6, 1, 2)));
    const Folder before = folder.Snapshot();
    const std::string mtlinfo = "\"" + WindowsProgramOf(CommandWords("MTLINFO_TOOL", "")) + "\"";
    const std::string lines =
        LibraryLine("default.mtl", 2) + LibraryLine("Ωmega.mtl", 1) + LibraryLine("日本.mtl", 1) + MergeLine(4);
    for (bool utf8 : {true, false}) {
        SCOPED_TRACE(utf8 ? "chcp 65001" : "the console's own code page");
        const std::string chcp = utf8 ? "cmd /c chcp 65001 >nul & " : "cmd /c ";
        RunResult text = RunCommandLine(folder.Path(), chcp + mtlinfo, true);
        EXPECT_EQ(text.out, utf8 ? lines : InCodePage1252(lines));
        EXPECT_EQ(text.exitStatus, 0) << text.err;
        RunResult json = RunCommandLine(folder.Path(), chcp + mtlinfo + " --json", true);
        EXPECT_NE(json.out.find("\"name\": \"日本.mtl\""), std::string::npos) << json.out;
        EXPECT_NE(json.out.find("\"name\": \"Ωmega.mtl\""), std::string::npos) << json.out;
    }
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

// As GUI launchers, .NET's Process.Start with CreateNoWindow, Python's
// subprocess with that flag and schedulers start console programs: with a
// console nobody sees (CREATE_NO_WINDOW), or none (DETACHED_PROCESS). Each
// program must end by itself and give its own exit status; a wait for a
// key here would never end.
TEST(WindowsEndToEnd, ProgramsStartedWithoutAWindowEndByThemselves) {
    SKIP_UNLESS_WINDOWS_BUILD();
    Library base = Range(1, 3, 0);
    Library pack = Range(2, 3, 1);
    for (const char* how : {"no-window", "detached"}) {
        SCOPED_TRACE(how);
        TempFolder folder;
        folder.Write("default.mtl", BuildLibrary(base));
        folder.Write("pack.mtl", BuildLibrary(pack));
        folder.Write("newer.mtl", LibraryBuilder().Header(0, 0, 58).Build());
        Folder expected = folder.Snapshot();
        RunOptions started;
        started.command = WindowsTestProgram("start_without_window");

        // Both leave newer.mtl out: exit status 1, the merge done all the same.
        started.arguments = {how, WindowsProgramOf(CommandWords("MTLINFO_TOOL", ""))};
        RunResult info = RunTool(folder.Path(), started);
        EXPECT_EQ(info.err, "");
        EXPECT_EQ(info.exitStatus, 1);
        EXPECT_SAME_FILES(folder.Snapshot(), expected);

        started.arguments = {how, WindowsProgramOf(CommandWords("MTLMERGE_TOOL", ""))};
        RunResult merge = RunTool(folder.Path(), started);
        EXPECT_EQ(merge.err, "");
        EXPECT_EQ(merge.exitStatus, 1);
        expected["default.mtl"] = Merged({base, pack});
        expected["default.mtl.bak"] = BuildLibrary(base);
        expected["default.mtl.orig"] = BuildLibrary(base);
        EXPECT_SAME_FILES(folder.Snapshot(), expected);

        // A folder handed over as a dropped one is, with nothing to merge in
        // it: what a window of its own would be told, nobody sees here.
        TempFolder empty;
        empty.Write("notes.txt", {'x'});
        started.arguments.push_back(WindowsPathOf(empty.Path()));
        RunResult nothing = RunTool(folder.Path(), started);
        EXPECT_EQ(nothing.err, "");
        EXPECT_EQ(nothing.exitStatus, 0);
        EXPECT_SAME_FILES(empty.Snapshot(), (Folder{{"notes.txt", {'x'}}}));
        EXPECT_SAME_FILES(folder.Snapshot(), expected);
    }
}

// cmd hands "*.mtl" to the program as it is; mtlinfo expands it, matching
// real names (never an 8.3 short name) in any letter case, in listing order.
TEST(WindowsEndToEnd, MtlinfoExpandsTheWildcardsOfItsFileArguments) {
    SKIP_UNLESS_WINDOWS_BUILD();
    TempFolder folder;
    folder.Write("stone.mtl", BuildLibrary(Range(1, 4, 0)));
    folder.Write("sand.mtl", BuildLibrary(Range(1, 2, 1)));
    folder.Write("Slate.MTL", BuildLibrary(Range(1, 1, 2)));
    folder.Write("wood.mtl", BuildLibrary(Range(1, 3, 3)));
    folder.Write("pack.mtlx", BuildLibrary(Range(1, 5, 4)));
    folder.Write("notes.txt", {'x'});
    folder.MakeFolder("sub");
    folder.Write("sub/s1.mtl", BuildLibrary(Range(1, 6, 5)));
    const Folder before = folder.Snapshot();
    const std::string sand = LibraryLine("sand.mtl", 2), slate = LibraryLine("Slate.MTL", 1),
                      stone = LibraryLine("stone.mtl", 4), wood = LibraryLine("wood.mtl", 3);
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
        int exitStatus;
    };
    const Case cases[] = {
        {{"*.mtl"}, sand + slate + stone + wood, 0},
        {{"wood.mtl", "S*.mtl"}, wood + sand + slate + stone, 0},
        {{"?and.mtl", "*.*"},
         sand +
             "notes.txt: passed over: magic \"x\" (the file ends after 1 byte), a material "
             "library starts with \"MTLB\"\n" +
             LibraryLine("pack.mtlx", 5) + sand + slate + stone + "sub: skipped: a folder\n" + wood,
         0},
        {{"sub\\s*.mtl", "sub/*"}, LibraryLine("sub\\s1.mtl", 6) + LibraryLine("sub/s1.mtl", 6), 0},
        {{"--", "st*"}, stone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        RunResult run = RunMtlinfo(folder.Path(), c.arguments);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitStatus, c.exitStatus);
    }

    // A pattern that matches nothing stays as it is, and names nothing
    // that is there: a mistake of the command line.
    RunResult none = RunMtlinfo(folder.Path(), {"x*.mtl", "wood.mtl"});
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(WithoutCarriageReturns(none.err).rfind("mtlinfo: x*.mtl was not read: ", 0), 0u) << none.err;
    EXPECT_EQ(none.exitStatus, 2);

    // --list takes the one file its pattern matches, and no more.
    RunResult listed = RunMtlinfo(folder.Path(), {"--list", "st*.mtl"});
    RunResult named = RunMtlinfo(folder.Path(), {"--list", "stone.mtl"});
    EXPECT_EQ(listed.out, named.out);
    EXPECT_EQ(listed.exitStatus, 0);
    EXPECT_NE(listed.out, "");
    RunResult several = RunMtlinfo(folder.Path(), {"--list", "s*.mtl"});
    EXPECT_EQ(several.out, "");
    EXPECT_EQ(WithoutCarriageReturns(several.err),
              "mtlinfo: --list takes one file name, but s*.mtl names 3 files (see mtlinfo --help)\n");
    EXPECT_EQ(several.exitStatus, 2);

    // "/?" asks for help; it is no pattern.
    RunResult help = RunMtlinfo(folder.Path(), {"/?"});
    EXPECT_EQ(help.out.rfind("Usage: mtlinfo", 0), 0u) << help.out;
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

// Windows users write options with a slash, in any letter case: each is the
// option it names, with the same lines, exit status and files; "--" still
// ends the options, so that a folder of such a name can be named.
TEST(WindowsEndToEnd, SlashOptionsAreTheOptionsTheyName) {
    if (!ToolRunsUnderWine()) {
        GTEST_SKIP() << "Windows behaviour: runs against the Windows build under Wine";
    }
    // Two folders alike: one run with the slash forms, one with the long.
    TempFolder slashed, dashed, elsewhere;
    for (const TempFolder* folder : {&slashed, &dashed}) {
        folder->Write("default.mtl", BuildLibrary(Range(1, 6, 0)));
        folder->Write("stone.mtl", BuildLibrary(Range(10, 4, 1)));
        folder->Write("wood.mtl", BuildLibrary(Range(5, 3, 2)));
    }
    struct Pair {
        std::vector<std::string> slash, dash;
    };
    // Compares a run of each, and the folders after them.
    const auto expectAlike = [&](const Pair& pair, const std::string& runIn, const std::string& otherIn) {
        SCOPED_TRACE(pair.slash.empty() ? "a merge" : pair.slash[0]);
        RunOptions slashOptions, dashOptions;
        slashOptions.arguments = pair.slash;
        dashOptions.arguments = pair.dash;
        RunResult slash = RunTool(runIn, slashOptions);
        RunResult dash = RunTool(otherIn, dashOptions);
        EXPECT_EQ(slash.out, dash.out);
        EXPECT_EQ(slash.err, dash.err);
        EXPECT_EQ(slash.exitStatus, dash.exitStatus);
        EXPECT_SAME_FILES(slashed.Snapshot(), dashed.Snapshot());
        return slash;
    };
    RunResult help = expectAlike({{"/help"}, {"--help"}}, slashed.Path(), dashed.Path());
    EXPECT_EQ(help.out.rfind("Usage: mtlmerge", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("/restore, /rebuild"), std::string::npos) << help.out;
    for (const char* spelling : {"/HELP", "/h", "/H", "/?"}) {
        expectAlike({{spelling}, {"--help"}}, slashed.Path(), dashed.Path());
    }
    for (const char* spelling : {"/version", "/VERSION"}) {
        EXPECT_EQ(expectAlike({{spelling}, {"--version"}}, slashed.Path(), dashed.Path()).out, "mtlmerge 1.0.0\n");
    }
    EXPECT_EQ(expectAlike({{}, {}}, slashed.Path(), dashed.Path()).exitStatus, 0);
    for (const TempFolder* folder : {&slashed, &dashed}) {
        std::remove(folder->PathOf("stone.mtl").c_str());
    }
    RunResult rebuilt = expectAlike({{"/REBUILD"}, {"--rebuild"}}, slashed.Path(), dashed.Path());
    EXPECT_NE(rebuilt.out.find("4 materials of the replaced default.mtl"), std::string::npos) << rebuilt.out;
    EXPECT_EQ(rebuilt.exitStatus, 0);
    RunResult restored = expectAlike({{"/Restore"}, {"--restore"}}, slashed.Path(), dashed.Path());
    EXPECT_EQ(restored.out.rfind("default.mtl restored from default.mtl.bak", 0), 0u) << restored.out;
    // With the folder after it, from elsewhere.
    expectAlike({{"/restore", AsToolNamesIt(slashed.Path())}, {"--restore", AsToolNamesIt(dashed.Path())}},
                elsewhere.Path(), elsewhere.Path());

    // After "--", a name: here a folder from the root of the drive.
    RunOptions named;
    named.arguments = {"--", "/restore"};
    RunResult folderNamed = RunTool(slashed.Path(), named);
    EXPECT_EQ(folderNamed.out, "");
    EXPECT_EQ(WithoutCarriageReturns(folderNamed.err).rfind("mtlmerge: cannot enter the folder /restore: ", 0), 0u)
        << folderNamed.err;
    EXPECT_EQ(folderNamed.exitStatus, 2);

    // mtlinfo's, in one folder, which it never changes.
    const Folder before = slashed.Snapshot();
    const std::vector<Pair> mtlinfoPairs = {
        {{"/list", "wood.mtl"}, {"--list", "wood.mtl"}},
        {{"/LIST", "wood.mtl", "/json"}, {"--list", "wood.mtl", "--json"}},
        {{"/Conflicts"}, {"--conflicts"}},
        {{"/conflicts", "/JSON"}, {"--conflicts", "--json"}},
        {{"/json"}, {"--json"}},
        {{"/Help"}, {"--help"}},
        {{"/h"}, {"--help"}},
        {{"/version"}, {"--version"}},
    };
    for (const Pair& pair : mtlinfoPairs) {
        SCOPED_TRACE("mtlinfo " + pair.slash[0]);
        RunResult slash = RunMtlinfo(slashed.Path(), pair.slash);
        RunResult dash = RunMtlinfo(slashed.Path(), pair.dash);
        EXPECT_EQ(slash.out, dash.out);
        EXPECT_EQ(slash.err, dash.err);
        EXPECT_EQ(slash.exitStatus, dash.exitStatus);
        EXPECT_NE(slash.out + slash.err, "");
    }
    RunResult mtlinfoHelp = RunMtlinfo(slashed.Path(), {"/HELP"});
    EXPECT_NE(mtlinfoHelp.out.find("/list, /conflicts, /json"), std::string::npos) << mtlinfoHelp.out;
    RunResult twoModes = RunMtlinfo(slashed.Path(), {"/list", "/conflicts"});
    EXPECT_EQ(WithoutCarriageReturns(twoModes.err),
              "mtlinfo: /list and /conflicts cannot be given together (see mtlinfo --help)\n");
    RunResult fileNamed = RunMtlinfo(slashed.Path(), {"--", "/json"});
    EXPECT_EQ(WithoutCarriageReturns(fileNamed.err).rfind("mtlinfo: /json was not read: ", 0), 0u) << fileNamed.err;
    EXPECT_EQ(fileNamed.exitStatus, 2);
    EXPECT_SAME_FILES(slashed.Snapshot(), before);
}

}  // namespace
