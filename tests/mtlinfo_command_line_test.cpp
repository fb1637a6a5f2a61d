// How mtlinfo reads its command line: the modes, the usage errors, and which
// arguments are file names that a Windows build expands.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mtlinfo/command_line.h"

namespace {

using Words = std::vector<std::string>;

// What the folder of the tests would give a Windows build for a pattern;
// anything else names itself, as a pattern that matches nothing does.
Words FilesNamedBy(const std::string& argument) {
    static const std::map<std::string, Words> kMatches = {
        {"s*.mtl", {"sand.mtl", "stone.mtl"}},
        {"st*.mtl", {"stone.mtl"}},
        {"?", {"a", "b"}},
    };
    auto match = kMatches.find(argument);
    return match != kMatches.end() ? match->second : Words{argument};
}

// A command line and what it asks for: a mode, the files and --json, or a
// usage error.
struct Case {
    Words arguments;
    Mode mode;
    Words files;
    std::string usageError;
    bool json = false;
};

void ExpectParsed(const Case& c, bool slashOptions) {
    std::string shown;
    for (const std::string& word : c.arguments) {
        shown += " " + word;
    }
    SCOPED_TRACE("mtlinfo" + shown + (slashOptions ? " (Windows)" : ""));
    CommandLine command = ParseCommandLine(c.arguments, slashOptions, FilesNamedBy);
    EXPECT_EQ(command.usageError, c.usageError);
    if (c.usageError.empty()) {
        EXPECT_EQ(command.mode, c.mode);
        EXPECT_EQ(command.files, c.files);
        EXPECT_EQ(command.json, c.json);
    }
}

TEST(MtlinfoCommandLine, ModesFilesAndUsageErrors) {
    const std::string empty = "an empty argument names no file or folder";
    const Case cases[] = {
        {{}, Mode::Folder, {}, ""},
        {{"--help"}, Mode::Help, {}, ""},
        {{"-h"}, Mode::Help, {}, ""},
        {{"/?"}, Mode::Help, {}, ""},
        {{"--version"}, Mode::Version, {}, ""},
        {{"--conflicts"}, Mode::Conflicts, {}, ""},
        // A folder to look at, never a pattern.
        {{"--conflicts", "s*.mtl"}, Mode::Conflicts, {"s*.mtl"}, ""},
        {{"--conflicts", "a", "b"}, Mode::Folder, {}, "one folder at a time, but 2 were given"},
        {{"-h", "a.mtl"}, Mode::Folder, {}, "-h takes no other argument"},
        {{"/?", "?"}, Mode::Folder, {}, "/? takes no other argument"},
        {{"--json", "--help"}, Mode::Folder, {}, "--help takes no other argument"},
        {{"a.mtl", "-h"}, Mode::Folder, {}, "-h cannot follow file names"},
        {{"a.mtl", "/?"}, Mode::Folder, {}, "/? cannot follow file names"},
        {{"a.mtl", "--list"}, Mode::Folder, {}, "--list cannot follow file names"},
        {{"--list", "a.mtl", "--conflicts"}, Mode::Folder, {}, "--conflicts cannot follow file names"},
        {{"--conflicts", "--list", "a.mtl"}, Mode::Folder, {}, "--conflicts and --list cannot be given together"},
        {{"-x"}, Mode::Folder, {}, "unknown option -x"},
        {{"a.mtl", "-"}, Mode::Files, {"a.mtl", "-"}, ""},
        // File names, each pattern replaced by what it matches, in place.
        {{"wood.mtl", "s*.mtl", "a.mtl"}, Mode::Files, {"wood.mtl", "sand.mtl", "stone.mtl", "a.mtl"}, ""},
        {{"x*.mtl"}, Mode::Files, {"x*.mtl"}, ""},
        {{"--", "-h", "?"}, Mode::Files, {"-h", "a", "b"}, ""},
        {{"--"}, Mode::Folder, {}, "-- must be followed by file names"},
        {{"--list", "st*.mtl"}, Mode::List, {"stone.mtl"}, ""},
        {{"--list", "x*.mtl"}, Mode::List, {"x*.mtl"}, ""},
        {{"--list", "s*.mtl"}, Mode::Folder, {}, "--list takes one file name, but s*.mtl names 2 files"},
        {{"--list"}, Mode::Folder, {}, "--list takes one file name"},
        {{"--list", "a.mtl", "b.mtl"}, Mode::Folder, {}, "--list takes one file name"},
        // --json goes with every mode, anywhere before --.
        {{"--json"}, Mode::Folder, {}, "", true},
        {{"--json", "a.mtl"}, Mode::Files, {"a.mtl"}, "", true},
        {{"a.mtl", "--json"}, Mode::Files, {"a.mtl"}, "", true},
        {{"--list", "a.mtl", "--json"}, Mode::List, {"a.mtl"}, "", true},
        {{"--conflicts", "--json", "packs"}, Mode::Conflicts, {"packs"}, "", true},
        {{"--", "--json"}, Mode::Files, {"--json"}, ""},
        {{"--json", "--json"}, Mode::Folder, {}, "--json is given twice"},
        {{""}, Mode::Folder, {}, empty},
        {{"a.mtl", ""}, Mode::Folder, {}, empty},
        {{"--", ""}, Mode::Folder, {}, empty},
        {{"--list", ""}, Mode::Folder, {}, empty},
        {{"--conflicts", ""}, Mode::Folder, {}, empty},
    };
    for (const Case& c : cases) {
        // Elsewhere as on Windows, where the slash forms are options too.
        ExpectParsed(c, false);
        ExpectParsed(c, true);
    }
}

// On Windows the options may be written as Windows programs take them, in
// any letter case; elsewhere such a word is a file or folder from the root.
TEST(MtlinfoCommandLine, SlashOptionsOnWindowsOnly) {
    const Case cases[] = {
        {{"/list", "a.mtl"}, Mode::List, {"a.mtl"}, ""},
        {{"/LIST", "st*.mtl"}, Mode::List, {"stone.mtl"}, ""},
        {{"/Conflicts"}, Mode::Conflicts, {}, ""},
        {{"/conflicts", "packs", "/JSON"}, Mode::Conflicts, {"packs"}, "", true},
        {{"/json"}, Mode::Folder, {}, "", true},
        {{"/json", "--json"}, Mode::Folder, {}, "--json is given twice"},
        {{"/help"}, Mode::Help, {}, ""},
        {{"/H"}, Mode::Help, {}, ""},
        {{"/VERSION"}, Mode::Version, {}, ""},
        {{"/list"}, Mode::Folder, {}, "/list takes one file name"},
        {{"/list", "s*.mtl"}, Mode::Folder, {}, "/list takes one file name, but s*.mtl names 2 files"},
        {{"/conflicts", "/list", "a.mtl"}, Mode::Folder, {}, "/conflicts and /list cannot be given together"},
        {{"a.mtl", "/Conflicts"}, Mode::Folder, {}, "/Conflicts cannot follow file names"},
        {{"--", "/list", "/json"}, Mode::Files, {"/list", "/json"}, ""},
        {{"/packs"}, Mode::Files, {"/packs"}, ""},
    };
    for (const Case& c : cases) {
        ExpectParsed(c, true);
    }
    // Elsewhere they are names.
    CommandLine posix = ParseCommandLine({"/list", "/json"}, false, FilesNamedBy);
    EXPECT_EQ(posix.usageError, "");
    EXPECT_EQ(posix.mode, Mode::Files);
    EXPECT_EQ(posix.files, (Words{"/list", "/json"}));
    EXPECT_FALSE(posix.json);
}

// Only a name that stands for itself may be a folder to view: what a
// pattern matched is a file of the folder.
TEST(MtlinfoCommandLine, NamesAsGivenAreTold) {
    CommandLine command = ParseCommandLine({"packs", "st*.mtl", "x*.mtl"}, false, FilesNamedBy);
    EXPECT_EQ(command.files, (Words{"packs", "stone.mtl", "x*.mtl"}));
    EXPECT_EQ(command.asGiven, (std::vector<bool>{true, false, true}));
}

}  // namespace
