#pragma once

// One merge run over a folder's libraries: how its work is spread over
// threads, and every knob of that. The caller says which files to read and
// prints what it is told; everything about threads stays in here.
//
// Who does what, when the folder is worth helpers (HelpersWorthStarting):
//  - The main thread starts the helpers, reads default.mtl in pieces of
//    kPieceSize and hands each on as soon as it is checked, then takes the
//    other libraries as they are read ahead and hands them on in folder
//    order, several at once when they are ready. It reports each library
//    once all of it is applied, in order. At the end it merges the helpers'
//    records into the map and, later, writes the encoded ranges to the file.
//  - Helpers [0, appliers) each own the records whose identifiers hash to
//    them and apply their share of every piece, in the order the pieces
//    come (PartitionedApply). At the end each takes its records out for the
//    join.
//  - Helpers [appliers, appliers + readers) open, read whole and check the
//    other libraries ahead of the merge, within the read budget.
//  - For the write, helpers [0, serializers) encode ranges of kRangeSize
//    records while the main thread writes them in order.
// A small folder runs on the main thread alone: starting threads would cost
// more than they save. The lines, the exit status and every byte written do
// not depend on how many threads a run has.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "buffer_budget.h"
#include "helper_threads.h"
#include "library/material.h"
#include "platform/platform.h"

// What became of one library.
struct LibraryOutcome {
    bool opened = false;
    bool missing = false;       // not opened because there is no such file
    platform::EntryKind notRegular = platform::EntryKind::RegularFile;  // not opened: it is this instead
    // Why else it could not be opened, in the system's words. Never for
    // lack of memory: that ends the reading (std::bad_alloc), as it is no
    // fault of the file.
    std::string openError;
    uint64_t size = 0;          // opened: its size when it was opened
    bool accepted = false;
    int32_t materialCount = 0;  // as its header stores it, when accepted
};

struct RunLibraries {
    std::string defaultPath;          // default.mtl as the folder holds it
    std::vector<std::string> others;  // the other library files, in reading order
};

// The run's knobs.
struct RunPolicy {
    // default.mtl is read in pieces of this size, so that it is never held
    // whole beside the records built from it.
    static constexpr size_t kPieceSize = size_t{256} << 10;
    // Bytes read ahead of the merge at most (the file the merge waits for is
    // read whatever its size).
    static constexpr size_t kReadAheadBytes = size_t{2} << 20;
    // Below both of these, one thread does it all faster than several.
    static constexpr size_t kFewLibraries = 16;
    static constexpr uint64_t kSmallFolderBytes = uint64_t{1} << 20;
    // More threads stop paying: the tree work is bound by memory, not by
    // cores.
    static constexpr unsigned kMostHelpers = 7;
    // From this many libraries on, they are likely small, and reading them
    // ahead is a large part of the work: one more reader.
    static constexpr size_t kManyLibraries = 1000;
    // Records per range of the write: enough that a range is worth a
    // hand-over, few enough that the buffers in flight stay small.
    static constexpr size_t kRangeSize = 1024;
    // Threads that encode ranges. The one writing them to the file is the
    // bottleneck: a few keep it busy.
    static constexpr unsigned kMostSerializers = 3;

    // Applying is where the time goes: about three in four helpers apply,
    // the others read ahead.
    static unsigned Readers(unsigned helpers, size_t libraries);
};

// How many helper threads are worth starting for these libraries: none for
// a small folder.
unsigned HelpersWorthStarting(const RunLibraries& libraries);

class MergeRun {
public:
    // Starts the helpers the libraries are worth, or as many as can be had
    // (none when there is not even the memory to start one). `libraries`
    // must outlive the run.
    explicit MergeRun(const RunLibraries& libraries);
    // Starts `helpers` threads whatever the libraries are worth, for tests
    // and benchmarks that compare thread counts.
    MergeRun(const RunLibraries& libraries, unsigned helpers);
    ~MergeRun();
    MergeRun(const MergeRun&) = delete;
    MergeRun& operator=(const MergeRun&) = delete;

    // Called on the calling thread, in order, once libraries [first, end) of
    // `outcomes` (default.mtl first) are applied completely and their
    // outcomes are final. Each library is reported once; should the report
    // throw, the same libraries are reported again on the way out.
    using Report = std::function<void(const std::vector<LibraryOutcome>& outcomes, size_t first, size_t end)>;

    // Reads default.mtl and then the other libraries into `map`, the last
    // entry read for an identifier winning. Returns every library's outcome,
    // default.mtl's first. Should the helpers run out of memory, everything
    // is read once more on the calling thread alone, which needs less, and
    // the libraries reported already are not reported again. On running out
    // of memory on one thread, anywhere (also when opening or reading a file
    // fails for lack of memory), the libraries applied completely before are
    // reported and std::bad_alloc is thrown.
    std::vector<LibraryOutcome> Read(MaterialMap& map, const Report& report);

    // Writes `map`, as Read left it, to `file` in the library layout; false
    // when a write to the stream failed. Should the helpers run out of
    // memory, the calling thread writes it all again from the start of the
    // file; std::bad_alloc when it runs out too.
    bool Write(FILE* file, MaterialMap& map);

    // A map worth helpers is not freed: the run ends right after, and the
    // system takes its memory back at once, while freeing tens of thousands
    // of records block by block takes as long as writing them did.
    void KeepUntilExit(MaterialMap& map);

    unsigned Helpers() const { return helpers != nullptr ? helpers->Count() : 0; }

private:
    const RunLibraries& libraries;
    BufferBudget budget{RunPolicy::kReadAheadBytes};
    std::unique_ptr<HelperThreads> helpers;
    std::vector<MaterialMap::iterator> rangeStarts;  // of the map Read filled, when it found them
};
