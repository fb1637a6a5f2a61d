#pragma once

// One merge run over a folder's libraries: how its work is spread over
// threads. The caller says which files to read and prints what it is told;
// everything about threads stays in here, and every knob is in RunPolicy.
//
// What the merge writes for an identifier is its last entry read, so the run
// takes the libraries from the last to the first, default.mtl last, and
// keeps of each only the entries that no library after it replaces
// (MergedLibrary): nothing is done for an entry that is replaced, and the
// memory a run holds follows the merged library, not its input. A library
// comes in pieces as they are checked (with helpers, only default.mtl, the
// last they take: the others are read whole, each one piece), and what its
// pieces brought is taken back when its end shows that it does not fit.
//
// The threads, for a folder worth helpers (HelpersWorthStarting), which a
// run starts for its reading and joins at its end:
//  - Each helper takes the next library not taken yet (an atomic count),
//    opens it, reads and checks it, and hands it over (OrderedHandover,
//    numbered in taking order; default.mtl's pieces are numbered on after
//    it). Its buffers come from the read budget (BufferBudget: at most
//    readAheadBytes out, where the piece the main thread waits for may
//    always go; its lock guards what is out and the buffers kept for
//    reuse).
//  - The main thread takes the pieces in order and keeps their winners
//    (MergedLibrary, its own alone); while the one it waits for is not
//    there, it reads the next library not taken yet itself, never waiting
//    for room in the budget. Then it sorts the winners, joins the helpers,
//    and later writes the merged library, alone.
// One helper, or two, work the same way. Without helpers (a helper that
// cannot be started is none; under a limit on the process's memory none is
// asked for) the main thread reads every library itself, one after the
// other. A helper that fails (out of memory) cancels the
// hand-over and the budget, so that nothing waits for it; the main thread
// then reads everything again alone, which needs less, and only when that
// runs out too is the run out of memory. The lines, the exit status and
// every byte written do not depend on how many threads a run has.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "buffer_budget.h"
#include "library_reading.h"
#include "merged_library.h"
#include "run_policy.h"

struct RunLibraries {
    std::string defaultPath;          // default.mtl as the folder holds it
    std::vector<std::string> others;  // the other library files, in reading order
};

// How many helper threads are worth starting for these libraries: none for
// a small folder. MTLMERGE_HELPERS=N in the environment, N a number, makes
// it N (at most kMostHelpersAsked) whatever the folder, so that benchmarks
// can compare helper counts on the shipped program.
unsigned HelpersWorthStarting(const RunLibraries& libraries, const RunPolicy& policy = RunPolicy());
constexpr unsigned kMostHelpersAsked = 64;

class MergeRun {
public:
    // Reads library `k` (0: default.mtl, then the others in reading order)
    // as ReadChecked does, into buffers of `budget`.
    using LibraryReader =
        std::function<void(size_t k, const PieceReading& how, BufferBudget& budget, const PieceDelivery& deliver)>;

    // With the helpers the libraries are worth. `libraries` must outlive
    // the run.
    explicit MergeRun(const RunLibraries& libraries, const RunPolicy& policy = RunPolicy());
    // With up to `helpers` helpers whatever the libraries are worth, for
    // tests and benchmarks that compare thread counts.
    MergeRun(const RunLibraries& libraries, unsigned helpers, const RunPolicy& policy = RunPolicy());
    // `count` libraries read by `read` instead of from files.
    MergeRun(size_t count, LibraryReader read, unsigned helpers, const RunPolicy& policy = RunPolicy());
    MergeRun(const MergeRun&) = delete;
    MergeRun& operator=(const MergeRun&) = delete;

    // Running out of memory, on one thread too: the outcomes of the
    // libraries, from the first, that a reading of one library after the
    // other would have read completely before it ran out.
    struct OutOfMemory : std::bad_alloc {
        std::vector<LibraryOutcome> before;
    };

    // Reads every library and decides what the merge writes. Returns every
    // library's outcome, default.mtl's first. Out of memory on one thread,
    // anywhere (also when opening or reading a file fails for lack of it),
    // is OutOfMemory.
    std::vector<LibraryOutcome> Read();

    // The materials of the merged library, once read.
    size_t Materials() const { return merged != nullptr ? merged->Materials() : 0; }

    // Whether the merged library, once read, holds a material of `id`.
    bool Holds(uint64_t id) const { return merged != nullptr && merged->Holds(id); }

    // Writes the merged library to `file`; false when a write to the stream
    // failed.
    bool Write(FILE* file);

    // The merged library, as Write writes it, into any byte sink.
    template <typename Sink>
    void Encode(Sink& sink) const {
        assert(merged != nullptr && "the libraries are read first");
        merged->Encode(sink);
    }

    // Whether Write would write exactly the bytes `existing` holds from
    // where it stands, to its end. Writes nothing.
    bool SameAs(FILE* existing);

    // The helpers the run reads with, at most.
    unsigned Helpers() const { return helpers; }

private:
    // One reading with up to `helperCount` helpers; on a failure,
    // `failedAt` says how many libraries, from the first, came before the
    // one it stopped at.
    std::vector<LibraryOutcome> ReadWith(unsigned helperCount, size_t& failedAt);

    const size_t count;
    const LibraryReader read;
    const RunPolicy policy;
    const unsigned helpers;
    std::unique_ptr<MergedLibrary> merged;  // once read
};
