#pragma once

#include <string>
#include <vector>

// What mtlinfo was asked to do.
enum class Mode {
    Folder,     // no arguments: the merge's view of the current folder
    Files,      // FILE...: the verdict on each named file
    List,       // --list FILE: the entries of one library
    Conflicts,  // --conflicts: which library wins each id defined more than once
    Help,
    Version,
};

struct CommandLine {
    Mode mode = Mode::Folder;
    std::vector<std::string> files;
    std::string usageError;  // set when the arguments make no command
};

// The arguments after the program's name, in UTF-8.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);
