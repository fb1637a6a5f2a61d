#include <cstdio>
#include <new>

#include "merge_driver.h"

int main(int argc, char** argv) {
    try {
        return RunMerge(argc, argv);
    } catch (const std::bad_alloc&) {
        // Memory runs out only while libraries are read or the merged one is
        // built; the replacement never got as far as the rename.
        std::fflush(stdout);
        std::fputs("mtlmerge: default.mtl left unchanged: out of memory\n", stderr);
        return 1;
    }
}
