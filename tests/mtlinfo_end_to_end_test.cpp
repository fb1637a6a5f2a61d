// Runs the real mtlinfo binary in fresh folders and checks its output, its
// exit status and that every file of the folder is exactly as it was.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/folder_comparison.h"
#include "tests/support/console_text.h"
#include "tests/support/folder_watch.h"
#include "tests/support/merge_expectations.h"
#include "tests/support/mtlinfo_run.h"
#include "tests/support/sanitized_build.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"
#include "tests/support/under_wine.h"
#include "tests/support/windows_programs.h"

namespace {

using Folder = std::map<std::string, Bytes>;

size_t EntrySize(const MaterialSpec& material) { return LibraryBuilder().Material(material).Build().size(); }

// default.mtl; two packs that override default.mtl and each other (one of
// them twice within itself, one with bytes after its last entry); a pack
// whose second entry claims a texture name the file cannot hold; a folder.
// Listed as NTFS lists them, upper-cased: "BROKEN" before "B_PACK".
class MtlinfoOverridingPacks : public ::testing::Test {
protected:
    void SetUp() override {
        const uint64_t high = 0x8000000000000001ull;  // sorts last as an unsigned id
        folder.Write("default.mtl",
                     BuildLibrary({MakeMaterial(1), MakeMaterial(2), MakeMaterial(3), MakeMaterial(high)}));
        folder.Write("a_pack.mtl", LibraryBuilder()
                                       .Header(3)
                                       .Material(MakeMaterial(2, 1))
                                       .Material(MakeMaterial(10, 1))
                                       .Material(MakeMaterial(11, 1))
                                       .Text("pad!")
                                       .Build());
        folder.Write("b_pack.mtl", BuildLibrary({MakeMaterial(3, 2), MakeMaterial(10, 2), MakeMaterial(12, 2),
                                                 MakeMaterial(12, 3), MakeMaterial(high, 2)}));
        MaterialSpec whole = MakeMaterial(20, 4);
        brokenAt = 16 + EntrySize(whole);
        folder.Write("broken.mtl", LibraryBuilder()
                                       .Header(2)
                                       .Material(whole)
                                       .U64(21)
                                       .U32(4)
                                       .Text("oak!")
                                       .Raw(Bytes(27, 0))
                                       .U32(0)
                                       .U32(1)
                                       .Raw(Bytes(36, 0))
                                       .U32(0x7FFFFFFF)
                                       .Text("oak.dds")
                                       .Build());
        folder.MakeFolder("x.mtl");
        before = folder.Snapshot();
    }

    std::string BrokenLine() const {
        return "broken.mtl: left out: entry 2 of 2 (id 0x0000000000000015, at byte " + std::to_string(brokenAt) +
               "): a texture name of 2147483647 bytes, but 7 bytes are left (texture 1 of 1)\n";
    }

