#pragma once

// What a program is given when it starts: its arguments and the folder it
// works in.

#include <string>
#include <vector>

namespace platform {

// The program's arguments after its name, in UTF-8. On Windows they come
// from the wide-character command line, so that a file name in any script
// arrives whole, not as the ANSI code page can hold it.
std::vector<std::string> CommandArguments(int argc, char** argv);

// Whether the system's users write options with a slash too, as Windows
// programs take them ("/restore", "/H"). Elsewhere such a word is a path.
bool OptionsMayStartWithASlash();

// The files that a file argument of the command line names. On Windows,
// where a program expands its own wildcards (cmd leaves "*.mtl" as it is),
// an argument whose last part holds "*" or "?" names every entry of its
// folder whose real name matches (MatchesWildcards; never through an 8.3
// short name), "." and ".." aside, in listing order (ListsBefore), each
// written with the folder as the argument gave it; one that matches
// nothing names itself, so that its open says why. Elsewhere the shell has
// expanded wildcards already: the argument names itself.
std::vector<std::string> FilesNamedBy(const std::string& argument);

// Makes `path` the current folder, as if the program had been started in
// it; false with the system's words in `why` when it cannot (no such
// folder, not a folder, no permission).
bool EnterFolder(const std::string& path, std::string& why);

// The current folder's full path, as a user would write it (on Windows
// without the "\\?\" form), for messages; empty when the system cannot
// tell.
std::string CurrentFolder();

}  // namespace platform
