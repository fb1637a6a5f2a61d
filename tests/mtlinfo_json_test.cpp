// mtlinfo for programs: --json in every mode, read back by a JSON parser
// that is not ours (tests/support/json_reading.h), against mtlinfo's own
// lines and against what mtlmerge then does; names given back as their very
// bytes, identifiers exact beyond 2^53; `mtlinfo FOLDER` as the view inside
// it; and "already up to date" once default.mtl holds the merge.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "library/printable_text.h"
#include "tests/support/folder_comparison.h"
#include "tests/support/console_text.h"
#include "tests/support/json_reading.h"
#include "tests/support/merge_expectations.h"
#include "tests/support/mtlinfo_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"
#include "tests/support/under_wine.h"
#include "tests/support/windows_programs.h"

namespace {

using Folder = std::map<std::string, Bytes>;

size_t EncodedSize(const MaterialSpec& material) { return LibraryBuilder().Material(material).Build().size(); }

std::string At(const std::string& array, size_t k) { return array + "[" + std::to_string(k) + "]"; }

// mtlinfo run twice, as lines and as JSON, with the same result.
struct BothWays {
    RunResult text;
    RunResult json;
    JsonDocument document;
};

BothWays RunBothWays(const std::string& folder, std::vector<std::string> arguments) {
    RunResult text = RunMtlinfo(folder, arguments);
    arguments.insert(arguments.begin(), "--json");
    RunResult json = RunMtlinfo(folder, arguments);
    JsonDocument document(json.out);
    EXPECT_TRUE(document.Valid()) << document.Error() << "\n" << json.out;
    EXPECT_EQ(json.exitStatus, text.exitStatus);
    EXPECT_EQ(json.err, "");
    // Every document, of every mode, says first which layout it has, so
    // that a program can tell before it reads on.
    EXPECT_EQ(document.Number("format_version"), 1);
    EXPECT_EQ(json.out.rfind("{\n  \"format_version\": 1,\n", 0), 0u) << json.out;
    return {text, json, document};
}

// The lines mtlinfo says of one library, as its JSON fields tell them: the
// line on standard output, or for a file it cannot open or read, the one on
// standard error.
struct Said {
    std::string out, err;
};

Said SaidOf(const JsonDocument& document, const std::string& object) {
    const std::string at = object.empty() ? "" : object + ".";
    const std::string name = AsToolPrints(document.String(at + "name"));
    if (document.Bool(at + "read")) {
        long long trailing = document.Number(at + "trailing_bytes");
        std::string note = trailing == 0 ? ""
                           : trailing == 1
                               ? " (1 byte after the last entry is ignored)"
                               : " (" + std::to_string(trailing) + " bytes after the last entry are ignored)";
        return {name + ": " + std::to_string(document.Number(at + "materials")) + " materials" + note + "\n", ""};
    }
    const std::string reason = AsToolPrints(document.String(at + "reason"));
    if (document.Bool(at + "skipped")) {
        return {name + ": skipped: " + reason + "\n", ""};
    }
    const std::string rule = document.String(at + "rule");
    if (rule == "cannot be opened" || rule == "cannot be read") {
        return {"", "mtlinfo: " + name + " was not read: " + reason + "\n"};
    }
    // No library at all, which the merge passes over in silence, is the
    // rule of the magic; the other rules are the merge's to name.
    EXPECT_EQ(document.Bool(at + "passed_over"), rule == "magic") << name;
    return {name + (document.Bool(at + "passed_over") ? ": passed over: " : ": left out: ") + reason + "\n", ""};
}

// The folder view's lines, as its JSON document tells them.
Said FolderViewOf(const JsonDocument& document) {
    Said said;
    const std::string defaultName = AsToolPrints(document.String("default_mtl.name"));
    // The lines of the backup and the original, shown together.
    auto keptLine = [&](const std::string& key, const char* what, const std::string& option, const char* does) {
        if (document.IsNull(key)) {
            return std::string();
        }
        const std::string action = key + "." + option.substr(2);
        const long long materials = document.Bool(key + ".read") ? document.Number(key + ".materials") : -1;
        const std::string library =
            materials < 0 ? "" : " of " + std::to_string(materials) + (materials == 1 ? " material" : " materials");
        return AsToolPrints(document.String(key + ".name")) + ": " + what + library + ", not merged; " +
               (document.Bool(action + ".refused")
                    ? "mtlmerge " + option + " would leave " + defaultName +
                          " unchanged: " + AsToolPrints(document.String(action + ".reason"))
                    : "mtlmerge " + option + " " + does) +
               "\n";
    };
    const std::string backupLine = keptLine("backup", "a backup", "--restore", "puts it back") +
                                   keptLine("original", "the original", "--rebuild", "merges from it");
    const size_t libraries = document.Length("libraries");
    if (libraries == 0 || !document.Bool("libraries[0].default")) {
        said.out += backupLine;
    }
    for (size_t k = 0; k < libraries; ++k) {
        Said one = SaidOf(document, At("libraries", k));
        said.out += one.out;
        said.err += one.err;
        if (document.Bool(At("libraries", k) + ".default")) {
            said.out += backupLine;
        }
    }
    if (!said.out.empty()) {
        said.out += "\n";
    }
    const std::string outcome = document.String("default_mtl.outcome");
    if (outcome == "not written") {
        EXPECT_TRUE(document.IsNull("merged_materials"));
        said.out += "No library besides default.mtl would be read, so nothing would be written.\n";
    } else {
        said.out += "Merging libraries: " + std::to_string(document.Number("merged_materials")) + " materials.\n";
        if (outcome == "refused") {
            said.out +=
                defaultName + " would be left unchanged: " + AsToolPrints(document.String("default_mtl.reason")) + "\n";
        } else if (outcome == "up to date") {
            said.out += defaultName + " is already up to date: mtlmerge would write nothing.\n";
        } else {
            EXPECT_EQ(outcome, "written");
        }
    }
    if (!document.IsNull("original") && document.Number("original.rebuild.drops") > 0) {
        const long long drops = document.Number("original.rebuild.drops");
        said.out += "mtlmerge --rebuild would drop " + std::to_string(drops) +
                    (drops == 1 ? " material" : " materials") + " of " + defaultName +
                    " that no library here holds; after a game update has replaced " + defaultName + ", remove " +
                    AsToolPrints(document.String("original.name")) +
                    " so that the next merge keeps the new one as the original.\n";
    }
    return said;
}

// default.mtl; two packs that override it and each other, one with bytes
// after its last entry; a pack cut short; a text file; a folder; a backup;
// an original that lacks one of default.mtl's materials.
class MtlinfoJson : public ::testing::Test {
protected:
    void SetUp() override {
        folder.Write("default.mtl", BuildLibrary({MakeMaterial(1), MakeMaterial(2), MakeMaterial(kHigh)}));
        folder.Write(
            "a_pack.mtl",
            LibraryBuilder().Header(2).Material(MakeMaterial(2, 1)).Material(MakeMaterial(10, 1)).Text("pad").Build());
        folder.Write("b_pack.mtl", BuildLibrary({MakeMaterial(kHigh, 2), MakeMaterial(10, 2), MakeMaterial(10, 3)}));
        Bytes cut = BuildLibrary({MakeMaterial(30), MakeMaterial(31)});
        cut.resize(cut.size() - 5);
        folder.Write("cut.mtl", cut);
        folder.Write("notes.mtl", {'n', 'o', 't', 'e', 's', '\n'});
        folder.MakeFolder("dir.mtl");
        folder.Write("default.mtl.bak", BuildLibrary({MakeMaterial(1)}));
        folder.Write("default.mtl.orig", BuildLibrary({MakeMaterial(2), MakeMaterial(40)}));
        before = folder.Snapshot();
    }

