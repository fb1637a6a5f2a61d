#pragma once

#include "library/material.h"

// Reads one library file and merges it into the map, later entries replacing
// earlier ones with the same identifier; on success prints
// "<path>: <count> materials". A file that cannot be opened or is rejected
// prints nothing and leaves the map as it was.
bool ReadMaterialLibrary(MaterialMap& map, const char* path);
