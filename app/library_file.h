#pragma once

#include <string>

#include "library/library_reader.h"
#include "library/material.h"

// Opens the library file `path`, merges it into the map and, when it is
// accepted, prints "<shownName>: <count> materials". A file that cannot be
// opened or is rejected prints nothing and leaves the map as it was.
// When `openError` is given it receives why the file could not be opened.
bool ReadLibraryFile(LibraryReader& reader, MaterialMap& map, const char* path, const char* shownName,
                     std::string* openError = nullptr);

// The same for a single file, named as it is shown.
bool ReadMaterialLibrary(MaterialMap& map, const char* path);
