#pragma once

// One merge run over a folder's libraries: how its work is spread over
// threads, and every knob of that. The caller says which files to read and
// prints what it is told; everything about threads stays in here.
//
// Who does what, when the folder is worth helpers (HelpersWorthStarting):
//  - The main thread starts the helpers and opens default.mtl. It takes
//    default.mtl's bytes in order as the readers bring them, checks them
//    and hands them on in pieces of pieceSize as soon as they are checked;
//    then it takes the other libraries as they are read ahead and hands
//    them on in folder order, several at once when they are ready. It
//    reports each library once all of it is applied, in order. At the end
//    it puts the gathered records into the map and, later, writes the
//    encoded ranges to the file.
//  - Helpers [0, appliers) apply the pieces (PartitionedApply): the
//    identifiers hash to bucketsPerApplier buckets per applier, each with
//    its records in an arena of its own, and a bucket's share of every
//    piece is applied in the order the pieces come, by whichever applier is
//    free, one at a time. An applier with nothing to apply reads a slice of
//    default.mtl when one is left and there is room for it. At the end each
//    gathers and sorts a range of identifiers from every bucket for the
//    join.
//  - Helpers [appliers, appliers + readers) first read default.mtl in
//    slices, all at once (SlicedReading), then open, read whole and check
//    the other libraries ahead of the merge, within the read budget, and
//    sort each one's entries into the buckets.
//  - For the write, helpers [0, serializers) encode ranges of rangeSize
//    records while the main thread writes them in order. Once the last is
//    written, helper 0 hands the records' memory back while the main thread
//    syncs the file; at exit the idle helpers are left to the system.
// Records are made in arenas: each bucket's in its own, the main thread's
// in its own when it applies itself; the arenas go with the run, after the
// write, or at exit. A small folder runs on the main thread alone: starting
// threads would cost more than they save. The lines, the exit status and
// every byte written do not depend on how many threads a run has, nor on
// the buckets or the arenas' sizes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "buffer_budget.h"
#include "helper_threads.h"
#include "library/library_check.h"
#include "library/material.h"
#include "library/record_storage.h"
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
    platform::FileIdentity identity;  // opened: the file it was; otherwise none
    std::string readError;      // opened, but a read failed: the system's words
    bool accepted = false;
    int32_t materialCount = 0;  // as its header stores it, when accepted
    // Read, and not accepted: the check's verdict on its bytes.
    LibraryVerdict verdict;
};

struct RunLibraries {
    std::string defaultPath;          // default.mtl as the folder holds it
    std::vector<std::string> others;  // the other library files, in reading order
};

// The run's knobs. A run takes them as they are here; tests and benchmarks
// may set others.
struct RunPolicy {
    // default.mtl is read in pieces of this size, so that it is never held
    // whole beside the records built from it, with this many bytes of pieces
    // out at most (read, not yet applied), and as many again of the slices
    // the readers bring its bytes in.
    size_t pieceSize = size_t{256} << 10;
    size_t defaultBytesAhead = size_t{4} << 20;
    // Bytes of the other libraries read ahead of the merge at most (the
    // file the merge waits for is read whatever its size).
    size_t readAheadBytes = size_t{4} << 20;
    // Below both of these, one thread does it all faster than several.
    size_t fewLibraries = 16;
    uint64_t smallFolderBytes = uint64_t{1} << 20;
    // More threads stop paying: applying is bound by memory, not by cores.
    unsigned mostHelpers = 7;
    // From this many libraries on, they are likely small, and opening and
    // reading them is a large part of the work: more readers.
    size_t manyLibraries = 1000;
    // Records per range of the write: enough that a range is worth a
    // hand-over, few enough that the buffers in flight stay small.
    size_t rangeSize = 1024;
    // Threads that encode ranges, while the main thread writes them: as
    // many as it takes to keep it busy.
    unsigned mostSerializers = 6;
    // Buckets of identifiers per applying thread: enough that a thread the
    // system holds back holds back a small share of the work, which the
    // others take over.
    unsigned bucketsPerApplier = 4;
    // The chunks of each thread's record arena: the first, and the largest
    // they grow to (see RecordArena).
    size_t arenaFirstChunk = RecordArena::kFirstChunk;
    size_t arenaLargestChunk = RecordArena::kLargestChunk;
    // A run worth helpers hands the memory of its records back once they
    // are written, on a helper, while the caller syncs the file (Write).
    bool releaseAfterWrite = true;

