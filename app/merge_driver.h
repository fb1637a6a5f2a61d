#pragma once

// mtlmerge's exit statuses.
enum MergeStatus : int {
    kMergeDone = 0,        // everything done
    kMergeNotDone = 1,     // something was not done (a library not read, default.mtl left unchanged); stderr says what
    kMergeUsageError = 2,  // the command line could not be followed; nothing was touched
};

// Merges every material library of the current folder into its default.mtl
// and returns the exit status. `sayWhyNothingWasMerged`: a run that merges
// nothing says so and names the folder, for a window that would otherwise
// show only the banner before it closes.
int RunMerge(bool sayWhyNothingWasMerged = false);