    static constexpr uint64_t kHigh = 0xFFFFFFFFFFFFFFF0ull;  // far beyond 2^53
    TempFolder folder;
    Folder before;
};

TEST_F(MtlinfoJson, FolderViewTellsWhatItsLinesSay) {
    BothWays run = RunBothWays(folder.Path(), {});
    const JsonDocument& document = run.document;
    Said said = FolderViewOf(document);
    EXPECT_EQ(run.text.out, said.out);
    EXPECT_EQ(run.text.err, said.err);
    EXPECT_EQ(run.text.exitStatus, 1);
    // What the lines do not show.
    EXPECT_EQ(document.String("folder"), AsToolNamesIt(folder.Path()));
    EXPECT_EQ(document.Length("libraries"), 6u);
    EXPECT_EQ(document.String("libraries[0].name"), "default.mtl");
    EXPECT_TRUE(document.Bool("libraries[0].default"));
    EXPECT_EQ(document.Number("libraries[1].trailing_bytes"), 3);
    EXPECT_EQ(document.String("libraries[3].name"), "cut.mtl");
    EXPECT_EQ(document.String("libraries[3].rule"), "entry");
    EXPECT_EQ(document.Number("libraries[3].entry"), 2);
    EXPECT_EQ(document.Number("libraries[3].offset"), static_cast<long long>(16 + EncodedSize(MakeMaterial(30))));
    EXPECT_EQ(document.String("libraries[4].name"), "dir.mtl");
    EXPECT_TRUE(document.Bool("libraries[4].skipped"));
    EXPECT_EQ(document.String("libraries[5].rule"), "magic");
    EXPECT_EQ(document.Number("merged_materials"), 4);
    EXPECT_EQ(document.String("default_mtl.outcome"), "written");
    // Material 1 is in default.mtl alone.
    EXPECT_EQ(document.Number("original.rebuild.drops"), 1);
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

TEST_F(MtlinfoJson, NamedFilesListAndConflictsTellWhatTheirLinesSay) {
    const std::vector<std::string> names = {"b_pack.mtl", "cut.mtl", "notes.mtl", "dir.mtl", "a_pack.mtl"};
    BothWays files = RunBothWays(folder.Path(), names);
    ASSERT_EQ(files.document.Length("files"), names.size());
    Said said;
    for (size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(files.document.String(At("files", k) + ".name"), names[k]);
        Said one = SaidOf(files.document, At("files", k));
        said.out += one.out;
        said.err += one.err;
    }
    EXPECT_EQ(files.text.out, said.out);
    EXPECT_EQ(files.text.exitStatus, 1);

    // Every entry in file order, each line starting with its id and name.
    BothWays list = RunBothWays(folder.Path(), {"--list", "b_pack.mtl"});
    const JsonDocument& listed = list.document;
    ASSERT_EQ(listed.Length("entries"), 3u);
    EXPECT_TRUE(listed.Bool("read"));
    std::istringstream lines(list.text.out);
    std::string line;
    for (size_t k = 0; k < 3; ++k) {
        const std::string at = At("entries", k);
        ASSERT_TRUE(std::getline(lines, line));
        const uint64_t id = std::stoull(listed.String(at + ".id"));
        EXPECT_EQ(line.rfind(HexId(id) + " " + Quoted(listed.String(at + ".name")) + ", ", 0), 0u) << line;
        EXPECT_EQ(listed.Length(at + ".params"), MakeMaterial(id).params.size());
        EXPECT_EQ(line.find("; replaced by entry") != std::string::npos, !listed.IsNull(at + ".replaced_by"));
    }
    EXPECT_EQ(listed.String("entries[0].id"), "18446744073709551600");  // exact, as no double holds it
    EXPECT_EQ(listed.Number("entries[0].offset"), 16);
    EXPECT_EQ(listed.Number("entries[1].replaced_by"), 3);
    BothWays unlisted = RunBothWays(folder.Path(), {"--list", "cut.mtl"});
    EXPECT_FALSE(unlisted.document.Bool("read"));
    EXPECT_EQ(unlisted.document.Length("entries"), 0u);
    EXPECT_EQ(unlisted.text.out, SaidOf(unlisted.document, "").out);

    // Each id defined more than once, its definitions in reading order.
    BothWays conflicts = RunBothWays(folder.Path(), {"--conflicts"});
    const JsonDocument& found = conflicts.document;
    std::string text;
    for (size_t k = 0; k < found.Length("conflicts"); ++k) {
        const std::string at = At("conflicts", k);
        text += HexId(std::stoull(found.String(at + ".id"))) + ":";
        const size_t definitions = found.Length(at + ".definitions");
        for (size_t d = 0; d < definitions; ++d) {
            const std::string definition = At(at + ".definitions", d);
            text += std::string(d > 0 ? ", " : " ") + found.String(definition + ".library") + " (entry " +
                    std::to_string(found.Number(definition + ".entry")) + (d + 1 == definitions ? ", wins)" : ")");
        }
        EXPECT_EQ(found.String(at + ".winner.library"),
                  found.String(At(at + ".definitions", definitions - 1) + ".library"));
        EXPECT_EQ(found.Number(at + ".winner.entry"),
                  found.Number(At(at + ".definitions", definitions - 1) + ".entry"));
        text += "\n";
    }
    EXPECT_EQ(found.Length("conflicts"), 3u);
    EXPECT_EQ(found.String("conflicts[2].id"), "18446744073709551600");
    EXPECT_EQ(conflicts.text.out.substr(0, text.size() + 1), text + "\n");
    EXPECT_EQ(found.Number("libraries[2].replacing"), 3);
    EXPECT_SAME_FILES(folder.Snapshot(), before);
}

// Names of every kind come back as their bytes: beyond ASCII, in scripts
// and emoji that no ANSI code page holds (whatever the code page: JSON is
// UTF-8), with control characters, and bytes that are no UTF-8 at all (a
// byte of a surrogate's form among them), as file names and as the names
// a library stores.
TEST(MtlinfoJsonNames, MapBackToTheirBytes) {
    std::vector<std::string> names = {"Ωmega.mtl", "テクスチャ.mtl", "🎨paint.mtl", "café.mtl"};
    if (!ToolRunsUnderWine()) {
        // No Windows file may have these names.
        names.push_back("tab\there.mtl");
        names.push_back("new\nline.mtl");
        names.push_back("caf\xE9.mtl");
        names.push_back("\xFF\xFE.mtl");
        names.push_back("\xED\xB2\x80.mtl");
        names.push_back("cut\xE6\x97.mtl");
    }
    MaterialSpec stored = MakeMaterial(1, 0, 1, 2);
    stored.name = std::string("\xC3\xA4\xFF\x01 x\0y", 8);
    stored.textures[0].name = "\xF0\x9F\x8E\xA8 \xED\xA0\x80";
    stored.textures[1].name = std::string("t\0u", 3);
    TempFolder folder;
    for (const std::string& name : names) {
        folder.Write(name, BuildLibrary({stored}));
    }
    BothWays view = RunBothWays(folder.Path(), {});
    std::set<std::string> listed;
    for (size_t k = 0; k < view.document.Length("libraries"); ++k) {
        EXPECT_TRUE(view.document.Bool(At("libraries", k) + ".read"));
        listed.insert(view.document.String(At("libraries", k) + ".name"));
    }
    EXPECT_EQ(listed, std::set<std::string>(names.begin(), names.end()));
    BothWays files = RunBothWays(folder.Path(), names);
    for (size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(files.document.String(At("files", k) + ".name"), names[k]);
    }
    BothWays list = RunBothWays(folder.Path(), {"--list", names[0]});
    EXPECT_EQ(list.document.String("name"), names[0]);
    EXPECT_EQ(list.document.String("entries[0].name"), stored.name.substr(0, 6));
    EXPECT_EQ(list.document.String("entries[0].stored_name"), stored.name);
    EXPECT_EQ(list.document.String("entries[0].textures[0].name"), stored.textures[0].name);
    EXPECT_FALSE(list.document.Has("entries[0].textures[0].stored_name"));
    EXPECT_EQ(list.document.String("entries[0].textures[1].name"), "t");
    EXPECT_EQ(list.document.String("entries[0].textures[1].stored_name"), stored.textures[1].name);
    // Text shows no control character of a name, as JSON shows each.
    for (const RunResult& run : {view.text, files.text}) {
        for (char c : run.out + run.err) {
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c) << " in " << run.out;
        }
    }
}

// Random folders: what mtlinfo --json says of each is what mtlmerge then
// does: the libraries it reads and names, the merge's size, whether it
// writes default.mtl, and its exit status; after the merge mtlinfo finds it up to date, and
// --list of the merged library holds every id, exactly, in order.
TEST(MtlinfoJsonAgainstTheMerge, RandomFolders) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937_64 random(seed);
        auto pick = [&random](uint64_t n) { return static_cast<uint64_t>(random() % n); };
        // Ids from a small pool, so that libraries override each other,
        // some of them beyond 2^53.
        std::vector<uint64_t> pool;
        for (int k = 0; k < 40; ++k) {
            pool.push_back(k % 3 == 0 ? (uint64_t{1} << 53) + pick(uint64_t{1} << 40) * 7 + 1 : pick(100000));
        }
        TempFolder folder;
        std::vector<Library> read;
        const bool withDefault = pick(4) != 0;
        if (withDefault) {
            Library base;
            for (int k = 0; k < 8; ++k) {
                base.push_back(MakeMaterial(pool[pick(pool.size())], static_cast<uint32_t>(k)));
            }
            base = MergedMaterials({base});  // as mtlmerge wrote it
            folder.Write("default.mtl", BuildLibrary(base));
            read.push_back(base);
        }
        const int packs = 2 + static_cast<int>(pick(5));
        for (int p = 0; p < packs; ++p) {
            Library pack;
            for (uint64_t k = 0, n = 1 + pick(8); k < n; ++k) {
                pack.push_back(MakeMaterial(pool[pick(pool.size())], static_cast<uint32_t>(10 * p + k),
                                            static_cast<int>(pick(3)), static_cast<int>(pick(3))));
            }
            Bytes bytes = BuildLibrary(pack);
            switch (pick(6)) {
                case 0: bytes.resize(bytes.size() - 1 - pick(bytes.size() - 17)); break;  // cut short
                case 1: bytes[4] = 58; break;                                             // a newer version
                case 2: bytes = {'t', 'e', 'x', 't'}; break;                              // no library at all
                default: read.push_back(pack); break;
            }
            folder.Write("p" + std::to_string(p) + ".mtl", bytes);
        }
        RunResult info = RunMtlinfo(folder.Path(), {"--json"});
        JsonDocument document(info.out);
        ASSERT_TRUE(document.Valid()) << document.Error() << info.out;
        const Bytes defaultBefore = folder.Exists("default.mtl") ? folder.Read("default.mtl") : Bytes();
        RunResult merge = RunTool(folder.Path());

