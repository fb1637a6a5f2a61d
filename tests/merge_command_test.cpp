// How mtlmerge reads its command line: what it is asked to do (a merge, a
// restore, a rebuild, help, the version), in which folder, and the usage
// errors, which touch nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/merge_command.h"

namespace {

const NamesAFile NoFiles = [](const std::string&) { return false; };

// A command line and what it asks for: a mode and a folder, or a usage
// error.
struct Case {
    std::vector<std::string> arguments;
    MergeMode mode;
    std::string folder;
    std::string usageError;
};

void ExpectParsed(const Case& c, bool slashOptions) {
    std::string shown;
    for (const std::string& argument : c.arguments) {
        shown += "[" + argument + "]";
    }
    SCOPED_TRACE(shown + (slashOptions ? " (Windows)" : ""));
    MergeCommand command = ParseMergeCommand(c.arguments, slashOptions, NoFiles);
    EXPECT_EQ(command.usageError, c.usageError);
    EXPECT_EQ(command.filesGiven, std::vector<std::string>{});
    if (c.usageError.empty()) {
        EXPECT_EQ(command.mode, c.mode);
        EXPECT_EQ(command.folder, c.folder);
    }
}

TEST(MergeCommand, ModesFolderAndUsageErrors) {
    const Case cases[] = {
        {{}, MergeMode::Merge, "", ""},
        {{"--help"}, MergeMode::Help, "", ""},
        {{"-h"}, MergeMode::Help, "", ""},
        {{"/?"}, MergeMode::Help, "", ""},
        {{"--version"}, MergeMode::Version, "", ""},
        {{"C:\\Games\\Materials"}, MergeMode::Merge, "C:\\Games\\Materials", ""},
        {{"/games/materials"}, MergeMode::Merge, "/games/materials", ""},
        // Never a pattern: a folder dropped onto the program is taken whole.
        {{"pack*"}, MergeMode::Merge, "pack*", ""},
        {{"-"}, MergeMode::Merge, "-", ""},
        {{"--", "-odd"}, MergeMode::Merge, "-odd", ""},
        {{"--", "--help"}, MergeMode::Merge, "--help", ""},
        {{"--restore"}, MergeMode::Restore, "", ""},
        {{"--restore", "C:\\Games\\Materials"}, MergeMode::Restore, "C:\\Games\\Materials", ""},
        {{"--restore", "--", "-odd"}, MergeMode::Restore, "-odd", ""},
        {{"folder", "--restore"}, MergeMode::Merge, "", "--restore must come first"},
        {{"--restore", "--restore"}, MergeMode::Merge, "", "--restore is given twice"},
        {{"--restore", "--", "--restore"}, MergeMode::Restore, "--restore", ""},
        {{"--rebuild"}, MergeMode::Rebuild, "", ""},
        {{"--rebuild", "C:\\Games\\Materials"}, MergeMode::Rebuild, "C:\\Games\\Materials", ""},
        {{"folder", "--rebuild"}, MergeMode::Merge, "", "--rebuild must come first"},
        {{"--rebuild", "--rebuild"}, MergeMode::Merge, "", "--rebuild is given twice"},
        {{"--restore", "--rebuild"}, MergeMode::Merge, "", "--restore and --rebuild cannot be given together"},
        {{"--rebuild", "--restore", "x"}, MergeMode::Merge, "", "--rebuild and --restore cannot be given together"},
        {{"--rebuild", ""}, MergeMode::Merge, "", "an empty argument names no folder"},
        // An unset variable of a script names no folder, not the current one.
        {{""}, MergeMode::Merge, "", "an empty argument names no folder"},
        {{"--restore", ""}, MergeMode::Merge, "", "an empty argument names no folder"},
        {{"--", ""}, MergeMode::Merge, "", "an empty argument names no folder"},
        {{"--restore", "one", "two"}, MergeMode::Merge, "", "one folder at a time, but 2 were given"},
        {{"--bogus"}, MergeMode::Merge, "", "unknown option --bogus"},
        {{"-x", "folder"}, MergeMode::Merge, "", "unknown option -x"},
        {{"folder", "--help"}, MergeMode::Merge, "", "--help takes no other argument"},
        {{"--help", "folder"}, MergeMode::Merge, "", "--help takes no other argument"},
        {{"--version", "--help"}, MergeMode::Merge, "", "--version takes no other argument"},
        {{"one", "two"}, MergeMode::Merge, "", "one folder at a time, but 2 were given"},
        {{"--"}, MergeMode::Merge, "", "-- must be followed by a folder"},
    };
    for (const Case& c : cases) {
        // Elsewhere as on Windows, where the slash forms are options too.
        ExpectParsed(c, false);
        ExpectParsed(c, true);
    }
}

// On Windows the options may be written as Windows programs take them, in
// any letter case; elsewhere such a word is a folder from the root. "--"
// ends the options either way, so that such a folder can be named.
TEST(MergeCommand, SlashOptionsOnWindowsOnly) {
    const Case cases[] = {
        {{"/restore"}, MergeMode::Restore, "", ""},
        {{"/RESTORE", "C:\\Games"}, MergeMode::Restore, "C:\\Games", ""},
        {{"/Rebuild"}, MergeMode::Rebuild, "", ""},
        {{"/help"}, MergeMode::Help, "", ""},
        {{"/H"}, MergeMode::Help, "", ""},
        {{"/Version"}, MergeMode::Version, "", ""},
        {{"/restore", "/rebuild"}, MergeMode::Merge, "", "/restore and /rebuild cannot be given together"},
        {{"/restore", "--restore"}, MergeMode::Merge, "", "--restore is given twice"},
        {{"games", "/REBUILD"}, MergeMode::Merge, "", "/REBUILD must come first"},
        {{"/help", "games"}, MergeMode::Merge, "", "/help takes no other argument"},
        {{"games", "/version"}, MergeMode::Merge, "", "/version takes no other argument"},
        {{"--", "/restore"}, MergeMode::Merge, "/restore", ""},
        {{"/restore", "--", "/rebuild"}, MergeMode::Restore, "/rebuild", ""},
        // Only the options' own names: a folder from the root stays one.
        {{"/games"}, MergeMode::Merge, "/games", ""},
        {{"/restores"}, MergeMode::Merge, "/restores", ""},
        {{"/-restore"}, MergeMode::Merge, "/-restore", ""},
        {{"/"}, MergeMode::Merge, "/", ""},
    };
    for (const Case& c : cases) {
        ExpectParsed(c, true);
    }
    // Elsewhere the words are folders.
    MergeCommand posix = ParseMergeCommand({"/restore"}, false, NoFiles);
    EXPECT_EQ(posix.usageError, "");
    EXPECT_EQ(posix.mode, MergeMode::Merge);
    EXPECT_EQ(posix.folder, "/restore");
    EXPECT_EQ(ParseMergeCommand({"/restore", "/rebuild"}, false, NoFiles).usageError,
              "one folder at a time, but 2 were given");
    EXPECT_EQ(ParseMergeCommand({"/H"}, false, NoFiles).folder, "/H");
}

// Packs dropped onto the program (or named) where their folder belongs are
// told as files, also when there are several, whatever else is given.
TEST(MergeCommand, FilesGivenForTheFolder) {
    const NamesAFile packs = [](const std::string& name) { return name.find(".mtl") != std::string::npos; };
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> filesGiven;
    };
    const Case cases[] = {
        {{"G:\\Mods\\caf\xc3\xa9.mtl"}, {"G:\\Mods\\caf\xc3\xa9.mtl"}},
        {{"stone.mtl", "wood.mtl"}, {"stone.mtl", "wood.mtl"}},
        {{"packs", "stone.mtl"}, {"stone.mtl"}},
        {{"--restore", "stone.mtl"}, {"stone.mtl"}},
        {{"--", "stone.mtl"}, {"stone.mtl"}},
        {{"packs"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        MergeCommand command = ParseMergeCommand(c.arguments, false, packs);
        EXPECT_EQ(command.filesGiven, c.filesGiven);
        EXPECT_EQ(command.usageError, "");
    }
    // A usage error of the options comes first.
    EXPECT_EQ(ParseMergeCommand({"--bogus", "stone.mtl"}, false, packs).usageError, "unknown option --bogus");
}

}  // namespace
