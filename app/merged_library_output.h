#pragma once

#include "default_library.h"
#include "library/material.h"
#include "library/worker_threads.h"

// Writes the merged map into default.mtl when at least one other library was
// read, after printing the merge line. Returns the exit status: 1 when the
// library had to be written and was not (the reason goes to stderr), else 0.
// With helper threads the records are turned into bytes on them.
struct MergeThreads {
    WorkerThreads* helpers = nullptr;
    const std::vector<MaterialMap::iterator>* rangeStarts = nullptr;  // where the writer may divide the map
};

int WriteMergedLibrary(long loadedCount, MaterialMap& map, const DefaultLibrary& defaultLibrary,
                       const MergeThreads& threads = {});