        // The lines mtlmerge prints and the libraries it names on stderr.
        std::string lines, named;
        for (size_t k = 0; k < document.Length("libraries"); ++k) {
            const std::string at = At("libraries", k);
            const std::string name = document.String(at + ".name");
            if (document.Bool(at + ".read")) {
                lines += LibraryLine(name, document.Number(at + ".materials"));
            } else if (!document.Bool(at + ".passed_over")) {
                named += "mtlmerge: " + name + " was left out: " + document.String(at + ".reason") + "\n";
            }
        }
        const std::string outcome = document.String("default_mtl.outcome");
        if (outcome == "not written") {
            EXPECT_EQ(merge.out, kBanner + lines);
        } else {
            EXPECT_EQ(merge.out, kBanner + lines + MergeLine(document.Number("merged_materials")));
        }
        if (outcome == "refused") {
            named += "mtlmerge: default.mtl left unchanged: " + document.String("default_mtl.reason") + "\n";
        }
        EXPECT_EQ(WithoutCarriageReturns(merge.err), named);
        EXPECT_EQ(info.exitStatus, merge.exitStatus);
        const Bytes defaultAfter = folder.Exists("default.mtl") ? folder.Read("default.mtl") : Bytes();
        EXPECT_EQ(defaultAfter != defaultBefore, outcome == "written") << outcome;
        if (outcome == "written") {
            EXPECT_EQ(defaultAfter, Merged(read));
            RunResult again = RunMtlinfo(folder.Path(), {"--json"});
            JsonDocument after(again.out);
            EXPECT_EQ(after.String("default_mtl.outcome"), "up to date") << again.out;
            RunResult listed = RunMtlinfo(folder.Path(), {"--json", "--list", "default.mtl"});
            JsonDocument entries(listed.out);
            const Library merged = MergedMaterials(read);
            ASSERT_EQ(entries.Length("entries"), merged.size());
            for (size_t k = 0; k < merged.size(); ++k) {
                EXPECT_EQ(entries.String(At("entries", k) + ".id"), std::to_string(merged[k].id));
            }
        }
    }
}

