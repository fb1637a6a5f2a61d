#pragma once

#include <string>
#include <vector>

// mtlinfo's modes. Each prints through the platform console, as lines or,
// with `json`, as one JSON document, and returns the exit status (see
// exit_status.h). The folder modes look at the current folder.

// The merge's view of the current folder: one line per "*.mtl" entry in the
// order the merge reads them, then the merge line.
int ShowFolder(bool json);

// The verdict on each named file, whatever its name.
int CheckFiles(const std::vector<std::string>& files, bool json);

// One line per entry of a library, in file order.
int ListEntries(const std::string& file, bool json);

// Every id the folder's libraries define more than once, with the library
// that wins, then what each library adds and replaces.
int ShowConflicts(bool json);
