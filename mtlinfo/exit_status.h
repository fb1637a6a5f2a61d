#pragma once

// What mtlinfo's exit status tells a script.
enum ExitStatus : int {
    kEveryLibraryRead = 0,
    kLibraryLeftOut = 1,  // also: mtlinfo itself could not finish (out of memory)
    kUsageError = 2,
};