// `mtlinfo FOLDER` (a folder dropped onto mtlinfo.exe) and
// `mtlinfo --conflicts FOLDER` are the views of that folder as if mtlinfo
// were started in it, named from the root or from where it starts, after
// -- too; a folder that cannot be entered or an empty argument is a usage
// error, and a name among others that is a folder is skipped.
TEST(MtlinfoFolderArgument, IsTheViewInsideIt) {
    TempFolder root;
    root.MakeFolder("packs");
    root.Write("packs/default.mtl", BuildLibrary(Range(1, 3, 0)));
    root.Write("packs/stone.mtl", BuildLibrary(Range(2, 3, 1)));
    root.Write("packs/notes.mtl", {'h', 'i'});
    root.Write("here.mtl", BuildLibrary(Range(9, 1, 0)));
    const Folder before = root.Snapshot();
    const std::string inside = root.PathOf("packs");
    for (const std::vector<std::string>& mode : std::vector<std::vector<std::string>>{{}, {"--conflicts"}}) {
        for (bool json : {false, true}) {
            std::vector<std::string> arguments = mode;
            if (json) {
                arguments.push_back("--json");
            }
            RunResult reference = RunMtlinfo(inside, arguments);
            for (const std::string& name : {AsToolNamesIt(inside), std::string("packs")}) {
                for (bool afterDashDash : {false, true}) {
                    std::vector<std::string> given = arguments;
                    if (afterDashDash) {
                        given.push_back("--");
                    }
                    given.push_back(name);
                    SCOPED_TRACE(::testing::Message()
                                 << (mode.empty() ? "view" : "conflicts") << (json ? " json " : " ") << name);
                    RunResult run = RunMtlinfo(root.Path(), given);
                    EXPECT_EQ(run.out, reference.out);
                    EXPECT_EQ(run.err, reference.err);
                    EXPECT_EQ(run.exitStatus, reference.exitStatus);
                }
            }
        }
    }
    // A file stays a file, and a folder among names is none.
    RunResult file = RunMtlinfo(root.Path(), {"here.mtl"});
    EXPECT_EQ(file.out, LibraryLine("here.mtl", 1));
    RunResult among = RunMtlinfo(root.Path(), {"here.mtl", "packs"});
    EXPECT_EQ(among.out, LibraryLine("here.mtl", 1) + "packs: skipped: a folder\n");
    EXPECT_EQ(among.exitStatus, 0);
    // (A file given to --conflicts is said to be one: APackGivenToConflictsIsSaidToBeAFile.)
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{{"--conflicts", "gone"}}) {
        RunResult refused = RunMtlinfo(root.Path(), arguments);
        const std::string start = "mtlinfo: cannot enter the folder " + arguments[1] + ": ";
        EXPECT_EQ(WithoutCarriageReturns(refused.err).rfind(start, 0), 0u) << refused.err;
        EXPECT_GT(refused.err.size(), start.size() + 1) << "no reason given";
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.exitStatus, 2);
    }
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{{""}, {"--conflicts", ""}}) {
        RunResult empty = RunMtlinfo(root.Path(), arguments);
        EXPECT_EQ(WithoutCarriageReturns(empty.err),
                  "mtlinfo: an empty argument names no file or folder (see mtlinfo --help)\n");
        EXPECT_EQ(empty.exitStatus, 2);
    }
    EXPECT_SAME_FILES(root.Snapshot(), before);
}

