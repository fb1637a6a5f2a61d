#include "merge_driver.h"

#include <memory>

#include "default_library.h"
#include "library/worker_threads.h"
#include "library_reading.h"
#include "merged_library_output.h"
#include "platform/platform.h"

namespace {

// A map worth helper threads is not freed: the run ends right after, and the
// system takes its memory back at once, while freeing tens of thousands of
// records block by block takes as long as writing them did. It stays
// reachable, so that leak checkers do not count it.
MaterialMap* keptUntilExit = nullptr;

// Made before the write, so that keeping the map can never fail after it.
void PrepareToKeepUntilExit() {
    if (keptUntilExit == nullptr) {
        keptUntilExit = new MaterialMap;
    }
}

void KeepUntilExit(MaterialMap&& map) { keptUntilExit->swap(map); }

}  // namespace

int RunMerge(int argc, char** argv) {
    (void)argc;
    (void)argv;
    platform::WriteOutput(
        "Quellmar materials merger.\n"
        "Merges *.mtl files data in current folder into a single default.mtl file.\n\n");

    // The search starts before anything is read; the libraries are read in
    // the order it delivers them.
    LibrariesToRead libraries;
    platform::DirectoryEntry entry;
    platform::DirectorySearch* search = platform::FindFirstEntry("*.mtl", entry);
    if (search != nullptr) {
        do {
            if (DefaultLibrary::IsOtherLibraryName(entry.name) && entry.ReadAsFile()) {
                libraries.others.push_back(entry.name);
            }
        } while (platform::FindNextEntry(search, entry));
        platform::CloseSearch(search);
    }
    DefaultLibrary defaultLibrary;
    defaultLibrary.pathOnDisk = platform::ExistingNameIgnoringCase(DefaultLibrary::kName);
    libraries.defaultPath = defaultLibrary.pathOnDisk;
    libraries.defaultShown = DefaultLibrary::kName;

    std::unique_ptr<WorkerThreads> helpers;
    if (unsigned wanted = HelpersWorthStarting(libraries)) {
        // Started with the cleanup signals held, so that only this thread
        // ever handles an interrupt.
        platform::PrepareHeapForThreads();
        platform::CleanupSignalsHeld held;
        helpers = std::make_unique<WorkerThreads>(wanted);
        PrepareToKeepUntilExit();
    }

    MaterialMap map;
    BufferBudget budget(ReadAheadBytes());
    std::vector<MaterialMap::iterator> rangeStarts;
    std::vector<LibraryOutcome> outcomes = ReadLibraries(libraries, map, helpers.get(), budget, &rangeStarts);
    defaultLibrary.reading = outcomes.front();
    long loadedCount = 0;
    for (size_t k = 1; k < outcomes.size(); ++k) {
        loadedCount += outcomes[k].accepted ? 1 : 0;
    }
    int status = WriteMergedLibrary(loadedCount, map, defaultLibrary, MergeThreads{helpers.get(), &rangeStarts});
    if (helpers != nullptr) {
        KeepUntilExit(std::move(map));
    }
    return status;
}
