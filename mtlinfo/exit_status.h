#pragma once

// What mtlinfo's exit status tells a script: in its folder modes, the status
// mtlmerge would end with.
enum ExitStatus : int {
    // What mtlmerge would do is all done (also when it passes a file over
    // that is no material library, or has nothing to merge).
    kAllWouldBeDone = 0,
    // mtlmerge would name something on stderr: a library not read or left
    // out, default.mtl left unchanged. Also: mtlinfo could not say all it
    // had to (a folder not listed, out of memory, output not written), or
    // --list was given a file that is no library it would read.
    kSomethingWouldNotBeDone = 1,
    kUsageError = 2,
};
