#pragma once

// What a run of the tool must print and leave behind, built independently of
// the tool from the libraries a test wrote.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/library_builder.h"

using Library = std::vector<MaterialSpec>;

inline const std::string kBanner =
    "Quellmar materials merger.\n"
    "Merges *.mtl files data in current folder into a single default.mtl file.\n"
    "\n";

inline std::string MergeLine(long count) { return "\nMerging libraries: " + std::to_string(count) + " materials.\n"; }

inline std::string LibraryLine(const std::string& name, long count) {
    return name + ": " + std::to_string(count) + " materials\n";
}

// The merged default.mtl after reading `libraries` in order: the last
// definition of each identifier, in ascending unsigned order.
inline Library MergedMaterials(const std::vector<Library>& libraries) {
    std::map<uint64_t, MaterialSpec> byId;
    for (const Library& library : libraries) {
        for (const MaterialSpec& material : library) {
            byId[material.id] = material;
        }
    }
    Library sorted;
    for (const auto& entry : byId) {
        sorted.push_back(entry.second);
    }
    return sorted;
}

inline Bytes Merged(const std::vector<Library>& libraries) { return BuildLibrary(MergedMaterials(libraries)); }

// Materials `first` … `first + count - 1`, with a few parameters and textures.
inline Library Range(uint64_t first, uint64_t count, uint32_t variant) {
    Library materials;
    for (uint64_t id = first; id < first + count; ++id) {
        materials.push_back(MakeMaterial(id, variant, static_cast<int>(id % 3), static_cast<int>(id % 4)));
    }
    return materials;
}
