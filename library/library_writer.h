#pragma once

#include <cstdio>
#include <vector>

#include "material.h"
#include "worker_threads.h"

// Writes the whole map to `file` (opened by the caller in binary mode) in the
// library layout, records in ascending unsigned identifier order. Counts come
// from the lists' sizes and names are cut at their first NUL, so the file
// always agrees with itself. Returns false when a write to the stream failed;
// the caller must still flush and close the stream and check that too.
bool WriteMaterialLibrary(FILE* file, MaterialMap& map);

// The same bytes, with the records turned into bytes on the helper threads,
// range by range into a few reused buffers, while the calling thread writes
// the ranges in order. `rangeStarts`, when given, holds the first record of
// each range, in order (walking the map to find them takes a while); else the
// map is walked. Out of memory in any thread is thrown here.
bool WriteMaterialLibrary(FILE* file, MaterialMap& map, WorkerThreads& helpers,
                          const std::vector<MaterialMap::iterator>* rangeStarts = nullptr);
