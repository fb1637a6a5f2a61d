// Writes the fuzzers' seed corpus into a folder. Usage: make_fuzz_seeds FOLDER

#include <cstdio>

#include "fuzz/seed_libraries.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    for (const auto& [name, bytes] : SeedLibraries()) {
        std::string path = std::string(argv[1]) + "/" + name;
        if (!WriteFileBytes(path, bytes)) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
