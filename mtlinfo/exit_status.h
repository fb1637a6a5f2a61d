#pragma once

// What mtlinfo's exit status tells a script.
enum ExitStatus : int {
    kEveryLibraryRead = 0,
    kLibraryLeftOut = 1,  // also: mtlmerge would leave default.mtl unchanged, or mtlinfo could not finish (out of memory)
    kUsageError = 2,
};
