/*
 * Builds the seeds in memory from hand-edited materials, cutting finished libraries short for
 * inputs that end early. Names become file names in the corpus folder, so they must stay distinct.
 */
#include "fuzz/seed_libraries.h"

namespace {

// Works on its own copy, so `several` stays whole. Dropping more than there is gives an empty
// result instead of wrapping: 3 bytes less 5 leaves 0.
Bytes Cut(Bytes bytes, size_t drop) {
    bytes.resize(bytes.size() > drop ? bytes.size() - drop : 0);
    return bytes;
}

}  // namespace

std::vector<std::pair<std::string, Bytes>> SeedLibraries() {
    MaterialSpec odd = MakeMaterial(7, 1, 3, 2);
    odd.params[1].values = {1, 2, 3, 4, 5, 6, 7};  // not a multiple of 4
    MaterialSpec nameless = MakeMaterial(8, 2, 1, 1);
    nameless.name.clear();
    nameless.textures[0].name.clear();
    MaterialSpec withNul = MakeMaterial(9, 3, 0, 1);
    // The explicit length keeps the bytes after the NUL; the literal alone would end at "a".
    withNul.name = std::string("a\0b", 3);
    withNul.textures[0].name = std::string("tex\0ture", 8);

    // Identifiers 0, all ones and the top bit alone order differently if compared as signed.
    Bytes several = BuildLibrary({MakeMaterial(0, 0, 0, 0), MakeMaterial(1, 0), odd,
                                  MakeMaterial(~uint64_t{0}, 1, 2, 3), MakeMaterial(uint64_t{1} << 63, 4, 1, 0)});
    LibraryBuilder trailing;
    trailing.Header(1).Material(MakeMaterial(3, 5)).Text("bytes after the last entry");

    // The regression test needs both accepted and rejected seeds here.
    return {
        {"header_only.mtl", LibraryBuilder().Header(0).Build()},
        {"magic_and_version.mtl", Cut(LibraryBuilder().Header(0).Build(), 8)},
        {"negative_count.mtl", LibraryBuilder().Header(-3).Build()},
        {"one.mtl", BuildLibrary({MakeMaterial(1, 7)})},
        {"several.mtl", several},
        {"repeated_ids.mtl",
         BuildLibrary({MakeMaterial(2, 1, 3, 3), MakeMaterial(2, 2, 1, 1), MakeMaterial(1, 3, 0, 0)})},
        {"odd_names.mtl", BuildLibrary({nameless, withNul})},
        {"trailing_bytes.mtl", trailing.Build()},
        {"count_too_high.mtl", LibraryBuilder().Header(2).Material(MakeMaterial(4)).Build()},
        {"truncated.mtl", Cut(several, 5)},
        {"version_58.mtl", LibraryBuilder().Header(0, 0, 58).Build()},
        {"reserved_set.mtl", LibraryBuilder().Header(0, 1).Build()},
    };
}
