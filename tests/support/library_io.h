#pragma once

#include "library/library_reader.h"
#include "library/library_writer.h"
#include "tools/library_builder.h"

// What WriteMaterialLibrary puts into a file for `map`.
Bytes WrittenBytes(MaterialMap& map);

// MergeLibraryBytes on a byte vector.
bool Merge(MaterialMap& map, const Bytes& library, int32_t* materialCount = nullptr);
