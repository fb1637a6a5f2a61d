#pragma once

// mtlmerge's exit statuses, for every run it makes: a merge, a rebuild, a
// restore, and the command line.
enum MergeStatus : int {
    kMergeDone = 0,        // everything done
    kMergeNotDone = 1,     // something was not done (a library not read, default.mtl left unchanged); stderr says what
    kMergeUsageError = 2,  // the command line could not be followed; nothing was touched
};