    // How many of `helpers` read libraries ahead; the others apply them.
    unsigned Readers(unsigned helpers, size_t libraries) const;
};

// How many helper threads are worth starting for these libraries: none for
// a small folder.
unsigned HelpersWorthStarting(const RunLibraries& libraries, const RunPolicy& policy = RunPolicy());

class MergeRun {
public:
    // Starts the helpers the libraries are worth, or as many as can be had
    // (none when there is not even the memory to start one). `libraries`
    // must outlive the run.
    explicit MergeRun(const RunLibraries& libraries, const RunPolicy& policy = RunPolicy());
    // Starts `helpers` threads whatever the libraries are worth, for tests
    // and benchmarks that compare thread counts.
    MergeRun(const RunLibraries& libraries, unsigned helpers, const RunPolicy& policy = RunPolicy());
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
    // reported and std::bad_alloc is thrown. The records made take their
    // storage from the run's arenas, which go with the run: the map must be
    // emptied or go before the run does (declared after it), unless
    // KeepUntilExit keeps both.
    std::vector<LibraryOutcome> Read(MaterialMap& map, const Report& report);

    // Writes `map`, as Read left it, to `file` in the library layout; false
    // when a write to the stream failed. Should the helpers run out of
    // memory, the calling thread writes it all again from the start of the
    // file; std::bad_alloc when it runs out too. The write is the last use
    // of the records: once it is through, a run worth helpers takes them out
    // of `map` (which is empty then) and hands their memory back on a
    // helper, while the caller goes on to sync and rename the file (see
    // RunPolicy::releaseAfterWrite).
    bool Write(FILE* file, MaterialMap& map);

    // Whether Write would write exactly the bytes `existing` holds from
    // where it stands, to its end. Writes nothing.
    bool SameAs(FILE* existing, MaterialMap& map);

    // A map worth helpers is not freed, nor are the arenas its records are
    // in, nor are the helpers stopped: the run ends right after, and the
    // system takes the memory back at once, while going through tens of
    // thousands of records to destroy them takes about as long as writing
    // them did. Helpers() is 0 afterwards.
    void KeepUntilExit(MaterialMap& map);

    unsigned Helpers() const { return helpers != nullptr ? helpers->Count() : 0; }

    // Bytes the run's record arenas hold, and in how many chunks.
    size_t ArenaBytes() const;
    size_t ArenaChunks() const;

private:
    struct Kept;

    // One reading of the folder with the helpers the run has now.
    std::vector<LibraryOutcome> ReadWith(MaterialMap& map, const Report& report);
    void ReleaseAfterWrite(MaterialMap& map);

    const RunLibraries& libraries;
    const RunPolicy policy;
    std::unique_ptr<BufferBudget> budget;         // of the libraries read ahead
    std::unique_ptr<BufferBudget> defaultBudget;  // of default.mtl's pieces
    std::unique_ptr<HelperThreads> helpers;
    // One arena per bucket of identifiers, then the calling thread's: the
    // records of a bucket are made by one thread at a time, in its arena.
    std::vector<std::unique_ptr<RecordArena>> arenas;
    std::unique_ptr<Kept> kept;  // made up front, so that keeping cannot fail
    Kept* keeping = nullptr;     // once it keeps what the process ends with
    std::vector<MaterialMap::iterator> rangeStarts;  // of the map Read filled, when it found them
    // Hands the memory back after the write. Declared last, so that it goes
    // first: the run waits for it before anything it frees is gone.
    std::unique_ptr<TaskGroup> releasing;
};
