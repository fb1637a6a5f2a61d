#pragma once

#include <functional>
#include <string>
#include <vector>

// What mtlinfo was asked to do.
enum class Mode {
    Folder,     // no file names, or one that is a folder: the merge's view of a folder
    Files,      // FILE...: the verdict on each named file
    List,       // --list FILE: the entries of one library
    Conflicts,  // --conflicts [FOLDER]: which library wins each id defined more than once
    Help,       // --help, -h, /? (and on Windows /help, /h)
    Version,
};

struct CommandLine {
    Mode mode = Mode::Folder;
    // Files, List: the files named, patterns replaced by what they match.
    // Folder, Conflicts: the folder given, if one was (at most one).
    std::vector<std::string> files;
    // Files: whether each was named as it stands rather than matched by a
    // pattern. A lone name that stands for itself may be a folder, which
    // is then viewed as if mtlinfo were started in it.
    std::vector<bool> asGiven;
    bool json = false;       // --json: one JSON document instead of lines
    std::string usageError;  // set when the arguments make no command
};

// The files that one file argument names: on Windows those its wildcards
// match (platform::FilesNamedBy), elsewhere the argument itself.
using FileExpansion = std::function<std::vector<std::string>(const std::string&)>;

// The arguments after the program's name, in UTF-8. Only arguments that
// stand for files are expanded, after the options are known, so that "/?"
// is never taken for a pattern, and a folder never is. With `slashOptions`
// (Windows), the options may be written as Windows programs take them:
// /list, /CONFLICTS.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, bool slashOptions,
                             const FileExpansion& filesNamedBy);
