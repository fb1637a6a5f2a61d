#pragma once

#include <cstdio>
#include <vector>

#include "helper_threads.h"
#include "library/material.h"

// Writes the map to `file` as WriteMaterialLibrary does, byte for byte, with
// the records turned into bytes on `serializers` helpers, range by range,
// while the calling thread writes the ranges in order. `rangeStarts` holds
// the first record of each range, in order, the first of the map first.
// Returns false when a write to the stream failed; out of memory on any
// thread is thrown here, once every helper has stopped.
bool WriteInRanges(FILE* file, MaterialMap& map, HelperThreads& helpers, unsigned serializers,
                   const std::vector<MaterialMap::iterator>& rangeStarts);

// Every `rangeSize`-th record of the map, from the first.
std::vector<MaterialMap::iterator> RangeStartsOf(MaterialMap& map, size_t rangeSize);
