#include <cstdio>
#include <new>

#include "merge_driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    int status;
    try {
        status = RunMerge(argc, argv);
    } catch (const std::bad_alloc&) {
        // Memory runs out only while libraries are read or the merged one is
        // built; the replacement never got as far as the rename.
        platform::WriteError("mtlmerge: default.mtl left unchanged: out of memory\n");
        status = 1;
    }
    platform::FinishConsole();
    return status;
}