    TempFolder folder;
    size_t brokenAt = 0;
    Folder before;
};

TEST_F(MtlinfoOverridingPacks, FolderViewInReadOrder) {
    RunResult run = RunMtlinfo(folder.Path());
    EXPECT_EQ(run.out,
              "default.mtl: 4 materials\n"
              "a_pack.mtl: 3 materials (4 bytes after the last entry are ignored)\n" +
                  BrokenLine() +
                  "b_pack.mtl: 5 materials\n"
                  "x.mtl: skipped: a folder\n"
                  "\n"
                  "Merging libraries: 7 materials.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

TEST_F(MtlinfoOverridingPacks, ConflictsNameEveryDefinitionAndTheWinner) {
    RunResult run = RunMtlinfo(folder.Path(), {"--conflicts"});
    EXPECT_EQ(run.out,
              "0x0000000000000002: default.mtl (entry 2), a_pack.mtl (entry 1, wins)\n"
              "0x0000000000000003: default.mtl (entry 3), b_pack.mtl (entry 1, wins)\n"
              "0x000000000000000a: a_pack.mtl (entry 2), b_pack.mtl (entry 2, wins)\n"
              "0x000000000000000c: b_pack.mtl (entry 3), b_pack.mtl (entry 4, wins)\n"
              "0x8000000000000001: default.mtl (entry 4), b_pack.mtl (entry 5, wins)\n"
              "\n"
              "default.mtl: 4 entries, 4 new, 0 replacing an earlier definition, 3 replaced by a later library\n"
              "a_pack.mtl: 3 entries, 2 new, 1 replacing an earlier definition, 1 replaced by a later library\n" +
                  BrokenLine() +
                  "b_pack.mtl: 5 entries, 1 new, 4 replacing an earlier definition, 0 replaced by a later library\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

// Many definitions of one id, most of them in one library: each id's
// definitions in reading order, entry by entry, the last one winning.
TEST(MtlinfoEndToEnd, ConflictsListManyDefinitionsOfAnIdInReadingOrder) {
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(Range(1, 20, 0)));
    Library many;
    for (uint64_t k = 0; k < 60; ++k) {
        many.push_back(MakeMaterial(1 + k % 20, static_cast<uint32_t>(k)));
    }
    folder.Write("many.mtl", BuildLibrary(many));
    Folder before = folder.Snapshot();
    std::string expected;
    for (unsigned id = 1; id <= 20; ++id) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%016x", id);
        expected += std::string(hex) + ": default.mtl (entry " + std::to_string(id) + "), many.mtl (entry " +
                    std::to_string(id) + "), many.mtl (entry " + std::to_string(id + 20) + "), many.mtl (entry " +
                    std::to_string(id + 40) + ", wins)\n";
    }
    expected +=
        "\n"
        "default.mtl: 20 entries, 20 new, 0 replacing an earlier definition, 20 replaced by a later library\n"
        "many.mtl: 60 entries, 0 new, 60 replacing an earlier definition, 0 replaced by a later library\n";
    RunResult run = RunMtlinfo(folder.Path(), {"--conflicts"});
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

// The merge's lines, as mtlinfo prints them: every line but those for
// libraries left out, passed over and entries skipped, and no line when
// nothing would be written.
std::string MergeLinesOf(const std::string& info) {
    std::istringstream lines(info);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(": left out: ") == std::string::npos && line.find(": skipped: ") == std::string::npos &&
            line.find(": passed over: ") == std::string::npos) {
            kept += line + "\n";
        }
    }
    const std::string nothing = "\nNo library besides default.mtl would be read, so nothing would be written.\n";
    if (kept.size() >= nothing.size() && kept.compare(kept.size() - nothing.size(), nothing.size(), nothing) == 0) {
        kept.resize(kept.size() - nothing.size());
    }
    return kept;
}

// mtlinfo and mtlmerge itself on copies of the same folders: mtlinfo's lines
// for the libraries read are the merge's, in the merge's order, and its exit
// status is the merge's.
TEST(MtlinfoEndToEnd, LinesOfTheLibrariesReadAreTheMerges) {
    struct Case {
        const char* what;
        std::map<std::string, Bytes> files;
        int exitStatus;
    };
    const Case cases[] = {
        {"packs in listing order, rejected ones among them",
         {{"default.mtl", BuildLibrary(Range(1, 3, 0))},
          {"Zeta.mtl", BuildLibrary(Range(2, 2, 1))},
          {"10.mtl", BuildLibrary({})},
          {"9.mtl", LibraryBuilder().Header(-2).Build()},
          {"b.mtl", LibraryBuilder().Header(0, 0, 58).Build()},
          {"_x.mtl", BuildLibrary(Range(40, 5, 2))}},
         1},
        {"a case variant of default.mtl only", {{"DEFAULT.MTL", BuildLibrary(Range(1, 2, 0))}}, 0},
        {"default.mtl and a case variant",
         {{"default.mtl", BuildLibrary(Range(1, 2, 0))},
          {"Default.Mtl", BuildLibrary(Range(3, 2, 0))},
          {"pack.mtl", BuildLibrary(Range(2, 3, 1))}},
         0},
        {"no default.mtl", {{"a.mtl", BuildLibrary(Range(1, 2, 0))}, {"c.mtl", BuildLibrary(Range(2, 2, 0))}}, 0},
        {"an empty default.mtl", {{"default.mtl", {}}, {"pack.mtl", BuildLibrary(Range(1, 2, 0))}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder forInfo, forMerge;
        for (const auto& file : c.files) {
            forInfo.Write(file.first, file.second);
            forMerge.Write(file.first, file.second);
        }
        forInfo.MakeFolder("folder.mtl");
        forMerge.MakeFolder("folder.mtl");
        Folder before = forInfo.Snapshot();
        RunResult info = RunMtlinfo(forInfo.Path());
        RunResult merge = RunTool(forMerge.Path());
        EXPECT_EQ(kBanner + MergeLinesOf(info.out), merge.out) << info.out;
        EXPECT_EQ(info.exitStatus, c.exitStatus);
        EXPECT_EQ(merge.exitStatus, c.exitStatus);
        EXPECT_SAME_FILES(forInfo.Snapshot(), before);
    }
}

// A default.mtl that must be kept: mtlmerge says why and leaves the folder
// as it was; mtlinfo shows default.mtl's line, never hiding it, and ends
// with the merge line and mtlmerge's refusal in mtlmerge's words, exit
// status 1. Only an empty or missing default.mtl may be replaced; a file of
// a byte or of a header cut short is someone's data, a link that leads
// nowhere is not missing, a file whose reads fail cannot be read, and one
// the user may not write, or that is read-only, is not replaced through the
// folder's permission.
TEST(MtlinfoEndToEnd, DefaultLibraryThatMustBeKeptIsReported) {
    const bool underWine = ToolRunsUnderWine();
    const Library pack = Range(2, 2, 1);
    const std::string invalid = "it is not a valid material library, and the merge would destroy it";
    const std::string loop = underWine ? "The filename cannot be resolved" : "Too many levels of symbolic links";
    Bytes cutHeader = LibraryBuilder().Header(4).Build();
    cutHeader.resize(15);
    auto readable = [](const TempFolder& f) { f.Write("default.mtl", BuildLibrary(Range(1, 2, 0))); };
    struct Case {
        const char* what;
        std::function<void(const TempFolder&)> make;
        bool asNobody;
        std::string
            reason;  // mtlmerge's, after "default.mtl left unchanged: "; a trailing '*': the system's words follow
        // mtlinfo's line for default.mtl, on stderr when it starts with "mtlinfo: "
        // (a file it cannot open or read); a trailing '*' stands for the rest of it
        std::string infoLine;
        bool needsRoot = false;  // to open what only root may
    };
    const Case cases[] = {
        {"one byte", [](const TempFolder& f) { f.Write("default.mtl", {'X'}); }, false, invalid,
         "default.mtl: passed over: magic \"X\"*"},
        {"the magic alone",
         [](const TempFolder& f) {
             f.Write("default.mtl", {'M', 'T', 'L', 'B'});
         },
         false, invalid, "default.mtl: left out: version 0 (the file ends after 4 bytes), this tool reads 57\n"},
        {"15 bytes of a header", [&](const TempFolder& f) { f.Write("default.mtl", cutHeader); }, false, invalid,
         "default.mtl: left out: entry 1 of 4 (at byte 15): the id needs 8 bytes, but 0 bytes are left\n"},
        {"a link to itself",
         [](const TempFolder& f) { std::filesystem::create_symlink("default.mtl", f.PathOf("default.mtl")); }, false,
         "it cannot be read: " + loop, "mtlinfo: default.mtl was not read: " + loop + "\n"},
        // The tool's own memory at address 0, which no process maps: every
        // read fails.
        {"a file whose reads fail",
         [](const TempFolder& f) { std::filesystem::create_symlink("/proc/self/mem", f.PathOf("default.mtl")); }, false,
         underWine ? "it cannot be read: *" : "it cannot be read: Input/output error",
         underWine ? "mtlinfo: default.mtl was not read: *"
                   : "mtlinfo: default.mtl was not read: Input/output error\n"},
        // Root may open it, but it has nothing to read: the system's own
        // reason, which is no I/O error.
        {"a file whose reads fail otherwise",
         [](const TempFolder& f) { std::filesystem::create_symlink("/proc/1/clear_refs", f.PathOf("default.mtl")); },
         false, underWine ? "it cannot be read: *" : "it cannot be read: Invalid argument",
         underWine ? "mtlinfo: default.mtl was not read: *" : "mtlinfo: default.mtl was not read: Invalid argument\n",
         true},
        {"a folder", [](const TempFolder& f) { f.MakeFolder("default.mtl"); }, false,
         "it cannot be read: not a regular file but a folder", "default.mtl: skipped: a folder\n"},
        // Wine shows a file without write bits as read-only; as root, a
        // file without write bits is read-only all the same.
        {"read-only",
         [&](const TempFolder& f) {
             readable(f);
             f.SetMode("default.mtl", 0444);
         },
         false, "it is read-only", "default.mtl: 2 materials\n"},
        {"root's 0644 in a folder of nobody's, run as nobody",
         [&](const TempFolder& f) {
             readable(f);
             f.SetMode("default.mtl", 0644);
             f.GiveToNobody();
         },
         true, "it cannot be written: Permission denied", "default.mtl: 2 materials\n"},
        {"nobody's 0000, run as nobody",
         [&](const TempFolder& f) {
             readable(f);
             f.GiveToNobody("default.mtl");
             f.SetMode("default.mtl", 0);
         },
         true, "it cannot be read: Permission denied", "mtlinfo: default.mtl was not read: Permission denied\n"},
    };
    auto expectLine = [](const std::string& text, const std::string& pattern) {
        if (pattern.back() == '*') {
            std::string start = pattern.substr(0, pattern.size() - 1);
            EXPECT_EQ(text.rfind(start, 0), 0u) << text;
            EXPECT_GT(text.size(), start.size() + 1) << text;
        } else {
            EXPECT_EQ(text, pattern);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.asNobody && underWine) || ((c.asNobody || c.needsRoot) && !CanSwitchToNobody())) {
            continue;  // needs root, to run as another user or to open what only root may
        }
        TempFolder folder;
        c.make(folder);
        folder.Write("pack.mtl", BuildLibrary(pack));
        Folder before = folder.Snapshot();
        RunOptions options;
        options.asNobody = c.asNobody;
        RunResult merge = RunTool(folder.Path(), options);
        const bool onError = c.infoLine.rfind("mtlinfo: ", 0) == 0;
        const bool defaultRead = !onError && c.infoLine.find(": left out: ") == std::string::npos &&
                                 c.infoLine.find(": passed over: ") == std::string::npos &&
                                 c.infoLine.find(": skipped: ") == std::string::npos;
        EXPECT_EQ(merge.out, kBanner + (defaultRead ? LibraryLine("default.mtl", 2) : "") + LibraryLine("pack.mtl", 2) +
                                 MergeLine(defaultRead ? 3 : 2));
        const std::string refusal = "mtlmerge: default.mtl left unchanged: ";
        std::string mergeError = WithoutCarriageReturns(merge.err);
        // A library with the magic is named first, in mtlinfo's words.
        const std::string leftOut = "default.mtl: left out: ";
        if (c.infoLine.rfind(leftOut, 0) == 0) {
            const std::string named = "mtlmerge: default.mtl was left out: " + c.infoLine.substr(leftOut.size());
            EXPECT_EQ(mergeError.substr(0, named.size()), named);
            mergeError.erase(0, named.size());
        }
        expectLine(mergeError, refusal + c.reason + (c.reason.back() == '*' ? "" : "\n"));
        EXPECT_EQ(merge.exitStatus, 1);
        EXPECT_SAME_FILES(folder.Snapshot(), before);

        RunResult info = RunMtlinfo(folder.Path(), {}, options);
        size_t lineEnd = onError ? std::string::npos : info.out.find('\n');
        expectLine(onError ? WithoutCarriageReturns(info.err) : info.out.substr(0, lineEnd + 1), c.infoLine);
        // The merge line, and the reason in the very words of mtlmerge's
        // refusal.
        const std::string reason = mergeError.rfind(refusal, 0) == 0 ? mergeError.substr(refusal.size()) : "?";
        EXPECT_EQ(info.out.substr(lineEnd + 1), "pack.mtl: 2 materials\n" + MergeLine(defaultRead ? 3 : 2) +
                                                    "default.mtl would be left unchanged: " + reason);
        if (!onError) {
            EXPECT_EQ(info.err, "");
        }
        EXPECT_EQ(info.exitStatus, 1);
        EXPECT_SAME_FILES(folder.Snapshot(), before);
    }
}

// The lines of the libraries a merge reads, as mtlinfo's folder view or
// mtlmerge's output shows them: "NAME: N materials" without mtlinfo's note
// of bytes after the last entry, and nothing else.
std::vector<std::string> LibraryLinesOf(const std::string& out) {
    std::istringstream lines(out);
    std::vector<std::string> kept;
    for (std::string line; std::getline(lines, line);) {
        const size_t note = line.find(" materials (");
        if (note != std::string::npos && line.compare(line.size() - 9, 9, " ignored)") == 0) {
            line.resize(note + 10);
        }
        const size_t colon = line.rfind(": ");
        if (colon == std::string::npos || line.size() < 10 || line.compare(line.size() - 10, 10, " materials") != 0 ||
            line.find(", not merged; ") != std::string::npos) {
            continue;
        }
        const std::string count = line.substr(colon + 2, line.size() - 10 - colon - 2);
        if (!count.empty() && count.find_first_not_of("-0123456789") == std::string::npos) {
            kept.push_back(line);
        }
    }
    return kept;
}

// The merge line of an output, or "" when it has none.
std::string MergeLineIn(const std::string& out) {
    const size_t at = out.find("\nMerging libraries: ");
    return at == std::string::npos ? "" : out.substr(at + 1, out.find('\n', at + 1) - at);
}

// What mtlmerge puts on stderr, as mtlinfo's view of the same folder says it
// would: a library it cannot read (on mtlinfo's stderr, in the merge's
// words), one left out for the rule it breaks, and default.mtl left
// unchanged. mtlinfo also names a default.mtl it cannot read, which the merge
// names only in its refusal. Sorted: the two streams of mtlinfo are apart.
std::vector<std::string> NamedAsForetold(const RunResult& info) {
    std::vector<std::string> named;
    std::istringstream err(WithoutCarriageReturns(info.err));
    const std::string notRead = " was not read: ";
    for (std::string line; std::getline(err, line);) {
        if (line.rfind("mtlinfo: default.mtl" + notRead, 0) != 0 && line.find(notRead) != std::string::npos) {
            named.push_back("mtlmerge: " + line.substr(std::string("mtlinfo: ").size()));
        }
    }
    std::istringstream out(info.out);
    for (std::string line; std::getline(out, line);) {
        const size_t leftOut = line.find(": left out: ");
        const size_t unchanged = line.find(" would be left unchanged: ");
        if (line.rfind("mtlmerge ", 0) == 0 || line.find(", not merged; ") != std::string::npos) {
            continue;  // what --restore or --rebuild would do
        }
        if (leftOut != std::string::npos) {
            named.push_back("mtlmerge: " + line.substr(0, leftOut) + " was left out: " + line.substr(leftOut + 12));
        } else if (unchanged != std::string::npos) {
            named.push_back("mtlmerge: " + line.substr(0, unchanged) +
                            " left unchanged: " + line.substr(unchanged + 26));
        }
    }
    std::sort(named.begin(), named.end());
    return named;
}

std::vector<std::string> SortedLinesOf(const std::string& text) {
    std::istringstream lines(WithoutCarriageReturns(text));
    std::vector<std::string> sorted;
    for (std::string line; std::getline(lines, line);) {
        sorted.push_back(line);
    }
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// mtlinfo and then mtlmerge on the same folder: mtlinfo foretells what the
// merge does from what the one judge found of each file and in the one set
// of words. The same exit status; the merge line where the merge prints one
// (before its refusal too); every file the merge names, in the merge's
// words; the lines of the libraries it reads; and default.mtl written
// exactly when mtlinfo says it would be (not refused, not up to date, a
// library besides default.mtl read). The folders: a text .mtl and an empty
// one beside packs; a pack for each rule a library can break, in its header
// and in each field of an entry; a pack that cannot be read; a FIFO; a
// default.mtl that is read-only, text, a FIFO, unreadable, broken, missing,
// up to date, or held by another program (under Wine, sharing reads or
// nothing: one story either way); a backup and an original that keep the
// merge from going on.
TEST(MtlinfoEndToEnd, ForetellsWhatTheMergeThenDoes) {
    const bool underWine = ToolRunsUnderWine();
    const Bytes base = BuildLibrary(Range(1, 3, 0));
    const Bytes pack = BuildLibrary(Range(3, 2, 1));
    const Bytes upToDate = Merged({Range(1, 3, 0), Range(3, 2, 1)});
    // One entry whose every field can be cut: a name, a parameter and a
    // texture, with where each field starts in it.
    MaterialSpec whole = MakeMaterial(7, 0, 1, 1);
    whole.name = "stone";
    whole.params[0].values = Bytes(4, 1);
    whole.textures[0].name = "t.dds";
    const Bytes entry = LibraryBuilder().Material(whole).Build();
    struct Field {
        const char* what;
        size_t at;
        bool declaresLength;  // a length or a count, which may be negative
    };
    const Field fields[] = {{"id", 0, false},
                            {"name length", 8, true},
                            {"name", 12, false},
                            {"material blocks", 17, false},
                            {"parameter count", 44, true},
                            {"tag", 48, false},
                            {"value length", 52, true},
                            {"values", 56, false},
                            {"texture count", 60, true},
                            {"texture blocks", 64, false},
                            {"texture name length", 100, true},
                            {"texture name", 104, false}};
    ASSERT_EQ(entry.size(), 109u);

    // Nobody's, but not even nobody may read it.
    const auto unreadableDefault = [](const TempFolder& f) {
        f.GiveToNobody("default.mtl");
        f.SetMode("default.mtl", 0);
    };
    enum class Hold { Nobody, WithoutSharing, SharingReads };
    struct Case {
        std::string what;
        std::map<std::string, Bytes> files;
        std::function<void(const TempFolder&)> also;  // more than files
        bool asNobody = false;
        Hold hold = Hold::Nobody;  // of default.mtl, under Wine
        int exitStatus;
    };
    std::vector<Case> cases = {
        {"a text .mtl and an empty one beside packs",
         {{"default.mtl", base}, {"notes.mtl", {'n', 'o', 't', 'e', 's', '\n'}}, {"empty.mtl", {}}, {"pack.mtl", pack}},
         nullptr,
         false,
         Hold::Nobody,
         0},
        {"a newer version",
         {{"default.mtl", base}, {"pack.mtl", LibraryBuilder().Header(1, 0, 58).Build()}},
         nullptr,
         false,
         Hold::Nobody,
         1},
        {"the magic alone",
         {{"default.mtl", base}, {"pack.mtl", {'M', 'T', 'L', 'B'}}},
         nullptr,
         false,
         Hold::Nobody,
         1},
        {"more materials than a library holds",
         {{"default.mtl", base}, {"pack.mtl", LibraryBuilder().Header(65537).Build()}},
         nullptr,
         false,
         Hold::Nobody,
         1},
        {"a reserved field not 0",
         {{"default.mtl", base}, {"pack.mtl", LibraryBuilder().Header(0, 1).Build()}},
         nullptr,
         false,
         Hold::Nobody,
         1},
        {"a pack that cannot be read",
         {{"default.mtl", base}, {"locked.mtl", pack}, {"pack.mtl", BuildLibrary(Range(9, 1, 2))}},
         [](const TempFolder& f) {
             f.GiveToNobody("default.mtl");
             f.SetMode("locked.mtl", 0600);
         },
         true,
         Hold::Nobody,
         1},
        {"a FIFO",
         {{"default.mtl", base}, {"pack.mtl", pack}},
         [](const TempFolder& f) { f.MakeFifo("pipe.mtl"); },
         false,
         Hold::Nobody,
         0},
        {"a read-only default.mtl",
         {{"default.mtl", base}, {"pack.mtl", pack}},
         [](const TempFolder& f) { f.SetMode("default.mtl", 0444); },
         false,
         Hold::Nobody,
         1},
        {"a text default.mtl",
         {{"default.mtl", {'t', 'e', 'x', 't'}}, {"pack.mtl", pack}},
         nullptr,
         false,
         Hold::Nobody,
         1},
        {"a text default.mtl alone",
         {{"default.mtl", {'t', 'e', 'x', 't'}}, {"notes.mtl", {'x'}}},
         nullptr,
         false,
         Hold::Nobody,
         0},
        {"a FIFO named default.mtl",
         {{"pack.mtl", pack}},
         [](const TempFolder& f) { f.MakeFifo("default.mtl"); },
         false,
         Hold::Nobody,
         1},
        {"a default.mtl that cannot be read",
         {{"default.mtl", base}, {"pack.mtl", pack}},
         unreadableDefault,
         true,
         Hold::Nobody,
         1},
        {"a default.mtl that cannot be read, and nothing to merge",
         {{"default.mtl", base}},
         unreadableDefault,
         true,
         Hold::Nobody,
         0},
        {"a broken default.mtl",
         {{"default.mtl", LibraryBuilder().Header(0, 0, 58).Build()}, {"pack.mtl", pack}},
         nullptr,
         false,
         Hold::Nobody,
         1},
        {"a broken default.mtl alone",
         {{"default.mtl", LibraryBuilder().Header(0, 0, 58).Build()}},
         nullptr,
         false,
         Hold::Nobody,
         1},
        {"no default.mtl", {{"pack.mtl", pack}, {"zz.mtl", base}}, nullptr, false, Hold::Nobody, 0},
        {"a default.mtl up to date",
         {{"default.mtl", upToDate}, {"pack.mtl", pack}, {"notes.mtl", {'x'}}},
         nullptr,
         false,
         Hold::Nobody,
         0},
        // Nothing to write is nothing refused: what would keep a write from
        // being done does not matter then.
        {"a read-only default.mtl up to date",
         {{"default.mtl", upToDate}, {"pack.mtl", pack}},
         [](const TempFolder& f) { f.SetMode("default.mtl", 0444); },
         false,
         Hold::Nobody,
         0},
        {"a default.mtl up to date that the system would not let be written",
         {{"default.mtl", upToDate}, {"pack.mtl", pack}},
         [](const TempFolder& f) { f.GiveToNobody(); },
         true,
         Hold::Nobody,
         0},
        {"a default.mtl up to date, its backup read-only",
         {{"default.mtl", upToDate}, {"default.mtl.bak", pack}, {"pack.mtl", pack}},
         [](const TempFolder& f) { f.SetMode("default.mtl.bak", 0444); },
         false,
         Hold::Nobody,
         0},
        {"a default.mtl up to date, a folder named like the original",
         {{"default.mtl", upToDate}, {"pack.mtl", pack}},
         [](const TempFolder& f) { f.MakeFolder("default.mtl.orig"); },
         false,
         Hold::Nobody,
         0},
        {"a default.mtl up to date, the original a link that leads nowhere",
         {{"default.mtl", upToDate}, {"pack.mtl", pack}},
         [](const TempFolder& f) { std::filesystem::create_symlink("nowhere", f.PathOf("default.mtl.orig")); },
         false,
         Hold::Nobody,
         0},
        {"a default.mtl up to date, held, sharing reads",
         {{"default.mtl", upToDate}, {"pack.mtl", pack}},
         nullptr,
         false,
         Hold::SharingReads,
         0},
        {"a default.mtl up to date, held, sharing nothing: not read, so not known to be the same",
         {{"default.mtl", upToDate}, {"pack.mtl", pack}},
         nullptr,
         false,
         Hold::WithoutSharing,
         1},
        {"a read-only backup",
         {{"default.mtl", base}, {"default.mtl.bak", pack}, {"pack.mtl", pack}},
         [](const TempFolder& f) { f.SetMode("default.mtl.bak", 0444); },
         false,
         Hold::Nobody,
         1},
        {"a folder named like the original",
         {{"default.mtl", base}, {"pack.mtl", pack}},
         [](const TempFolder& f) { f.MakeFolder("default.mtl.orig"); },
         false,
         Hold::Nobody,
         1},
        {"a default.mtl held, sharing nothing",
         {{"default.mtl", base}, {"pack.mtl", pack}},
         nullptr,
         false,
         Hold::WithoutSharing,
         1},
        {"a default.mtl held, sharing reads",
         {{"default.mtl", base}, {"pack.mtl", pack}},
         nullptr,
         false,
         Hold::SharingReads,
         1},
    };
    for (const Field& field : fields) {
        Bytes cut = LibraryBuilder().Header(1).Build();
        cut.insert(cut.end(), entry.begin(), entry.begin() + static_cast<long>(field.at + 1));
        cases.push_back({std::string("an entry cut in its ") + field.what,
                         {{"default.mtl", base}, {"pack.mtl", cut}},
                         nullptr,
                         false,
                         Hold::Nobody,
                         1});
        if (field.declaresLength) {
            Bytes negative = LibraryBuilder().Header(1).Raw(entry).Build();
            std::fill(negative.begin() + 16 + static_cast<long>(field.at),
                      negative.begin() + 16 + static_cast<long>(field.at) + 4, 0xFF);
            cases.push_back({std::string("a negative ") + field.what,
                             {{"default.mtl", base}, {"pack.mtl", negative}},
                             nullptr,
                             false,
                             Hold::Nobody,
                             1});
        }
    }
    {
        // A texture name no file can hold, early in a library the merge would
        // read in several pieces: it reads no further, and counts the bytes
        // left to the file's end as mtlinfo does.
        Bytes endless = LibraryBuilder().Header(2).Raw(entry).Build();
        std::fill(endless.begin() + 16 + 100, endless.begin() + 16 + 103, 0xFF);
        endless[16 + 103] = 0x7F;
        endless.resize(size_t{3} << 20);
        cases.push_back({"a texture name no file can hold, early in a large library",
                         {{"default.mtl", base}, {"pack.mtl", endless}},
                         nullptr,
                         false,
                         Hold::Nobody,
                         1});
    }
    // The held cases say one story: the same refusal, whatever the holder
    // shares.
    std::set<std::string> heldRefusals;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.asNobody && (underWine || !CanSwitchToNobody())) || (c.hold != Hold::Nobody && !underWine) ||
            (underWine && c.what.find("FIFO") != std::string::npos)) {
            continue;  // needs another user, Windows' holds, or a FIFO that is one to the tools
        }
        TempFolder folder;
        for (const auto& file : c.files) {
            folder.Write(file.first, file.second);
        }
        if (c.also) {
            c.also(folder);
        }
        const Folder before = folder.Snapshot();
        std::unique_ptr<FileHeldWithoutSharing> held;
        if (c.hold != Hold::Nobody) {
            held = std::make_unique<FileHeldWithoutSharing>(folder.Path(), "default.mtl",
                                                            c.hold == Hold::WithoutSharing
                                                                ? FileHeldWithoutSharing::Sharing::None
                                                                : FileHeldWithoutSharing::Sharing::Read);
        }
        RunOptions options;
        options.asNobody = c.asNobody;
        const RunResult info = RunMtlinfo(folder.Path(), {}, options);
        EXPECT_SAME_FILES(folder.Snapshot(), before);
        const RunResult merge = RunTool(folder.Path(), options);

        EXPECT_EQ(info.exitStatus, c.exitStatus) << info.out << info.err;
        EXPECT_EQ(merge.exitStatus, info.exitStatus) << merge.err;
        EXPECT_EQ(MergeLineIn(info.out), MergeLineIn(merge.out)) << info.out;
        EXPECT_EQ(NamedAsForetold(info), SortedLinesOf(merge.err)) << info.out << info.err;
        EXPECT_EQ(LibraryLinesOf(info.out), LibraryLinesOf(merge.out)) << info.out;
        const bool writes = !MergeLineIn(info.out).empty() &&
                            info.out.find(" would be left unchanged: ") == std::string::npos &&
                            info.out.find(" is already up to date: ") == std::string::npos;
        const Folder after = folder.Snapshot();
        EXPECT_EQ(after != before, writes) << info.out;
        if (writes) {
            EXPECT_NE(after.at("default.mtl"), before.count("default.mtl") ? before.at("default.mtl") : Bytes());
        }
        if (held != nullptr && c.exitStatus != 0) {
            heldRefusals.insert(WithoutCarriageReturns(merge.err));
            EXPECT_EQ(WithoutCarriageReturns(merge.err),
                      "mtlmerge: default.mtl left unchanged: another program has it open: " + held->Refusal() + "\n");
        }
        if (held != nullptr) {
            EXPECT_TRUE(held->Release());
        }
    }
    EXPECT_LE(heldRefusals.size(), 1u) << "a held default.mtl is one story";
}

// More materials than a library can hold: mtlmerge writes nothing, and
// mtlinfo says so in its words; exactly as many as a library holds is a
// merge, and mtlinfo says that. What counts is the distinct ids, not the
// entries that define them.
TEST(MtlinfoEndToEnd, MergeOfMoreMaterialsThanALibraryHoldsIsForetold) {
    struct Case {
        uint64_t aEntries, bEntries;
        uint64_t bFirstId;  // a's ids are 0 up, b's from here up
        uint64_t ids;       // distinct, in both together
    };
    const Case cases[] = {
        {40000, 25536, 40000, 65536},
        {40000, 25537, 40000, 65537},
        // 70,000 entries, 50,000 ids: a merge.
        {40000, 30000, 20000, 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.aEntries << " + " << c.bEntries << " entries, " << c.ids << " ids");
        TempFolder folder;
        LibraryBuilder a, b;
        a.Header(static_cast<int32_t>(c.aEntries));
        b.Header(static_cast<int32_t>(c.bEntries));
        MaterialSpec bare;
        for (uint64_t id = 0; id < c.aEntries; ++id) {
            bare.id = id;
            a.Material(bare);
        }
        for (uint64_t id = c.bFirstId; id < c.bFirstId + c.bEntries; ++id) {
            bare.id = id;
            b.Material(bare);
        }
        folder.Write("a.mtl", a.Build());
        folder.Write("b.mtl", b.Build());
        Folder before = folder.Snapshot();
        const std::string lines =
            LibraryLine("a.mtl", static_cast<long>(c.aEntries)) + LibraryLine("b.mtl", static_cast<long>(c.bEntries));
        RunResult info = RunMtlinfo(folder.Path());
        EXPECT_SAME_FILES(folder.Snapshot(), before);
        RunResult merge = RunTool(folder.Path());
        EXPECT_EQ(merge.out, kBanner + lines + MergeLine(static_cast<long>(c.ids)));
        if (c.ids <= 65536) {
            EXPECT_EQ(info.out, lines + MergeLine(static_cast<long>(c.ids)));
            EXPECT_EQ(info.exitStatus, 0);
            EXPECT_EQ(merge.err, "");
            EXPECT_EQ(merge.exitStatus, 0);
        } else {
            const std::string reason = std::to_string(c.ids) + " materials are more than a library can hold (65536)\n";
            EXPECT_EQ(info.out,
                      lines + MergeLine(static_cast<long>(c.ids)) + "default.mtl would be left unchanged: " + reason);
            EXPECT_EQ(info.exitStatus, 1);
            EXPECT_EQ(WithoutCarriageReturns(merge.err), "mtlmerge: default.mtl left unchanged: " + reason);
            EXPECT_EQ(merge.exitStatus, 1);
            EXPECT_SAME_FILES(folder.Snapshot(), before);
        }
    }
}

// On a case-sensitive folder, a second spelling of default.mtl is neither
// read nor written; the folder view lists it as skipped, and why.
TEST(MtlinfoEndToEnd, SecondSpellingOfDefaultLibraryIsListedAsSkipped) {
    struct Case {
        std::vector<std::string> spellings;  // each a library of its own
        std::string used;                    // the one the merge reads and writes
    };
    const Case cases[] = {
        {{"default.mtl", "DEFAULT.MTL"}, "default.mtl"},
        {{"Default.Mtl", "DEFAULT.MTL", "default.mtl"}, "default.mtl"},
        {{"Default.Mtl", "DEFAULT.MTL"}, "DEFAULT.MTL"},  // the first in listing order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spellings.front() + " ... " + c.spellings.back());
        TempFolder folder;
        std::map<std::string, Library> libraries;
        for (size_t k = 0; k < c.spellings.size(); ++k) {
            libraries[c.spellings[k]] = Range(1, 2 + k, static_cast<uint32_t>(k));
            folder.Write(c.spellings[k], BuildLibrary(libraries[c.spellings[k]]));
        }
        Library pack = Range(2, 3, 9);
        folder.Write("pack.mtl", BuildLibrary(pack));
        Folder before = folder.Snapshot();
        std::string skipped;
        std::vector<std::string> inListingOrder = {"DEFAULT.MTL", "Default.Mtl", "default.mtl"};
        for (const std::string& name : inListingOrder) {
            if (libraries.count(name) != 0 && name != c.used) {
                skipped +=
                    name + ": skipped: another spelling of default.mtl; only " + c.used + " is read and written\n";
            }
        }
        const Library& used = libraries[c.used];
        const long merged = static_cast<long>(MergedMaterials({used, pack}).size());
        RunResult info = RunMtlinfo(folder.Path());
        EXPECT_EQ(info.out, LibraryLine("default.mtl", static_cast<long>(used.size())) + skipped +
                                LibraryLine("pack.mtl", 3) + MergeLine(merged));
        EXPECT_EQ(info.exitStatus, 0);
        EXPECT_SAME_FILES(folder.Snapshot(), before);
        RunResult merge = RunTool(folder.Path());
        EXPECT_EQ(merge.exitStatus, 0) << merge.err;
        Folder expected = before;
        expected[c.used] = Merged({used, pack});
        expected[c.used + ".bak"] = BuildLibrary(used);
        expected[c.used + ".orig"] = BuildLibrary(used);
        EXPECT_SAME_FILES(folder.Snapshot(), expected);
    }
}

// The backup a merge made is mentioned beside default.mtl, with what
// --restore would do with it, and never merged nor counted; one that the
// merge could not replace is mtlmerge's refusal, foretold.
// The backup is mentioned, never merged, with what --restore would do with
// it, in --restore's own words: mtlmerge --restore then does just that.
TEST(MtlinfoEndToEnd, FolderViewMentionsTheBackupAndNeverMergesIt) {
    const Library pack = Range(2, 2, 1);
    const std::string backupOf4 = "default.mtl.bak: a backup of 4 materials, not merged; ";
    const std::string putsItBack = "mtlmerge --restore puts it back\n";
    const std::string wouldLeave = "mtlmerge --restore would leave default.mtl unchanged: ";
    const std::string notALibrary =
        "default.mtl.bak is not a valid material library (magic \"hi\" (the file ends "
        "after 2 bytes), a material library starts with \"MTLB\")";
    struct Case {
        const char* what;
        bool withDefault;
        Bytes backup;
        unsigned defaultMode, backupMode;  // 0: as written
        std::string line;
        std::string refusal;         // of a merge, after "default.mtl would be left unchanged: "; empty: the merge line
        std::string restoreRefusal;  // of --restore, after "left unchanged: "; empty: it restores
    };
    // Wine shows a file without write bits as read-only; root is held to
    // the mode all the same.
    const Case cases[] = {
        {"a backup", true, BuildLibrary(Range(40, 4, 2)), 0, 0, backupOf4 + putsItBack, "", ""},
        {"a backup and no default.mtl", false, BuildLibrary(Range(40, 4, 2)), 0, 0, backupOf4 + putsItBack, "", ""},
        {"a backup of one material", true, BuildLibrary(Range(40, 1, 2)), 0, 0,
         "default.mtl.bak: a backup of 1 material, not merged; " + putsItBack, "", ""},
        {"a backup that is no library",
         true,
         {'h', 'i'},
         0,
         0,
         "default.mtl.bak: a backup, not merged; " + wouldLeave + notALibrary + "\n",
         "",
         notALibrary},
        {"a read-only backup", true, BuildLibrary(Range(40, 4, 2)), 0, 0444,
         backupOf4 + wouldLeave + "its backup default.mtl.bak is read-only\n",
         "its backup default.mtl.bak is read-only", "its backup default.mtl.bak is read-only"},
        {"a read-only default.mtl", true, BuildLibrary(Range(40, 4, 2)), 0444, 0,
         backupOf4 + wouldLeave + "it is read-only\n", "it is read-only", "it is read-only"},
        // --restore has nothing to write, so nothing keeps it from being done.
        {"a read-only default.mtl that holds what the backup holds", true, BuildLibrary(Range(1, 3, 0)), 0444, 0,
         "default.mtl.bak: a backup of 3 materials, not merged; " + putsItBack, "it is read-only", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        if (c.withDefault) {
            folder.Write("default.mtl", BuildLibrary(Range(1, 3, 0)));
        }
        folder.Write("default.mtl.bak", c.backup);
        folder.Write("pack.mtl", BuildLibrary(pack));
        if (c.defaultMode != 0) {
            folder.SetMode("default.mtl", c.defaultMode);
        }
        if (c.backupMode != 0) {
            folder.SetMode("default.mtl.bak", c.backupMode);
        }
        Folder before = folder.Snapshot();
        RunResult view = RunMtlinfo(folder.Path());
        const std::string defaultLine = c.withDefault ? LibraryLine("default.mtl", 3) : "";
        const std::string last = MergeLine(c.withDefault ? 3 : 2) +
                                 (c.refusal.empty() ? "" : "default.mtl would be left unchanged: " + c.refusal + "\n");
        EXPECT_EQ(view.out, defaultLine + c.line + LibraryLine("pack.mtl", 2) + last);
        EXPECT_EQ(view.err, "");
        EXPECT_EQ(view.exitStatus, c.refusal.empty() ? 0 : 1);
        RunResult conflicts = RunMtlinfo(folder.Path(), {"--conflicts"});
        EXPECT_EQ(conflicts.out.find(".bak"), std::string::npos) << conflicts.out;
        EXPECT_EQ(conflicts.exitStatus, view.exitStatus) << "the status mtlmerge would end with";
        EXPECT_SAME_FILES(folder.Snapshot(), before);

        RunOptions restore;
        restore.arguments = {"--restore"};
        RunResult restored = RunTool(folder.Path(), restore);
        if (c.restoreRefusal.empty()) {
            EXPECT_EQ(restored.err, "");
            EXPECT_EQ(restored.exitStatus, 0);
            EXPECT_EQ(folder.Read("default.mtl"), c.backup);
        } else {
            EXPECT_EQ(WithoutCarriageReturns(restored.err),
                      "mtlmerge: default.mtl left unchanged: " + c.restoreRefusal + "\n");
            EXPECT_EQ(restored.exitStatus, 1);
            EXPECT_SAME_FILES(folder.Snapshot(), before);
        }
    }
}

// The original is shown with what --rebuild would do, and how many of
// default.mtl's materials a rebuild would drop; it is never merged, and
// --conflicts does not read it. What mtlinfo says is what --rebuild does.
TEST(MtlinfoEndToEnd, FolderViewMentionsTheOriginalAndWhatARebuildWouldDrop) {
    const Library pack = Range(2, 2, 1);
    const std::string wouldLeave = "mtlmerge --rebuild would leave default.mtl unchanged: ";
    const std::string notALibrary =
        "default.mtl.orig is not a valid material library (magic \"hi\" (the file ends after 2 bytes), a material "
        "library starts with \"MTLB\")";
    struct Case {
        const char* what;
        std::function<void(const TempFolder&)> original;
        bool readOnlyDefault;
        std::string line;
        int drops;                   // the materials of default.mtl a rebuild drops
        std::string refusal;         // of a merge, after "default.mtl would be left unchanged: "; empty: none
        std::string rebuildRefusal;  // of --rebuild, after "left unchanged: "; empty: it rebuilds
        bool upToDate = false;       // default.mtl holds what a merge and a rebuild write: neither writes
    };
    auto library = [](Library materials) {
        return [materials](const TempFolder& f) { f.Write("default.mtl.orig", BuildLibrary(materials)); };
    };
    // Wine shows a file without write bits as read-only; root is held to
    // the mode all the same.
    const Case cases[] = {
        {"an original that holds what the pack does not", library(Range(1, 2, 0)), false,
         "default.mtl.orig: the original of 2 materials, not merged; mtlmerge --rebuild merges from it\n", 0, "", ""},
        {"an original without one of default.mtl's materials", library(Range(5, 2, 0)), false,
         "default.mtl.orig: the original of 2 materials, not merged; mtlmerge --rebuild merges from it\n", 1, "", ""},
        {"an original that is no library",
         [](const TempFolder& f) {
             f.Write("default.mtl.orig", {'h', 'i'});
         },
         false, "default.mtl.orig: the original, not merged; " + wouldLeave + notALibrary + "\n", 0, "", notALibrary},
        {"a folder named like the original", [](const TempFolder& f) { f.MakeFolder("default.mtl.orig"); }, false,
         "default.mtl.orig: the original, not merged; " + wouldLeave +
             "default.mtl.orig cannot be read: not a regular file but a folder\n",
         0, "its original default.mtl.orig is not a regular file",
         "default.mtl.orig cannot be read: not a regular file but a folder"},
        {"a read-only default.mtl", library(Range(1, 2, 0)), true,
         "default.mtl.orig: the original of 2 materials, not merged; " + wouldLeave + "it is read-only\n", 0,
         "it is read-only", "it is read-only"},
        // What a refused rebuild would drop is not said: it drops nothing.
        {"a read-only default.mtl, and an original without one of its materials", library(Range(5, 2, 0)), true,
         "default.mtl.orig: the original of 2 materials, not merged; " + wouldLeave + "it is read-only\n", 0,
         "it is read-only", "it is read-only"},
        {"a read-only default.mtl that holds what a rebuild writes",
         [pack](const TempFolder& f) {
             f.Write("default.mtl.orig", BuildLibrary(Range(1, 2, 0)));
             f.Write("default.mtl", Merged({Range(1, 2, 0), pack}));
         },
         true, "default.mtl.orig: the original of 2 materials, not merged; mtlmerge --rebuild merges from it\n", 0, "",
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.Write("default.mtl", BuildLibrary(Range(1, 3, 0)));
        c.original(folder);
        folder.Write("pack.mtl", BuildLibrary(pack));
        if (c.readOnlyDefault) {
            folder.SetMode("default.mtl", 0444);
        }
        Folder before = folder.Snapshot();
        RunResult view = RunMtlinfo(folder.Path());
        const std::string last =
            MergeLine(3) + (c.refusal.empty() ? "" : "default.mtl would be left unchanged: " + c.refusal + "\n") +
            (c.upToDate ? "default.mtl is already up to date: mtlmerge would write nothing.\n" : "");
        const std::string drop = c.drops == 0 ? ""
                                              : "mtlmerge --rebuild would drop 1 material of default.mtl that no "
                                                "library here holds; after a game update has replaced default.mtl, "
                                                "remove default.mtl.orig so that the next merge keeps the new one "
                                                "as the original.\n";
        EXPECT_EQ(view.out, LibraryLine("default.mtl", 3) + c.line + LibraryLine("pack.mtl", 2) + last + drop);
        EXPECT_EQ(view.err, "");
        EXPECT_EQ(view.exitStatus, c.refusal.empty() ? 0 : 1);
        // The original's id 2 is defined by default.mtl and the pack too.
        RunResult conflicts = RunMtlinfo(folder.Path(), {"--conflicts"});
        EXPECT_EQ(conflicts.out.find(".orig"), std::string::npos) << conflicts.out;
        EXPECT_EQ(conflicts.exitStatus, view.exitStatus) << "the status mtlmerge would end with";
        EXPECT_SAME_FILES(folder.Snapshot(), before);

        RunOptions rebuild;
        rebuild.arguments = {"--rebuild"};
        RunResult rebuilt = RunTool(folder.Path(), rebuild);
        if (c.rebuildRefusal.empty()) {
            EXPECT_EQ(rebuilt.err, "");
            EXPECT_EQ(rebuilt.exitStatus, 0);
            EXPECT_EQ(rebuilt.out.find("dropped") != std::string::npos, c.drops != 0) << rebuilt.out;
            if (c.upToDate) {
                EXPECT_SAME_FILES(folder.Snapshot(), before);
            }
        } else {
            EXPECT_EQ(WithoutCarriageReturns(rebuilt.err),
                      "mtlmerge: default.mtl left unchanged: " + c.rebuildRefusal + "\n");
            EXPECT_EQ(rebuilt.exitStatus, 1);
            EXPECT_SAME_FILES(folder.Snapshot(), before);
        }
    }
}

// A rebuild counts materials, not entries: an id that default.mtl holds
// twice is dropped once, and ids that the original and a pack both define
// are held once, also where their entries together are more than a library
// can hold. mtlinfo foretells what --rebuild then does.
TEST(MtlinfoEndToEnd, ARebuildCountsEachIdOnce) {
    auto bare = [](std::vector<uint64_t> ids) {
        LibraryBuilder library;
        library.Header(static_cast<int32_t>(ids.size()));
        for (uint64_t id : ids) {
            MaterialSpec material;
            material.id = id;
            library.Material(material);
        }
        return library.Build();
    };
    auto upTo = [](uint64_t count) {
        std::vector<uint64_t> ids(count);
        for (uint64_t id = 0; id < count; ++id) {
            ids[id] = id;
        }
        return ids;
    };
    struct Case {
        const char* what;
        std::vector<uint64_t> current, original, pack;  // an empty pack: none
        long held;                                      // by the rebuild
        int drops;
    };
    const Case cases[] = {
        {"an id twice in default.mtl", {1, 5, 5}, {1}, {}, 1, 1},
        {"40,000 original and 30,000 of them in a pack", upTo(30000), upTo(40000), upTo(30000), 40000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.Write("default.mtl", bare(c.current));
        folder.Write("default.mtl.orig", bare(c.original));
        std::string packLine;
        if (!c.pack.empty()) {
            folder.Write("pack.mtl", bare(c.pack));
            packLine = LibraryLine("pack.mtl", static_cast<long>(c.pack.size()));
        }
        const Folder before = folder.Snapshot();
        RunResult view = RunMtlinfo(folder.Path());
        const std::string originalLine = "default.mtl.orig: the original of " + std::to_string(c.original.size()) +
                                         (c.original.size() == 1 ? " material" : " materials") +
                                         ", not merged; mtlmerge --rebuild merges from it\n";
        EXPECT_NE(view.out.find(originalLine), std::string::npos) << view.out;
        const std::string drop = "mtlmerge --rebuild would drop 1 material of default.mtl";
        EXPECT_EQ(view.out.find(drop) != std::string::npos, c.drops == 1) << view.out;
        EXPECT_EQ(view.out.find("would drop 2"), std::string::npos) << view.out;
        EXPECT_EQ(view.err, "");
        EXPECT_EQ(view.exitStatus, 0);
        EXPECT_EQ(folder.Snapshot(), before);

        RunOptions rebuild;
        rebuild.arguments = {"--rebuild"};
        RunResult rebuilt = RunTool(folder.Path(), rebuild);
        const std::string dropped =
            c.drops == 0 ? ""
                         : "1 material of the replaced default.mtl is in no library here and was dropped; mtlmerge "
                           "--restore puts it back.\n";
        EXPECT_EQ(rebuilt.out, kBanner + LibraryLine("default.mtl.orig", static_cast<long>(c.original.size())) +
                                   packLine + MergeLine(c.held) + dropped);
        EXPECT_EQ(rebuilt.err, "");
        EXPECT_EQ(rebuilt.exitStatus, 0);
        EXPECT_EQ(folder.Read("default.mtl"), bare(c.original));
        EXPECT_EQ(folder.Read("default.mtl.bak"), bare(c.current));
    }
}

// The first merge keeps the original, the folder's one way to take a pack
// out again; where the original's name is a link (whatever it leads to, or
// nothing, or itself), that is no original of the folder's own, and a merge
// is refused before anything is written, as mtlinfo foretells. Under Wine a
// Linux link is no link to the Windows build; one that leads to itself is a
// name that cannot be examined.
TEST(MtlinfoEndToEnd, AnOriginalThatIsALinkIsRefusedAndForetold) {
    TempFolder elsewhere;
    elsewhere.Write("lib.mtl", BuildLibrary(Range(1, 2, 0)));
    struct Case {
        const char* what;
        std::string leadsTo;
        bool onWine;
    };
    const Case cases[] = {
        {"a link to itself", "default.mtl.orig", true},
        {"a link that leads nowhere", "gone.mtl.orig", false},
        {"a link to a library elsewhere", elsewhere.PathOf("lib.mtl"), false},
        {"a link to a library in the folder", "pack.mtl", false},
    };
    for (const Case& c : cases) {
        if (ToolRunsUnderWine() && !c.onWine) {
            continue;
        }
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.Write("default.mtl", BuildLibrary(Range(1, 3, 0)));
        folder.Write("pack.mtl", BuildLibrary(Range(2, 2, 1)));
        std::filesystem::create_symlink(c.leadsTo, folder.PathOf("default.mtl.orig"));
        const Folder before = folder.Snapshot();
        RunResult view = RunMtlinfo(folder.Path());
        RunResult merge = RunTool(folder.Path());
        const std::string foretold = "\ndefault.mtl would be left unchanged: ";
        const size_t at = view.out.rfind(foretold);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no refusal foretold: " << view.out;
            continue;
        }
        const std::string refusal =
            view.out.substr(at + foretold.size(), view.out.find('\n', at + 1) + 1 - (at + foretold.size()));
        if (ToolRunsUnderWine()) {
            EXPECT_EQ(refusal.rfind("its original default.mtl.orig cannot be examined: ", 0), 0u) << refusal;
        } else {
            EXPECT_EQ(refusal, "its original default.mtl.orig is not a regular file\n");
        }
        EXPECT_EQ(view.exitStatus, 1);
        EXPECT_EQ(merge.out, kBanner + LibraryLine("default.mtl", 3) + LibraryLine("pack.mtl", 2) + MergeLine(3));
        EXPECT_EQ(WithoutCarriageReturns(merge.err), "mtlmerge: default.mtl left unchanged: " + refusal);
        EXPECT_EQ(merge.exitStatus, 1);
        EXPECT_SAME_FILES(folder.Snapshot(), before);
    }
}

// A text .mtl of another program is passed over, as the merge passes it
// over in silence: said, with why, and no failure.
TEST(MtlinfoEndToEnd, NothingToMergeIsSaid) {
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(Range(1, 2, 0)));
    folder.Write("notes.mtl", {'h', 'i', '\n'});
    Folder before = folder.Snapshot();
    RunResult run = RunMtlinfo(folder.Path());
    EXPECT_EQ(run.out,
              "default.mtl: 2 materials\n"
              "notes.mtl: passed over: magic \"hi\\x0A\" (the file ends after 3 bytes), a material library "
              "starts with \"MTLB\"\n"
              "\n"
              "No library besides default.mtl would be read, so nothing would be written.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

TEST(MtlinfoEndToEnd, NamedFilesGetTheirVerdictWhateverTheirName) {
    TempFolder folder;
    folder.Write("pack.bin", BuildLibrary(Range(1, 2, 0)));
    folder.Write("one byte more", LibraryBuilder().Header(1).Material(MakeMaterial(4)).Text("x").Build());
    folder.Write("-dash.mtl", BuildLibrary({}));
    folder.Write("-", BuildLibrary(Range(7, 1, 0)));  // a lone dash is a name, not an option
    folder.Write("newer.mtl", LibraryBuilder().Header(0, 0, 58).Build());
    folder.Write("empty.mtl", {});
    folder.MakeFolder("sub");
    Folder before = folder.Snapshot();

    RunResult good = RunMtlinfo(folder.Path(), {"pack.bin", "one byte more", "-", "--", "-dash.mtl"});
    EXPECT_EQ(good.out,
              "pack.bin: 2 materials\n"
              "one byte more: 1 materials (1 byte after the last entry is ignored)\n"
              "-: 1 materials\n"
              "-dash.mtl: 0 materials\n");
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(good.exitStatus, 0);
    RunResult dash = RunMtlinfo(folder.Path(), {"-"});
    EXPECT_EQ(dash.out, "-: 1 materials\n");
    EXPECT_EQ(dash.err, "");
    EXPECT_EQ(dash.exitStatus, 0);

    RunResult bad = RunMtlinfo(folder.Path(), {"newer.mtl", "pack.bin", "empty.mtl"});
    EXPECT_EQ(bad.out,
              "newer.mtl: left out: version 58, this tool reads 57\n"
              "pack.bin: 2 materials\n"
              "empty.mtl: passed over: an empty file, not a material library\n");
    EXPECT_EQ(bad.err, "");
    EXPECT_EQ(bad.exitStatus, 1);
    // An empty file is no library, which a merge passes over in silence.
    RunResult empty = RunMtlinfo(folder.Path(), {"empty.mtl", "pack.bin"});
    EXPECT_EQ(empty.out, "empty.mtl: passed over: an empty file, not a material library\npack.bin: 2 materials\n");
    EXPECT_EQ(empty.exitStatus, 0);

    // A folder among the names is no library, and is skipped as the
    // folder view skips one (alone, it is a folder to view).
    RunResult withFolder = RunMtlinfo(folder.Path(), {"sub", "pack.bin"});
    EXPECT_EQ(withFolder.out, "sub: skipped: a folder\npack.bin: 2 materials\n");
    EXPECT_EQ(withFolder.err, "");
    EXPECT_EQ(withFolder.exitStatus, 0);

    // What is not there at all is a mistake of the command line, as for
    // mtlmerge a folder that cannot be entered: one line, before anything
    // is read.
    // ("/help" alone is the help on Windows, and a name elsewhere.)
    const std::vector<std::string> slashWord =
        ToolRunsUnderWine() ? std::vector<std::string>{"--", "/help"} : std::vector<std::string>{"/help"};
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"pack.bin", "missing.mtl"}, slashWord, {"--list", "missing.mtl"}, {"--", "gone/pack.mtl"}}) {
        SCOPED_TRACE(arguments.back());
        RunResult missing = RunMtlinfo(folder.Path(), arguments);
        const std::string start = "mtlinfo: " + arguments.back() + " was not read: ";
        const std::string err = WithoutCarriageReturns(missing.err);
        EXPECT_EQ(err.rfind(start, 0), 0u) << err;
        EXPECT_GT(err.size(), start.size() + 1) << "no reason given: " << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(missing.exitStatus, 2);
    }
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

// Names in any script reach the program whole: on Windows a name the ANSI
// code page cannot hold arrives only through the wide-character command line.
TEST(MtlinfoEndToEnd, NamedFilesInAnyScript) {
    TempFolder folder;
    const std::vector<std::string> names = {"Ωmega.mtl", "日本.mtl", "🎨paint.mtl", "café.mtl"};
    uint64_t first = 1;
    std::string expected;
    for (const std::string& name : names) {
        folder.Write(name, BuildLibrary(Range(first, first + 1, 0)));
        expected += AsToolPrints(name) + ": " + std::to_string(first + 1) + " materials\n";
        ++first;
    }
    Folder before = folder.Snapshot();
    RunResult run = RunMtlinfo(folder.Path(), names);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

TEST(MtlinfoEndToEnd, ListShowsEachEntryAsTheWriterWouldWriteIt) {
    MaterialSpec granite = MakeMaterial(1, 0, 2, 1);
    granite.name = "Granite";
    granite.params[1].values.resize(6);  // not a multiple of 4
    granite.textures[0].name = "granite.dds";
    MaterialSpec oak = MakeMaterial(~uint64_t{0}, 0, 0, 1);
    oak.name = std::string("Oak\0old", 7);
    oak.textures[0].name = std::string("oak.dds\0x", 9);
    MaterialSpec stein = MakeMaterial(1, 1, 1, 0);  // replaces granite
    stein.name = "Stein_\xC3\xA4";
    stein.params[0].values.resize(1);
    MaterialSpec plain = MakeMaterial(5, 0, 0, 2);
    plain.name = "";
    plain.textures[0].name = "a\"b\\c";
    plain.textures[1].name = "tab\there";
    MaterialSpec pebble = MakeMaterial(9, 0, 2, 0);  // a one-byte value is not one value
    pebble.name = "Pebble";
    pebble.params[0].values.resize(1);
    pebble.params[1].values.resize(4);
    TempFolder folder;
    folder.Write("mixed.mtl", BuildLibrary({granite, oak, stein, plain, pebble}));
    Folder before = folder.Snapshot();

    RunResult run = RunMtlinfo(folder.Path(), {"--list", "mixed.mtl"});
    EXPECT_EQ(
        run.out,
        "0x0000000000000001 \"Granite\", 2 params (4, 6 bytes), 1 texture (\"granite.dds\"); replaced by entry 3\n"
        "0xffffffffffffffff \"Oak\" (cut at a NUL from \"Oak\\x00old\"), 0 params, "
        "1 texture (\"oak.dds\" (cut at a NUL from \"oak.dds\\x00x\"))\n"
        "0x0000000000000001 \"Stein_\\xC3\\xA4\", 1 param (1 byte), 0 textures\n"
        "0x0000000000000005 \"\", 0 params, 2 textures (\"a\\x22b\\x5Cc\", \"tab\\x09here\")\n"
        "0x0000000000000009 \"Pebble\", 2 params (1, 4 bytes), 0 textures\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

TEST(MtlinfoEndToEnd, ListOfALibraryLeftOutIsItsVerdict) {
    TempFolder folder;
    Bytes cut = BuildLibrary({MakeMaterial(1), MakeMaterial(2)});
    cut.resize(16 + EntrySize(MakeMaterial(1)) + 5);
    folder.Write("cut.mtl", cut);
    RunResult run = RunMtlinfo(folder.Path(), {"--list", "cut.mtl"});
    EXPECT_EQ(run.out, "cut.mtl: left out: entry 2 of 2 (at byte " + std::to_string(16 + EntrySize(MakeMaterial(1))) +
                           "): the id needs 8 bytes, but 5 bytes are left\n");
    EXPECT_EQ(run.exitStatus, 1);
}

TEST(MtlinfoEndToEnd, ListsTheLargestLibrary) {
    LibraryBuilder builder;
    builder.Header(65536);
    MaterialSpec bare;
    bare.name = "m";
    for (uint64_t id = 0; id < 65536; ++id) {
        bare.id = id * 3;
        builder.Material(bare);
    }
    TempFolder folder;
    folder.Write("full.mtl", builder.Build());
    RunResult run = RunMtlinfo(folder.Path(), {"--list", "full.mtl"});
    EXPECT_EQ(run.exitStatus, 0);
    const std::string first = "0x0000000000000000 \"m\", 0 params, 0 textures\n";
    const std::string last = "\n0x000000000002fffd \"m\", 0 params, 0 textures\n";
    ASSERT_GT(run.out.size(), first.size() + last.size());
    EXPECT_EQ(run.out.substr(0, first.size()), first);
    EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 65536);
}

TEST(MtlinfoEndToEnd, UsageErrorsGoToStandardError) {
    const std::vector<std::vector<std::string>> misuses = {
        {"--bogus"},
        {"-x"},
        {"--list"},
        {"--list", "a.mtl", "b.mtl"},
        {"--conflicts", "a", "b"},
        {"a.mtl", "--list"},
        {"--help", "a.mtl"},
        {"--version", "--help"},
        {"--"},
        {""},
        {"--list", ""},
    };
    TempFolder folder;
    for (const std::vector<std::string>& arguments : misuses) {
        SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
        RunResult run = RunMtlinfo(folder.Path(), arguments);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("mtlinfo: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    }
    RunResult help = RunMtlinfo(folder.Path(), {"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out.rfind("Usage: mtlinfo", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--conflicts"), std::string::npos);
    for (const char* otherSpelling : {"-h", "/?"}) {
        RunResult same = RunMtlinfo(folder.Path(), {otherSpelling});
        EXPECT_EQ(same.out, help.out) << otherSpelling;
        EXPECT_EQ(same.exitStatus, 0) << otherSpelling;
    }
    RunResult version = RunMtlinfo(folder.Path(), {"--version"});
    EXPECT_EQ(version.out, "mtlinfo 1.0.0\n");
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_SAME_FILES(folder.Snapshot(), Folder{});
}

// --conflicts looks at a folder: a pack given in its place (dropped, or
// named) is said to be a file, with what to give instead, and nothing is
// read. Files named without it get their verdicts, as ever.
TEST(MtlinfoEndToEnd, APackGivenToConflictsIsSaidToBeAFile) {
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(Range(1, 3, 0)));
    folder.Write("stone.mtl", BuildLibrary(Range(2, 2, 1)));
    const Folder before = folder.Snapshot();
    const std::string stone = AsToolNamesIt(folder.PathOf("stone.mtl"));
    for (const std::string& given : {std::string("stone.mtl"), stone}) {
        SCOPED_TRACE(given);
        for (bool json : {false, true}) {
            std::vector<std::string> arguments = {"--conflicts", given};
            if (json) {
                arguments.push_back("--json");
            }
            RunResult run = RunMtlinfo(folder.Path(), arguments);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(WithoutCarriageReturns(run.err),
                      "mtlinfo: " + given +
                          " is a file, but --conflicts looks at a whole folder: name the folder that holds the "
                          "packs, or start mtlinfo in it\n");
            EXPECT_EQ(run.exitStatus, 2);
        }
    }
    RunResult named = RunMtlinfo(folder.Path(), {stone});
    EXPECT_EQ(named.out, LibraryLine(stone, 2));
    EXPECT_EQ(named.exitStatus, 0);
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

// A control character of a name is shown escaped in every mode, as --list
// shows the names a library holds: the folder view, the verdicts on named
// files, --conflicts and the usage errors.
TEST(MtlinfoEndToEnd, ControlCharactersOfNamesAreShownEscaped) {
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(Range(1, 2, 0)));
    folder.Write("esc\x1B[2J.mtl", BuildLibrary(Range(2, 2, 1)));
    folder.Write("new\nline.mtl", LibraryBuilder().Header(0, 0, 58).Build());
    folder.MakeFolder("tab\tfolder.mtl");
    Folder before = folder.Snapshot();
    const std::string esc = "esc\\x1B[2J.mtl", newline = "new\\x0Aline.mtl";
    if (ToolRunsUnderWine()) {
        // Wine lists such names, which no Windows file may have, but opens
        // none of them: each gets its verdict, escaped all the same.
        RunResult view = RunMtlinfo(folder.Path());
        const std::string err = WithoutCarriageReturns(view.err);
        EXPECT_EQ((view.out + err).find_first_of("\x1B\t"), std::string::npos) << view.out << err;
        for (const std::string& name : {esc, newline}) {
            EXPECT_NE(err.find("mtlinfo: " + name + " was not read: "), std::string::npos) << err;
        }
        EXPECT_NE(view.out.find("\ntab\\x09folder.mtl: skipped: a folder\n"), std::string::npos) << view.out;
        EXPECT_SAME_FILES(folder.Snapshot(), before);
        return;
    }
    RunResult view = RunMtlinfo(folder.Path());
    EXPECT_EQ(view.out, LibraryLine("default.mtl", 2) + LibraryLine(esc, 2) + newline +
                            ": left out: version 58, this tool reads 57\n"
                            "tab\\x09folder.mtl: skipped: a folder\n" +
                            MergeLine(3));
    RunResult named = RunMtlinfo(folder.Path(), {"new\nline.mtl", "esc\x1B[2J.mtl"});
    EXPECT_EQ(named.out, newline + ": left out: version 58, this tool reads 57\n" + LibraryLine(esc, 2));
    RunResult conflicts = RunMtlinfo(folder.Path(), {"--conflicts"});
    EXPECT_EQ(conflicts.out,
              "0x0000000000000002: default.mtl (entry 2), " + esc +
                  " (entry 1, wins)\n\n"
                  "default.mtl: 2 entries, 2 new, 0 replacing an earlier definition, 1 replaced by a later "
                  "library\n" +
                  esc +
                  ": 2 entries, 1 new, 1 replacing an earlier definition, 0 replaced by "
                  "a later library\n" +
                  newline + ": left out: version 58, this tool reads 57\n");
    RunResult misuse = RunMtlinfo(folder.Path(), {"--x\x1B"});
    EXPECT_EQ(WithoutCarriageReturns(misuse.err), "mtlinfo: unknown option --x\\x1B (see mtlinfo --help)\n");
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

// mtlinfo only reads: in every mode, whatever it has to tell of default.mtl
// and its backup (a merge, or a refusal because either is read-only), no
// file of the folder is opened for writing, made, changed or removed, as a
// file watcher sees it.
TEST(MtlinfoEndToEnd, OpensNothingForWriting) {
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only default.mtl and backup" : "default.mtl and backup that may be replaced");
        TempFolder folder;
        folder.Write("default.mtl", BuildLibrary(Range(1, 3, 0)));
        folder.Write("default.mtl.bak", BuildLibrary(Range(1, 2, 0)));
        folder.Write("pack.mtl", BuildLibrary(Range(2, 3, 1)));
        if (readOnly) {
            folder.SetMode("default.mtl", 0444);
            folder.SetMode("default.mtl.bak", 0444);
        }
        Folder before = folder.Snapshot();
        for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
                 {}, {"--conflicts"}, {"default.mtl", "pack.mtl"}, {"--list", "default.mtl"}}) {
            SCOPED_TRACE(arguments.empty() ? "the folder" : arguments[0]);
            FolderWatch watch(folder.Path());
            RunResult run = RunMtlinfo(folder.Path(), arguments);
            EXPECT_EQ(run.err, "");
            const std::vector<std::string> events = watch.Events();
            EXPECT_EQ(Changes(events), std::vector<std::string>{});
            EXPECT_NE(std::find(events.begin(), events.end(), "CLOSE_NOWRITE default.mtl"), events.end());
        }
        EXPECT_SAME_FILES(folder.Snapshot(), before);
    }
}

// What mtlinfo says is all it does: standard output that cannot be written
// (a full disk, a closed stream, a pipe whose reader is gone) is said on
// standard error, and the run failed.
TEST(MtlinfoEndToEnd, AReportThatCannotBeWrittenIsSaid) {
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(Range(1, 2, 0)));
    folder.Write("pack.mtl", BuildLibrary(Range(3, 2, 0)));
    Folder before = folder.Snapshot();
    for (ToolStreams streams : {ToolStreams::OutputFull, ToolStreams::OutputClosed, ToolStreams::OutputBroken}) {
        if (streams == ToolStreams::OutputClosed && ToolRunsUnderWine()) {
            continue;  // a Windows program given no output handle has nobody to tell
        }
        for (const std::vector<std::string>& arguments :
             std::vector<std::vector<std::string>>{{}, {"pack.mtl"}, {"--list", "pack.mtl"}, {"--conflicts"}}) {
            SCOPED_TRACE(::testing::Message() << "streams " << static_cast<int>(streams) << ", "
                                              << (arguments.empty() ? "the folder" : arguments[0]));
            RunOptions options;
            options.streams = streams;
            RunResult run = RunMtlinfo(folder.Path(), arguments, options);
            const std::string start = "mtlinfo: standard output could not be written: ";
            const std::string err = WithoutCarriageReturns(run.err);
            EXPECT_EQ(err.rfind(start, 0), 0u) << err;
            EXPECT_GT(err.size(), start.size() + 1) << "no reason given: " << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
            EXPECT_EQ(run.exitStatus, 1);
        }
    }
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

// mtlinfo run with one file of the folder changed while it reads it: its
// `when`-th `call` on the file (strace's name) is held back for a moment on
// its way out, and `change` is done meanwhile.
RunResult RunMtlinfoChangingAFile(const TempFolder& folder, const std::vector<std::string>& arguments,
                                  const std::string& name, const std::string& call, int when,
                                  const std::function<void()>& change) {
    TempFolder logs;
    const std::string log = logs.PathOf("trace.log");
    RunOptions options;
    options.command = CommandWords("MTLINFO_TOOL", MTLINFO_BINARY);
    options.arguments = arguments;
    options.timeoutSeconds = 60;
    // The path as the program names it, in its folder.
    options.runner = UnderStrace({"-f", "-qq", "-o", log, "-P", name, "-e", "trace=" + call, "-e",
                                  "inject=" + call + ":delay_exit=1500000:when=" + std::to_string(when)});
    RunningTool tool = StartTool(folder.Path(), options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool held = false;
    while (!held && std::chrono::steady_clock::now() < deadline) {
        std::ifstream trace(log);
        std::stringstream text;
        text << trace.rdbuf();
        held = text.str().find("(DELAYED)") != std::string::npos;
        if (!held) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(held) << "the call was never made";
    change();
    RunResult run = FinishTool(tool);
    // The tracer says how it found the path, on the same stream.
    const std::string tracerLine = "strace: Requested path \"" + name + "\" resolved into ";
    if (run.err.rfind(tracerLine, 0) == 0) {
        run.err.erase(0, run.err.find('\n') + 1);
    }
    return run;
}

// default.mtl that grows between mtlinfo's reading of it and the second
// reading that finds it the merge already: not up to date, as its bytes
// now end otherwise, which mtlmerge then writes.
TEST(MtlinfoEndToEnd, ADefaultLibraryThatGrowsMeanwhileIsNotUpToDate) {
    if (ToolRunsUnderWine() || std::system("strace -V >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "holds back a system call of a Linux binary (strace)";
    }
    TempFolder folder;
    const Library base = Range(1, 3, 0), pack = Range(2, 2, 1);
    folder.Write("default.mtl", Merged({base, pack}));
    folder.Write("pack.mtl", BuildLibrary(pack));
    const std::string lines = LibraryLine("default.mtl", 3) + LibraryLine("pack.mtl", 2) + MergeLine(3);
    ASSERT_EQ(RunMtlinfo(folder.Path()).out,
              lines + "default.mtl is already up to date: mtlmerge would write nothing.\n");
    // Its second opening: the reading that compares.
    RunResult run = RunMtlinfoChangingAFile(folder, {}, "default.mtl", "openat", 2, [&folder] {
        std::ofstream(folder.PathOf("default.mtl"), std::ios::app | std::ios::binary) << "more";
    });
    EXPECT_EQ(run.out, lines);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    RunResult merge = RunTool(folder.Path());
    EXPECT_EQ(merge.exitStatus, 0);
    EXPECT_EQ(folder.Read("default.mtl"), Merged({base, pack})) << "mtlmerge wrote it";
}

// A library that shrinks or grows while mtlinfo checks it, a few bytes at a
// time, after its size was taken: judged by the bytes that are there, as
// mtlinfo then judges the file as it is.
TEST(MtlinfoEndToEnd, ALibraryThatChangesSizeWhileItIsCheckedIsJudgedByItsBytes) {
    if (ToolRunsUnderWine() || std::system("strace -V >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "holds back a system call of a Linux binary (strace)";
    }
    const Bytes whole = BuildLibrary(Range(1, 3, 0));
    const size_t firstEnd = 16 + LibraryBuilder().Material(Range(1, 1, 0)[0]).Build().size();
    struct Case {
        const char* what;
        Bytes before, after;
    };
    const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(firstEnd + 5));
    // Larger than the window the check reads at a time, which the first
    // read then fills.
    const Bytes large = BuildLibrary(Range(1, 1500, 0));
    const Case cases[] = {
        {"cut inside its second entry", whole, cut},
        {"cut after its header", whole, Bytes(whole.begin(), whole.begin() + 16)},
        {"completed", cut, whole},
        {"completed, beyond a window", Bytes(large.begin(), large.begin() + 100), large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.Write("lib.mtl", c.before);
        // The first read takes the header; the entries come after it.
        RunResult run = RunMtlinfoChangingAFile(folder, {"lib.mtl"}, "lib.mtl", "pread64", 1,
                                                [&] { folder.Write("lib.mtl", c.after); });
        RunResult now = RunMtlinfo(folder.Path(), {"lib.mtl"});
        EXPECT_EQ(run.out, now.out);
        EXPECT_EQ(run.err, now.err);
        EXPECT_EQ(run.exitStatus, now.exitStatus);
    }
}

// Output to a pipe that takes a few KiB at a time and does not wait
// (non-blocking, as a program that reads slowly may hand it on): written
// whole, every byte once and in order, however short each write falls.
TEST(MtlinfoEndToEnd, AReportToASlowNonBlockingPipeIsWholeAndInOrder) {
    if (ToolRunsUnderWine()) {
        GTEST_SKIP() << "a Linux pipe's own writes";
    }
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(Range(1, 3, 0)));
    for (int k = 0; k < 300; ++k) {
        char name[48];
        std::snprintf(name, sizeof name, "pack_of_the_stone_set_%03d.mtl", k);
        folder.Write(name, BuildLibrary(Range(10 + static_cast<uint64_t>(k), 1, 1)));
    }
    const RunResult whole = RunMtlinfo(folder.Path());
    ASSERT_EQ(whole.exitStatus, 0);
    ASSERT_GT(whole.out.size(), 3u * 4096);
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--json"}}) {
        SCOPED_TRACE(arguments.empty() ? "lines" : "JSON");
        const std::string expected = arguments.empty() ? whole.out : RunMtlinfo(folder.Path(), arguments).out;
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
        ASSERT_EQ(fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
        std::vector<std::string> words = CommandWords("MTLINFO_TOOL", MTLINFO_BINARY);
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            dup2(ends[1], 1);
            close(ends[0]);
            close(ends[1]);
            if (chdir(folder.Path().c_str()) == 0) {
                execvp(argv[0], argv.data());
            }
            _exit(127);
        }
        close(ends[1]);
        std::string got;
        char chunk[1000];
        for (;;) {
            usleep(2000);  // slower than the program writes
            ssize_t n = read(ends[0], chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            got.append(chunk, static_cast<size_t>(n));
        }
        close(ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST(MtlinfoEndToEnd, FileThatCannotBeOpenedGivesTheSystemsReason) {
    if (ToolRunsUnderWine() || !CanSwitchToNobody()) {
        GTEST_SKIP() << "needs root, to run as an unprivileged user whom a mode keeps out";
    }
    TempFolder folder;
    folder.Write("default.mtl", BuildLibrary(Range(1, 2, 0)));
    folder.Write("locked.mtl", BuildLibrary(Range(3, 2, 0)));
    folder.Write("open.mtl", BuildLibrary(Range(5, 2, 0)));
    folder.SetMode("locked.mtl", 0);
    folder.GiveToNobody("default.mtl");
    Folder before = folder.Snapshot();
    RunOptions asNobody;
    asNobody.asNobody = true;
    // As mtlmerge says it: on standard error, with the program's name, in
    // its place among the lines (both streams in one pipe here).
    asNobody.streams = ToolStreams::OnePipe;
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {"default.mtl", "locked.mtl", "open.mtl"}}) {
        SCOPED_TRACE(arguments.empty() ? "the folder" : "named");
        RunResult run = RunMtlinfo(folder.Path(), arguments, asNobody);
        EXPECT_EQ(run.out,
                  "default.mtl: 2 materials\n"
                  "mtlinfo: locked.mtl was not read: Permission denied\n"
                  "open.mtl: 2 materials\n" +
                      std::string(arguments.empty() ? "\nMerging libraries: 4 materials.\n" : ""));
        EXPECT_EQ(run.exitStatus, 1);
    }
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

// A folder named that its user may not read is a folder all the same, not a
// file that cannot be opened: every view of it refuses as mtlmerge refuses
// it, in the same words and with the same exit status, whether the folder
// cannot be entered (2) or entered but not listed (1); among other names it
// is skipped.
TEST(MtlinfoEndToEnd, AFolderThatMayNotBeReadIsRefusedAsTheMergeRefusesIt) {
    if (ToolRunsUnderWine() || !CanSwitchToNobody()) {
        GTEST_SKIP() << "needs root, to run as an unprivileged user whom a mode keeps out";
    }
    TempFolder root;
    root.GiveToNobody();
    struct Case {
        const char* name;
        unsigned mode;
        std::string refusal;  // after "<program>: "
        int exitStatus;
    };
    const std::string unlisted = std::filesystem::canonical(root.Path()).string() + "/unlisted";
    const Case cases[] = {{"closed", 0, "cannot enter the folder closed: Permission denied", 2},
                          {"unlisted", 0333, "cannot list the folder " + unlisted + ": Permission denied", 1}};
    const Bytes base = BuildLibrary(Range(1, 2, 0));
    const Bytes pack = BuildLibrary(Range(3, 2, 0));
    root.Write("here.mtl", pack);
    RunOptions asNobody;
    asNobody.asNobody = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.MakeFolder(c.name);
        root.Write(std::string(c.name) + "/default.mtl", base);
        root.Write(std::string(c.name) + "/pack.mtl", pack);
        root.SetMode(c.name, c.mode);
        for (const std::vector<std::string>& arguments :
             std::vector<std::vector<std::string>>{{c.name}, {"--json", c.name}, {"--conflicts", c.name}}) {
            SCOPED_TRACE(arguments[0]);
            RunResult info = RunMtlinfo(root.Path(), arguments, asNobody);
            EXPECT_EQ(info.out, "");
            EXPECT_EQ(info.err, "mtlinfo: " + c.refusal + "\n");
            EXPECT_EQ(info.exitStatus, c.exitStatus);
        }
        // Among other names, it is skipped as any folder is.
        RunResult among = RunMtlinfo(root.Path(), {c.name, "here.mtl"}, asNobody);
        EXPECT_EQ(among.out, std::string(c.name) + ": skipped: a folder\n" + LibraryLine("here.mtl", 2));
        EXPECT_EQ(among.err, "");
        EXPECT_EQ(among.exitStatus, 0);
        RunOptions merge = asNobody;
        merge.arguments = {c.name};
        RunResult merged = RunTool(root.Path(), merge);
        EXPECT_EQ(merged.err, "mtlmerge: " + c.refusal + "\n");
        EXPECT_EQ(merged.exitStatus, c.exitStatus);
        root.SetMode(c.name, 0755);
        EXPECT_EQ(root.Read(std::string(c.name) + "/default.mtl"), base);
        EXPECT_EQ(root.Read(std::string(c.name) + "/pack.mtl"), pack);
    }
}

// Names that Windows keeps for its devices are ordinary files to NTFS and
// to other tools: read by their names, under Wine as on Linux, in the
// folder view and when named.
TEST(MtlinfoEndToEnd, LibrariesNamedLikeDevicesAreReadAsAnyOther) {
    TempFolder folder;
    const char* names[] = {"nul.mtl", "con.mtl", "aux.mtl", "com1.mtl", "prn.mtl", "lpt1.mtl", "CON.MTL.mtl"};
    std::map<std::string, Library> libraries;
    uint64_t first = 1;
    for (const char* name : names) {
        libraries[name] = Range(first, 2, 1);
        folder.Write(name, BuildLibrary(libraries[name]));
        first += 2;
    }
    folder.Write("default.mtl", BuildLibrary(Range(100, 1, 0)));
    folder.Write("pack.", BuildLibrary(Range(200, 3, 0)));  // a dot at the end, which Windows would drop
    Folder before = folder.Snapshot();
    RunResult view = RunMtlinfo(folder.Path());
    EXPECT_EQ(view.out, LibraryLine("default.mtl", 1) + LibraryLine("aux.mtl", 2) + LibraryLine("com1.mtl", 2) +
                            LibraryLine("con.mtl", 2) + LibraryLine("CON.MTL.mtl", 2) + LibraryLine("lpt1.mtl", 2) +
                            LibraryLine("nul.mtl", 2) + LibraryLine("prn.mtl", 2) + MergeLine(15));
    EXPECT_EQ(view.err, "");
    EXPECT_EQ(view.exitStatus, 0);
    RunResult named = RunMtlinfo(folder.Path(), {"nul.mtl", "pack.", "com1.mtl"});
    EXPECT_EQ(named.out, LibraryLine("nul.mtl", 2) + LibraryLine("pack.", 3) + LibraryLine("com1.mtl", 2));
    EXPECT_EQ(named.exitStatus, 0);
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

// Under a 64 MiB address-space limit: what the bytes do not back costs
// nothing, and what they do back is passed over unread, so that files of
// any size are answered: a terabyte that is no library, a library followed
// by a terabyte, a value block of 2 GiB. Only --list, which shows an entry
// whole, needs the memory for the largest entry.
TEST(MtlinfoEndToEnd, UnderAMemoryLimit) {
    if (kSanitizedBuild || ToolRunsUnderWine()) {
        GTEST_SKIP() << "an address-space limit needs a plain Linux binary";
    }
    TempFolder folder;
    folder.Write("a_name.mtl", LibraryBuilder().Header(1).U64(9).U32(0x7FFFFFFE).Text("tiny").Build());
    folder.Write("b_count.mtl", LibraryBuilder().Header(65536).Build());
    folder.Write("c_textures.mtl",
                 LibraryBuilder().Header(1).U64(9).U32(0).Raw(Bytes(27, 0)).U32(0).U32(0x40000000).Build());
    RunOptions limited;
    limited.memoryLimit = 64ll << 20;
    RunResult run = RunMtlinfo(folder.Path(), {}, limited);
    EXPECT_EQ(run.out,
              "a_name.mtl: left out: entry 1 of 1 (id 0x0000000000000009, at byte 16): a name of 2147483646 bytes, "
              "but 4 bytes are left\n"
              "b_count.mtl: left out: entry 1 of 65536 (at byte 16): the id needs 8 bytes, but 0 bytes are left\n"
              "c_textures.mtl: left out: entry 1 of 1 (id 0x0000000000000009, at byte 16): the texture blocks need "
              "36 bytes, but 0 bytes are left (texture 1 of 1073741824)\n"
              "\n"
              "No library besides default.mtl would be read, so nothing would be written.\n");
    EXPECT_EQ(run.exitStatus, 1);

    const uint64_t terabyte = uint64_t{1} << 40;
    TempFolder large;
    // Zeros all through: no magic.
    large.Write("d_zeros.mtl", {});
    std::filesystem::resize_file(large.PathOf("d_zeros.mtl"), terabyte);
    // One material, then a terabyte of bytes that are ignored.
    const Bytes one = BuildLibrary(Range(1, 1, 0));
    large.Write("e_trailing.mtl", one);
    std::filesystem::resize_file(large.PathOf("e_trailing.mtl"), one.size() + terabyte);
    // One material whose one value block takes 2 GiB less a few bytes, and
    // its texture count after it.
    const uint32_t valueBytes = 0x7FFFFFF0;
    Bytes start = LibraryBuilder().Header(1).U64(7).U32(0).Raw(Bytes(27, 0)).U32(1).U32(0).U32(valueBytes).Build();
    large.Write("f_values.mtl", start);
    {
        std::fstream file(large.PathOf("f_values.mtl"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(start.size() + valueBytes));
        const char noTextures[4] = {0, 0, 0, 0};
        file.write(noTextures, sizeof noTextures);
    }
    // Too large to compare byte for byte: each file's size and time.
    auto sizesAndTimes = [&large] {
        std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> seen;
        for (const auto& entry : std::filesystem::directory_iterator(large.Path())) {
            seen[entry.path().filename().string()] = {entry.file_size(), entry.last_write_time()};
        }
        return seen;
    };
    const auto before = sizesAndTimes();
    run = RunMtlinfo(large.Path(), {}, limited);
    EXPECT_EQ(run.out,
              "d_zeros.mtl: passed over: magic \"\\x00\\x00\\x00\\x00\", a material library starts with \"MTLB\"\n"
              "e_trailing.mtl: 1 materials (" +
                  std::to_string(terabyte) +
                  " bytes after the last entry are ignored)\n"
                  "f_values.mtl: 1 materials\n"
                  "\n"
                  "Merging libraries: 2 materials.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);  // zeros are no library, passed over
    RunResult conflicts = RunMtlinfo(large.Path(), {"--conflicts"}, limited);
    EXPECT_EQ(conflicts.err, "");
    EXPECT_EQ(conflicts.exitStatus, 0);
    EXPECT_NE(conflicts.out.find("f_values.mtl: 1 entry, 1 new,"), std::string::npos) << conflicts.out;
    RunResult listed = RunMtlinfo(large.Path(), {"--list", "e_trailing.mtl"}, limited);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.exitStatus, 0);
    EXPECT_EQ(listed.out.rfind("0x0000000000000001 ", 0), 0u) << listed.out;
    // An entry of 2 GiB is listed whole: no memory for that.
    listed = RunMtlinfo(large.Path(), {"--list", "f_values.mtl"}, limited);
    EXPECT_EQ(listed.out, "");
    EXPECT_EQ(listed.err, "mtlinfo: out of memory\n");
    EXPECT_EQ(listed.exitStatus, 1);
    EXPECT_EQ(sizesAndTimes(), before);
}

}  // namespace