// After a merge, the folder view says that default.mtl holds the merge, in
// its lines and its JSON, exactly when mtlmerge would write nothing: not
// when a pack changes a material, when default.mtl holds bytes the merge
// would not write back (a name cut at a NUL, bytes after its last entry),
// and again once those are merged.
TEST(MtlinfoUpToDate, WhenAMergeWouldWriteNothing) {
    const std::string upToDate = "default.mtl is already up to date: mtlmerge would write nothing.\n";
    TempFolder folder;
    Library base = Range(1, 5, 0);
    Library pack = Range(4, 4, 1);
    folder.Write("default.mtl", BuildLibrary(base));
    folder.Write("pack.mtl", BuildLibrary(pack));
    // `drops`: the materials of default.mtl that no library holds now (the
    // first merge kept the original), which a rebuild would drop.
    auto expectView = [&](bool expected, long materials, int drops = 2) {
        BothWays run = RunBothWays(folder.Path(), {});
        const std::string wouldDrop =
            drops == 0 ? ""
                       : "mtlmerge --rebuild would drop " + std::to_string(drops) +
                             " materials of default.mtl that no library here holds; after a game update has "
                             "replaced default.mtl, remove default.mtl.orig so that the next merge keeps the new "
                             "one as the original.\n";
        EXPECT_EQ(run.text.out.substr(run.text.out.find("\nMerging")),
                  MergeLine(materials) + (expected ? upToDate : "") + wouldDrop);
        EXPECT_EQ(run.document.String("default_mtl.outcome"), expected ? "up to date" : "written");
        // mtlmerge writes exactly when mtlinfo says it would.
        struct stat was, is;
        ASSERT_EQ(stat(folder.PathOf("default.mtl").c_str(), &was), 0);
        Bytes bytes = folder.Read("default.mtl");
        RunResult merge = RunTool(folder.Path());
        ASSERT_EQ(merge.exitStatus, 0) << merge.err;
        ASSERT_EQ(stat(folder.PathOf("default.mtl").c_str(), &is), 0);
        EXPECT_EQ(is.st_ino == was.st_ino && folder.Read("default.mtl") == bytes, expected);
    };
    expectView(false, 7, 0);
    expectView(true, 7, 0);
    // A pack that changes one material: written, then up to date again. The
    // old pack's last two materials are in default.mtl alone now.
    folder.Write("pack.mtl", BuildLibrary({MakeMaterial(2, 7)}));
    expectView(false, 7);
    expectView(true, 7);
    // Bytes that the merge would not write back.
    MaterialSpec cut = MakeMaterial(3, 9);
    cut.name = std::string("kept\0dropped", 12);
    folder.Write("pack.mtl", BuildLibrary({cut}));
    expectView(false, 7);
    expectView(true, 7);
    Bytes trailing = folder.Read("default.mtl");
    trailing.push_back('!');
    folder.Write("default.mtl", trailing);
    expectView(false, 7);
    expectView(true, 7);
}

