#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "material.h"

// Merges the library held in `bytes` into `map`. True when the header is
// accepted and every entry fits the bytes; `materialCount` then holds the
// header's count as stored. On false the map is exactly as it was: the whole
// library is checked before the first entry is applied.
bool MergeLibraryBytes(MaterialMap& map, const unsigned char* bytes, size_t size, int32_t& materialCount);

// Reads one library file and merges it into the map, later entries replacing
// earlier ones with the same identifier. On success prints
// "<shownName>: <count> materials". A rejected file prints nothing.
// The reader keeps its file buffer between calls, so one reader serves a run.
class LibraryReader {
public:
    bool Read(MaterialMap& map, const char* path, const char* shownName);

private:
    std::vector<unsigned char> contents;
};

bool ReadMaterialLibrary(MaterialMap& map, const char* path);
