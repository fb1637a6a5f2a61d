#pragma once

#include <cstdio>

#include "material.h"

// Writes the whole map to `file` (opened by the caller in binary mode) in the
// library layout, records in ascending unsigned identifier order. Counts come
// from the lists' sizes and names are cut at their first NUL, so the file
// always agrees with itself. Returns false when a write to the stream failed;
// the caller must still flush and close the stream and check that too.
bool WriteMaterialLibrary(FILE* file, MaterialMap& map);
