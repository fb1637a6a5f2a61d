#pragma once

// One merge run over a folder's libraries. The caller says which files to
// read and prints what it is told.
//
// What the merge writes for an identifier is its last entry read, so the run
// takes the libraries from the last to the first, default.mtl last, and
// keeps of each only the entries that no library after it replaces
// (MergedLibrary): nothing is done for an entry that is replaced, and the
// memory a run holds follows the merged library, not its input. Each library
// is read once, a piece at a time, into one buffer that every library uses
// in turn (LibraryReader); the winners of a piece are copied out of it as
// soon as it is checked, and what a library's pieces brought is taken back
// when its end shows that it does not fit. Then the winners are sorted by
// identifier and written in large blocks.
//
// It all runs on the calling thread: the work is checking and copying bytes,
// bound by memory, and more threads did not make it faster in any
// measurement (docs/performance.md). The one other thread gives a large
// run's memory back once the merged library is written, while the caller
// waits for the file to reach the disk; a thread that cannot be started
// changes nothing but when that memory goes.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "library_file.h"
#include "library_reading.h"
#include "merged_library.h"
#include "platform/threads.h"
#include "run_policy.h"

struct RunLibraries {
    std::string defaultPath;          // default.mtl as the folder holds it
    std::vector<std::string> others;  // the other library files, in reading order
};

class MergeRun {
public:
    // Reads library `k` (0: default.mtl, then the others in reading order)
    // with `reader`, as the judge reads a file for the merge
    // (JudgeLibraryFile, AsTheMergeReads).
    using LibraryRead = std::function<void(size_t k, LibraryReader& reader, LibraryFile& file, const PieceTaker& take)>;

    // The files of `libraries`, which must outlive the run.
    explicit MergeRun(const RunLibraries& libraries, const RunPolicy& policy = RunPolicy());
    // `count` libraries read by `read` instead of from files.
    MergeRun(size_t count, LibraryRead read, const RunPolicy& policy = RunPolicy());
    MergeRun(const MergeRun&) = delete;
    MergeRun& operator=(const MergeRun&) = delete;

    // Running out of memory: what became of the libraries, from the first,
    // that a reading of one library after the other would have read
    // completely before it ran out.
    struct OutOfMemory : std::bad_alloc {
        std::vector<LibraryFile> before;
    };

    // Reads every library and decides what the merge writes. Returns what
    // became of each library, default.mtl's first. Out of memory anywhere
    // (also when opening or reading a file fails for lack of it) is
    // OutOfMemory.
    std::vector<LibraryFile> Read();

    // The materials of the merged library, once read.
    size_t Materials() const { return materials; }

    // Whether the merged library, once read, holds a material of `id`.
    bool Holds(uint64_t id) const { return merged != nullptr && merged->Holds(id); }

    // Writes the merged library to `file`, a stream nothing has gone through
    // yet, in large writes of its own, and tells the system as it goes to
    // start putting what is written on the disk; false when a write failed.
    // Throws std::bad_alloc.
    bool Write(FILE* file);

    // The merged library, as Write writes it, into any byte sink.
    template <typename Sink>
    void Encode(Sink& sink) const {
        assert(merged != nullptr && !givenBack && "the libraries are read and their copies held");
        merged->Encode(sink);
    }

    // Whether default.mtl may hold what the merge writes already, as it was
    // read (`existing`): only one whose header counts the merge's materials
    // can; any other differs in its first bytes. The first half of the one
    // test of "already up to date", mtlmerge's before it writes and mtlinfo's
    // when it says so; SameAs is the second.
    bool MayBeHeldBy(const LibraryFile& existing) const { return MayHoldAMergeOf(existing, materials); }
    // The same, for a merge of `count` materials not yet read: what
    // mtlinfo asks before it runs a merge of its own.
    static bool MayHoldAMergeOf(const LibraryFile& existing, size_t count);

    // Whether Write would write exactly the bytes `existing` holds from
    // where it stands, to its end. Writes nothing.
    bool SameAs(FILE* existing);

    // Whether default.mtl, read from `path` as `existing`, holds exactly
    // what Write would write: MayBeHeldBy, then SameAs on that very file,
    // unchanged since. What is already there is no write refused, so both
    // programs ask this before whatever would keep the merge from writing.
    bool IsHeldBy(const std::string& path, const LibraryFile& existing);

    // Gives back the memory of the merged library and of the reading, which
    // the run writes no more (Materials still says what it held): large
    // memory on a thread of its own, so that the caller may flush the file
    // to disk meanwhile.
    void GiveBackMemory() noexcept;

private:
    const size_t count;
    const LibraryRead read;
    const RunPolicy policy;
    size_t materials = 0;
    std::unique_ptr<LibraryReader> reader;
    std::unique_ptr<MergedLibrary> merged;  // once read
    bool givenBack = false;
    // Declared last, so that it is joined first.
    platform::SystemThread givingBack;
};
