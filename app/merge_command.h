#pragma once

// What mtlmerge was asked to do by its command line.

#include <functional>
#include <string>
#include <vector>

enum class MergeMode {
    Merge,    // no arguments, or a folder: merge the libraries of that folder
    Restore,  // --restore, or --restore FOLDER: put the backup of default.mtl back
    Rebuild,  // --rebuild, or --rebuild FOLDER: merge the folder's original with its libraries
    Help,     // --help, -h, /? (and on Windows /help, /h)
    Version,  // --version (and on Windows /version)
};

struct MergeCommand {
    MergeMode mode = MergeMode::Merge;
    std::string folder;      // Merge, Restore, Rebuild: the folder to work in; empty for the current one
    std::string usageError;  // set when the arguments make no command; nothing is then touched
    // Set when what was given for the folder is files (packs dropped onto
    // the program instead of their folder): those files. Nothing is then
    // touched either.
    std::vector<std::string> filesGiven;
};

// Whether an argument names a file that is there (not a folder).
using NamesAFile = std::function<bool(const std::string&)>;

// The arguments after the program's name, in UTF-8, as they stand: a folder
// is never taken for a pattern, so that a folder dropped onto the program
// is merged whatever its name holds. With `slashOptions` (Windows), the
// options may be written as Windows programs take them: /restore, /REBUILD.
MergeCommand ParseMergeCommand(const std::vector<std::string>& arguments, bool slashOptions,
                               const NamesAFile& namesAFile);
