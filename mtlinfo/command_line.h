#pragma once

#include <functional>
#include <string>
#include <vector>

// What mtlinfo was asked to do.
enum class Mode {
    Folder,     // no arguments: the merge's view of the current folder
    Files,      // FILE...: the verdict on each named file
    List,       // --list FILE: the entries of one library
    Conflicts,  // --conflicts: which library wins each id defined more than once
    Help,       // --help, -h, /?
    Version,
};

struct CommandLine {
    Mode mode = Mode::Folder;
    std::vector<std::string> files;
    std::string usageError;  // set when the arguments make no command
};

// The files that one file argument names: on Windows those its wildcards
// match (platform::FilesNamedBy), elsewhere the argument itself.
using FileExpansion = std::function<std::vector<std::string>(const std::string&)>;

// The arguments after the program's name, in UTF-8. Only arguments that
// stand for files are expanded, after the options are known, so that "/?"
// is never taken for a pattern.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, const FileExpansion& filesNamedBy);
