// How mtlmerge reads its command line: what it is asked to do (a merge, a
// restore, a rebuild, help, the version), in which folder, and the usage
// errors, which touch nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/merge_command.h"

namespace {

// Runs each row of a table through ParseMergeCommand, which gets the arguments without the
// program's name and reports a mistake through usageError.
TEST(MergeCommand, ModesFolderAndUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        // Rows that expect a usage error put Merge and an empty folder here as fillers, which are
        // not compared.
        MergeMode mode;
        // The folder exactly as typed, or empty when none is named; an empty argument taken as a
        // folder would look the same as no folder at all.
        std::string folder;
        // Empty for a command line that is accepted.
        std::string usageError;
    };
    // An option counts only before "--": {"--", "--help"} is a merge in a folder called "--help",
    // and {"--restore", "--", "--restore"} restores in one called "--restore". The count in a
    // message covers folders alone, so {"--restore", "one", "two"} reports 2, not 3. When two
    // modes clash, the message names them in the order given.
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
        std::string shown;
        for (const std::string& argument : c.arguments) {
            // The brackets keep an empty argument visible: {"--restore", ""} is shown as
            // [--restore][].
            shown += "[" + argument + "]";
        }
        // All rows share the checks below, so a failure needs this trace to tell which command
        // line it belongs to.
        SCOPED_TRACE(shown);
        MergeCommand command = ParseMergeCommand(c.arguments);
        // Compared for every row, so an accepted command line also fails here if it yields an
        // error.
        EXPECT_EQ(command.usageError, c.usageError);
        // After a usage error the mode and folder are left open, and a caller has to look at
        // usageError before using either.
        if (c.usageError.empty()) {
            EXPECT_EQ(command.mode, c.mode);
            EXPECT_EQ(command.folder, c.folder);
        }
    }
}

}  // namespace
