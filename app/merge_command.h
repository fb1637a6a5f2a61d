#pragma once

// What mtlmerge was asked to do by its command line.

#include <string>
#include <vector>

enum class MergeMode {
    Merge,    // no arguments, or a folder: merge the libraries of that folder
    Restore,  // --restore, or --restore FOLDER: put the backup of default.mtl back
    Rebuild,  // --rebuild, or --rebuild FOLDER: merge the folder's original with its libraries
    Help,     // --help, -h, /?
    Version,  // --version
};

struct MergeCommand {
    MergeMode mode = MergeMode::Merge;
    std::string folder;      // Merge, Restore, Rebuild: the folder to work in; empty for the current one
    std::string usageError;  // set when the arguments make no command; nothing is then touched
};

// The arguments after the program's name, in UTF-8, as they stand: a folder
// is never taken for a pattern, so that a folder dropped onto the program
// is merged whatever its name holds.
MergeCommand ParseMergeCommand(const std::vector<std::string>& arguments);
