// Writes the bundled sample folder: a default library and three packs, one of
// which overrides materials of the others, plus a file that only shares the
// extension. Usage: make_samples FOLDER

#include <cstdio>
#include <string>

#include "tools/library_builder.h"

namespace {

std::vector<MaterialSpec> Range(uint64_t first, uint64_t count, uint32_t variant, int params, int textures) {
    std::vector<MaterialSpec> materials;
    for (uint64_t id = first; id < first + count; ++id) {
        materials.push_back(MakeMaterial(id, variant, params, textures));
    }
    return materials;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples FOLDER\n");
        return 2;
    }
    std::string folder = argv[1];
    std::vector<MaterialSpec> stone = Range(2000, 4, 1, 2, 2);
    // The pack overrides two materials of default.mtl and brings one new one
    // whose identifier has its top bit set.
    std::vector<MaterialSpec> overrides = Range(1002, 2, 7, 3, 1);
    overrides.push_back(MakeMaterial(0x8000000000000001ull, 7, 1, 0));

    struct Sample {
        const char* name;
        Bytes bytes;
    } samples[] = {
        {"default.mtl", BuildLibrary(Range(1000, 6, 0, 2, 1))},
        {"stone.mtl", BuildLibrary(stone)},
        {"wood.mtl", BuildLibrary(Range(3000, 3, 2, 1, 1))},
        {"zz_overrides.mtl", BuildLibrary(overrides)},
        {"notes.mtl", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 'b', 'r', 'a', 'r', 'y', '\n'}},
    };
    for (const Sample& sample : samples) {
        std::string path = folder + "/" + sample.name;
        if (!WriteFileBytes(path, sample.bytes)) {
            std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
