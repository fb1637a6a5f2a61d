/*
 * Reads a single library by passing it as the default one, with no others and no helpers.
 */
#include "library_file.h"

#include "library_reading.h"

bool ReadMaterialLibrary(MaterialMap& map, const char* path) {
    LibrariesToRead library;
    library.defaultPath = path;
    library.defaultShown = path;
    BufferBudget budget(ReadAheadBytes());
    return ReadLibraries(library, map, nullptr, budget).front().accepted;
}
