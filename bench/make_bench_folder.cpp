// Writes a benchmark folder (see bench_library.h for the shapes) into an
// existing folder. Usage: make_bench_folder SHAPE FOLDER

#include <cstdio>
#include <string>

#include "bench/bench_library.h"

int main(int argc, char** argv) {
    std::vector<BenchFile> files = argc == 3 ? BenchFolder(argv[1]) : std::vector<BenchFile>{};
    if (files.empty()) {
        std::fprintf(stderr,
                     "usage: make_bench_folder wide|many|override|pack26|input10|input50|input200|input500 FOLDER\n");
        return 2;
    }
    for (const BenchFile& file : files) {
        std::string path = std::string(argv[2]) + "/" + file.name;
        if (!WriteFileBytes(path, file.bytes)) {
            std::fprintf(stderr, "make_bench_folder: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
