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

TEST(MtlinfoCommandLine, ModesFilesAndUsageErrors) {
    struct Case {
        Words arguments;
        Mode mode;
        Words files;
        std::string usageError;
    };
    const Case cases[] = {
        {{}, Mode::Folder, {}, ""},
        {{"--help"}, Mode::Help, {}, ""},
        {{"-h"}, Mode::Help, {}, ""},
        {{"/?"}, Mode::Help, {}, ""},
        {{"--version"}, Mode::Version, {}, ""},
        {{"--conflicts"}, Mode::Conflicts, {}, ""},
        {{"-h", "a.mtl"}, Mode::Folder, {}, "-h takes no other argument"},
        {{"/?", "?"}, Mode::Folder, {}, "/? takes no other argument"},
        {{"--conflicts", "a.mtl"}, Mode::Folder, {}, "--conflicts takes no other argument"},
        {{"a.mtl", "-h"}, Mode::Folder, {}, "-h cannot follow file names"},
        {{"a.mtl", "/?"}, Mode::Folder, {}, "/? cannot follow file names"},
        {{"a.mtl", "--list"}, Mode::Folder, {}, "--list cannot follow file names"},
        {{"b.mtl", "--conflicts"}, Mode::Folder, {}, "--conflicts cannot follow file names"},
        {{"b.mtl", "--version"}, Mode::Folder, {}, "--version cannot follow file names"},
        {{"b.mtl", "--help"}, Mode::Folder, {}, "--help cannot follow file names"},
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
        {{""}, Mode::Folder, {}, "an empty argument names no file"},
        {{"a.mtl", ""}, Mode::Folder, {}, "an empty argument names no file"},
        {{"--", ""}, Mode::Folder, {}, "an empty argument names no file"},
        {{"--list", ""}, Mode::Folder, {}, "an empty argument names no file"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& word : c.arguments) {
            shown += " " + word;
        }
        SCOPED_TRACE("mtlinfo" + shown);
        CommandLine command = ParseCommandLine(c.arguments, FilesNamedBy);
        EXPECT_EQ(command.usageError, c.usageError);
        if (c.usageError.empty()) {
            EXPECT_EQ(command.mode, c.mode);
            EXPECT_EQ(command.files, c.files);
        }
    }
}

}  // namespace