// The layout, byte for byte, for scripts that compare the document with one
// they kept: two spaces a level, one-line objects whole with what they hold
// (the params of an entry), an empty array as "[]", and a verdict's entry
// and offset only where the header was accepted and an entry is at fault.
TEST(MtlinfoJsonLayout, IsTheSameByteForByte) {
    TempFolder folder;
    folder.Write("empty.mtl", BuildLibrary({}));
    MaterialSpec pebble = MakeMaterial(3, 0, 2, 1);
    pebble.name = "Pebble";
    pebble.params[1].values.resize(9);
    pebble.textures[0].name = "pebble.dds";
    folder.Write("one.mtl", BuildLibrary({pebble}));
    folder.Write("older.mtl", LibraryBuilder().Header(1, 0, 56).Material(pebble).Build());
    const Folder before = folder.Snapshot();
    struct Case {
        std::vector<std::string> arguments;
        std::string json;
        int status;
    };
    const Case cases[] = {
        {{"--list", "empty.mtl"},
         "{\n  \"format_version\": 1,\n  \"name\": \"empty.mtl\",\n  \"read\": true,\n  \"skipped\": false,\n  "
         "\"materials\": 0,\n"
         "  \"trailing_bytes\": 0,\n  \"entries\": []\n}\n",
         0},
        {{"--list", "one.mtl"},
         "{\n  \"format_version\": 1,\n  \"name\": \"one.mtl\",\n  \"read\": true,\n  \"skipped\": false,\n  "
         "\"materials\": 1,\n"
         "  \"trailing_bytes\": 0,\n  \"entries\": [\n    {\n      \"id\": \"3\",\n      \"offset\": 16,\n"
         "      \"name\": \"Pebble\",\n      \"params\": [{\"value_bytes\": 4}, {\"value_bytes\": 9}],\n"
         "      \"textures\": [{\"name\": \"pebble.dds\"}],\n      \"replaced_by\": null\n    }\n  ]\n}\n",
         0},
        {{"older.mtl"},
         "{\n  \"format_version\": 1,\n  \"files\": [\n    {\"name\": \"older.mtl\", \"read\": false, \"skipped\": "
         "false, \"reason\": \"version 56, "
         "this tool reads 57\", \"rule\": \"version\", \"passed_over\": false}\n  ]\n}\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), "--json");
        RunResult run = RunMtlinfo(folder.Path(), arguments);
        EXPECT_EQ(run.out, c.json);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitStatus, c.status);
    }
    EXPECT_EQ(folder.Snapshot(), before);
}

}  // namespace
