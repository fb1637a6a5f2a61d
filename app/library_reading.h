#pragma once

// Reads the folder's libraries into the run's map: default.mtl first, then
// the other libraries in the order given, each accepted one printing its line
// "<name>: <count> materials" in that order. With helper threads, later
// files are opened, read and checked while earlier ones are applied; what is
// printed and what the map holds are the same as with none.

#include <cstdint>
#include <string>
#include <vector>

#include "library/buffer_budget.h"
#include "library/material.h"
#include "library/worker_threads.h"

// What became of one library.
struct LibraryOutcome {
    bool opened = false;
    std::string openError;  // why it could not be opened
    bool accepted = false;
    int32_t materialCount = 0;  // as its header stores it, when accepted
};

struct LibrariesToRead {
    std::string defaultPath;   // default.mtl as the folder holds it
    std::string defaultShown;  // the name its line shows
    std::vector<std::string> others;
};

// How many helper threads are worth starting for these libraries: none for
// a small folder, where starting threads costs more than they save.
unsigned HelpersWorthStarting(const LibrariesToRead& libraries);

// The bytes of files that may be read ahead of the merge at once: the limit
// of the run's buffer budget.
size_t ReadAheadBytes();

// Reads every library; the first outcome is default.mtl's. `helpers` may be
// null (or have no threads): everything then runs on the calling thread.
// Read buffers come from `budget`. On running out of memory the lines of the
// libraries read before are printed and std::bad_alloc is thrown.
// `rangeStarts`, when given, receives where the map divides into ranges for
// the writer, when the reading found out on the way.
std::vector<LibraryOutcome> ReadLibraries(const LibrariesToRead& libraries, MaterialMap& map, WorkerThreads* helpers,
                                          BufferBudget& budget,
                                          std::vector<MaterialMap::iterator>* rangeStarts = nullptr);
