#include "merge_run.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <thread>
#include <utility>

#include "library/library_encoding.h"
#include "library/library_writer.h"
#include "library_pieces.h"
#include "ordered_handover.h"
#include "partitioned_apply.h"
#include "platform/platform.h"
#include "range_writer.h"
#include "sliced_reading.h"

namespace {

// Opens a library file; null, with the outcome saying why, when it cannot
// be opened.
FILE* OpenLibrary(const std::string& path, LibraryOutcome& outcome) {
    platform::InputFile input = platform::OpenRegularFile(path.c_str());
    if (input.lackOfMemory) {
        throw std::bad_alloc();  // no fault of the file: the run has run out
    }
    if (input.stream == nullptr) {
        outcome.missing = input.missing;
        outcome.notRegular = input.notRegular;
        outcome.openError = input.error;
        return nullptr;
    }
    outcome.opened = true;
    outcome.size = input.size;
    outcome.identity = input.identity;
    // Read straight into the library's buffer: no stream buffer to fill and
    // copy out of, for files that are read whole anyway.
    std::setvbuf(input.stream, nullptr, _IONBF, 0);
    return input.stream;
}

// Reads an opened library from `source`, handing its checked entries on.
void ReadOpened(const ByteSource& source, size_t pieceSize, uint64_t library, BufferBudget& budget,
                const PieceDelivery& deliver, LibraryOutcome& outcome) {
    PieceReading how;
    how.sizeHint = static_cast<size_t>(outcome.size);
    how.pieceSize = pieceSize;
    how.library = library;
    LibraryRead read = ReadLibraryPieces(source, how, budget, deliver);
    outcome.accepted = read.accepted;
    outcome.materialCount = read.materialCount;
    outcome.verdict = read.verdict;
}

// Reads an opened library; a read that fails leaves the system's words in
// `readError`.
ByteSource StreamSource(FILE* stream, std::string& readError) {
    return [stream, &readError](unsigned char* into, size_t most, bool& failed) {
        size_t got = platform::ReadFromFile(stream, into, most, readError);
        failed = failed || !readError.empty();
        return got;
    };
}

// Closes a library file however its reading ends.
struct ClosedAtEnd {
    FILE* stream;
    ~ClosedAtEnd() {
        if (stream != nullptr) {
            std::fclose(stream);
        }
    }
};

// Opens and reads one library file, handing its checked entries on.
LibraryOutcome ReadOne(const std::string& path, size_t pieceSize, uint64_t library, BufferBudget& budget,
                       const PieceDelivery& deliver) {
    LibraryOutcome outcome;
    ClosedAtEnd file{OpenLibrary(path, outcome)};
    if (file.stream != nullptr) {
        ReadOpened(StreamSource(file.stream, outcome.readError), pieceSize, library, budget, deliver, outcome);
    }
    return outcome;
}

constexpr uint64_t kNoPiece = UINT64_MAX;

// A library read ahead by a helper, on its way to the merge.
struct ReadAhead {
    LibraryOutcome outcome;
    std::unique_ptr<LibraryPiece> piece;  // its entries, when it has any
    std::exception_ptr failure;           // reading it ran out of memory
};

// One Read: the libraries in order, handed to the apply, and reported once
// applied.
class FolderReading {
public:
    // `arenas` holds one per helper, then the calling thread's.
    FolderReading(const RunLibraries& libraries, const RunPolicy& policy, MaterialMap& map, HelperThreads* helpers,
                  BufferBudget& budget, BufferBudget& defaultBudget, const std::vector<RecordArena*>& arenas,
                  const MergeRun::Report& report)
        : libraries(libraries),
          policy(policy),
          budget(budget),
          defaultBudget(defaultBudget),
          helpers(helpers),
          arenas(arenas),
          report(report),
          apply(map, [this] { StopWaitingForRoom(); }, arenas.back()) {}

    std::vector<LibraryOutcome> Run(std::vector<MaterialMap::iterator>& rangeStarts) {
        unsigned threads = helpers != nullptr ? helpers->Count() : 0;
        unsigned readers = policy.Readers(threads, libraries.others.size());
        unsigned appliers = threads - readers;
        try {
            // Room for every outcome, so that adding one never fails halfway.
            outcomes.reserve(1 + libraries.others.size());
            lastPieces.reserve(1 + libraries.others.size());
            defaultFile.stream = OpenLibrary(libraries.defaultPath, defaultOutcome);
            // The readers first read default.mtl in slices, which this
            // thread checks in order, then the other libraries ahead. Both
            // have budgets of their own, and default.mtl's pieces a third:
            // what the readers hold never keeps default.mtl waiting.
            if (readers > 0 && defaultFile.stream != nullptr && defaultOutcome.size > policy.pieceSize) {
                sliced = std::make_unique<SlicedReading>(defaultFile.stream, defaultOutcome.size, policy.pieceSize,
                                                         sliceBudget);
                // Appliers with nothing to apply read slices too: until
                // default.mtl is in, the slices are what they wait for.
                SlicedReading* slices = sliced.get();
                apply.WhenIdle([slices] { return slices->ReadSlice(false); });
            }
            if (appliers > 0) {
                apply.Spread(*helpers, 0, appliers, static_cast<unsigned>(arenas.size() - 1), arenas);
            }
            // A reader that fails where it cannot say so in its place (out
            // of memory reading a slice, or handing a library over) stops the
            // reading, so that nothing waits for what it would have brought.
            if (readers > 0) {
                readerTasks = std::make_unique<TaskGroup>(helpers, [this] { StopReading(); });
                for (unsigned r = 0; r < readers; ++r) {
                    readerTasks->Run(appliers + r, [this] {
                        if (sliced != nullptr) {
                            sliced->ReadSlices();
                        }
                        ReadAheadLoop();
                    });
                }
            }
            ReadDefault();
            for (size_t k = 0; k < libraries.others.size();) {
                k = readers > 0 ? TakeReadAhead(k) : ReadHere(k);
                ReportApplied(apply.Applied());
            }
            apply.Drain();
            ReportApplied(kNoPiece);
            // The pieces are applied: their memory serves the join.
            budget.DropKept();
            defaultBudget.DropKept();
            sliceBudget.DropKept();
            apply.Join(policy.rangeSize, rangeStarts);
            if (readerTasks != nullptr) {
                readerTasks->Wait();  // the readers are through
            }
        } catch (...) {
            // What was applied before the failure still shows, as it would
            // have with one thread.
            std::exception_ptr failure = std::current_exception();
            StopReading();
            // What failed here may only follow from a task's failure (a
            // cancelled wait): the task's own failure is the one to tell.
            try {
                apply.Drain();
            } catch (...) {
                failure = std::current_exception();  // the apply's own failure came first
            }
            if (readerTasks != nullptr) {
                try {
                    readerTasks->Wait();
                } catch (...) {
                    if (IsCancellation(failure)) {
                        failure = std::current_exception();
                    }
                }
            }
            ReportApplied(apply.Applied());
            if (IsCancellation(failure)) {
                throw std::bad_alloc();  // only a failing run cancels, and a run fails for lack of memory
            }
            std::rethrow_exception(failure);
        }
        finished = true;
        // The buffers have served; the writer needs little of what they hold.
        budget.DropKept();
        defaultBudget.DropKept();
        return std::move(outcomes);
    }

    // Should anything escape Run, the readers must not wait for good.
    ~FolderReading() {
        if (!finished) {
            StopReading();
        }
        if (defaultFile.stream != nullptr) {
            CloseDefault();
        }
    }

private:
    static bool IsCancellation(const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const BufferBudget::Cancelled&) {
            return true;
        } catch (...) {
            return false;
        }
    }

    // Readers must stop waiting for room and stop reading; the handover
    // drops what they read.
    void StopReading() {
        StopWaitingForRoom();
        nextToRead.store(libraries.others.size());
        readAhead.Cancel();
    }

    void StopWaitingForRoom() {
        budget.Cancel();
        defaultBudget.Cancel();
        if (sliced != nullptr) {
            sliced->Cancel();
        }
    }

    void Add(LibraryOutcome outcome, uint64_t lastPiece) {
        outcomes.push_back(std::move(outcome));
        const LibraryOutcome& added = outcomes.back();
        lastPieces.push_back(added.accepted ? lastPiece : kNoPiece);
    }

    // Reports every library, from the next one on, whose pieces are all
    // applied.
    void ReportApplied(uint64_t applied) {
        size_t end = reported;
        while (end < outcomes.size() && (lastPieces[end] == kNoPiece || lastPieces[end] < applied)) {
            ++end;
        }
        if (end > reported) {
            report(outcomes, reported, end);
            reported = end;
            // default.mtl is through: the buffers its pieces came in have
            // served.
            defaultBudget.DropKept();
            sliceBudget.DropKept();
        }
    }

    void ReadDefault() {
        uint64_t lastPiece = kNoPiece;
        if (defaultFile.stream != nullptr) {
            auto submit = [this, &lastPiece](std::unique_ptr<LibraryPiece> piece) {
                lastPiece = apply.Submit(std::move(piece));
            };
            if (sliced != nullptr) {
                SlicedReading* slices = sliced.get();
                std::string& readError = defaultOutcome.readError;
                LibraryRead read = ReadLibrarySlices(
                    [slices, &readError](ByteBuffer& slice, bool& failed) {
                        bool more = slices->Next(slice, readError);
                        failed = failed || !readError.empty();
                        return more;
                    },
                    sliceBudget, submit);
                defaultOutcome.accepted = read.accepted;
                defaultOutcome.materialCount = read.materialCount;
                defaultOutcome.verdict = read.verdict;
            } else {
                ReadOpened(StreamSource(defaultFile.stream, defaultOutcome.readError), policy.pieceSize,
                           BufferBudget::kNotWaitedFor, defaultBudget, submit, defaultOutcome);
            }
            CloseDefault();
        }
        Add(std::move(defaultOutcome), lastPiece);
    }

    // No slice of it is being read any more once it is closed.
    void CloseDefault() {
        if (sliced != nullptr) {
            sliced->Finish();
        }
        std::fclose(defaultFile.stream);
        defaultFile.stream = nullptr;
    }

    // Reads the k-th other library on this thread; the next to take.
    size_t ReadHere(size_t k) {
        uint64_t lastPiece = kNoPiece;
        LibraryOutcome outcome = ReadOne(libraries.others[k], 0, BufferBudget::kNotWaitedFor, budget,
                                         [this, &lastPiece](std::unique_ptr<LibraryPiece> piece) {
                                             lastPiece = apply.Submit(std::move(piece));
                                         });
        Add(std::move(outcome), lastPiece);
        return k + 1;
    }

    // Waits for the k-th other library to be read ahead, then hands it and
    // every one after it that is read already to the apply in one go; the
    // next to take.
    size_t TakeReadAhead(size_t k) {
        budget.WaitingFor(k);
        if (!readAhead.TakeReady(taken)) {
            throw BufferBudget::Cancelled();  // only a failing run cancels it
        }
        std::vector<std::unique_ptr<LibraryPiece>> batch;
        size_t usable = 0;
        for (; usable < taken.size() && !taken[usable].failure; ++usable) {
            if (taken[usable].piece != nullptr) {
                batch.push_back(std::move(taken[usable].piece));
            }
        }
        uint64_t number = batch.empty() ? 0 : apply.Submit(batch);
        for (size_t j = 0; j < usable; ++j) {
            ReadAhead& read = taken[j];
            bool hasPiece = read.outcome.accepted && read.outcome.materialCount > 0;
            Add(std::move(read.outcome), hasPiece ? number++ : kNoPiece);
        }
        if (usable < taken.size()) {
            std::rethrow_exception(taken[usable].failure);  // what came before it is handed over first
        }
        return k + usable;
    }

    void ReadAheadLoop() {
        for (;;) {
            size_t k = nextToRead.fetch_add(1);
            if (k >= libraries.others.size()) {
                return;
            }
            ReadAhead read;
            try {
                read.outcome = ReadOne(libraries.others[k], 0, k, budget, [this, &read](std::unique_ptr<LibraryPiece> piece) {
                    // Sorted for the workers here, off the merge's path.
                    apply.Prepare(*piece);
                    read.piece = std::move(piece);
                });
            } catch (...) {
                read.failure = std::current_exception();
            }
            if (!readAhead.Put(k, std::move(read))) {
                return;  // the run is failing
            }
        }
    }

    const RunLibraries& libraries;
    const RunPolicy& policy;
    BufferBudget& budget;
    BufferBudget& defaultBudget;
    HelperThreads* helpers;
    const std::vector<RecordArena*>& arenas;
    const MergeRun::Report& report;
    std::vector<LibraryOutcome> outcomes;
    std::vector<uint64_t> lastPieces;  // of each library in `outcomes`, or kNoPiece
    size_t reported = 0;
    std::vector<ReadAhead> taken;
    bool finished = false;

    LibraryOutcome defaultOutcome;
    ClosedAtEnd defaultFile{nullptr};
    BufferBudget sliceBudget{policy.defaultBytesAhead};
    // Before the apply, so that it goes after it: idle appliers read slices.
    std::unique_ptr<SlicedReading> sliced;
    PartitionedApply apply;
    OrderedHandover<ReadAhead> readAhead;
    std::atomic<size_t> nextToRead{0};
    // Declared last, so that it goes first: the readers are gone before
    // anything they use.
    std::unique_ptr<TaskGroup> readerTasks;
};

// What runs worth helpers keep until the process ends: their maps, the
// arenas of the records (unless they went after the write) and the helper
// threads, idle by then. It stays reachable, so that leak checkers do not
// count it.
struct KeptRun {
    MaterialMap map;
    std::vector<std::unique_ptr<RecordArena>> arenas;
    std::unique_ptr<HelperThreads> helpers;
    KeptRun* next = nullptr;
};
KeptRun* keptUntilExit = nullptr;

}  // namespace

struct MergeRun::Kept : KeptRun {};

unsigned RunPolicy::Readers(unsigned helpers, size_t libraries) const {
    // One or two helpers only read ahead. Many small files keep more readers
    // busy; for a few large ones they would only hold buffers.
    unsigned readers = helpers >= 3 ? std::max(1u, helpers / 3) : helpers;
    if (helpers >= 4 && libraries >= manyLibraries) {
        ++readers;
    }
    return readers;
}

unsigned HelpersWorthStarting(const RunLibraries& libraries, const RunPolicy& policy) {
    if (libraries.others.size() < policy.fewLibraries) {
        uint64_t bytes = platform::InspectPath(libraries.defaultPath.c_str()).size;
        for (const std::string& name : libraries.others) {
            bytes += platform::InspectPath(name.c_str()).size;
        }
        if (bytes < policy.smallFolderBytes) {
            return 0;
        }
    }
    unsigned cores = std::thread::hardware_concurrency();
    return std::min(cores > 1 ? cores - 1 : 0, policy.mostHelpers);
}

MergeRun::MergeRun(const RunLibraries& libraries, const RunPolicy& policy)
    : MergeRun(libraries, HelpersWorthStarting(libraries, policy), policy) {}

MergeRun::MergeRun(const RunLibraries& libraries, unsigned wanted, const RunPolicy& policy)
    : libraries(libraries),
      policy(policy),
      budget(std::make_unique<BufferBudget>(policy.readAheadBytes)),
      defaultBudget(std::make_unique<BufferBudget>(policy.defaultBytesAhead)) {
    if (wanted > 0) {
        // Helpers that cannot be had, for want of memory too, leave the work
        // on this thread.
        try {
            platform::PrepareForThreads();
            helpers = std::make_unique<HelperThreads>(wanted);
            // Made now, so that keeping the map can never fail after the write.
            kept = std::make_unique<Kept>();
        } catch (const std::bad_alloc&) {
            helpers.reset();
        }
    }
}

MergeRun::~MergeRun() = default;

std::vector<LibraryOutcome> MergeRun::ReadWith(MaterialMap& map, const Report& report) {
    // An arena for each bucket of the appliers, then the calling thread's.
    unsigned threads = Helpers();
    unsigned appliers = threads - policy.Readers(threads, libraries.others.size());
    size_t wanted = (appliers >= 2 ? size_t{appliers} * std::max(1u, policy.bucketsPerApplier) : 0) + 1;
    while (arenas.size() < wanted) {
        arenas.push_back(std::make_unique<RecordArena>(policy.arenaFirstChunk, policy.arenaLargestChunk));
    }
    std::vector<RecordArena*> threadArenas;
    for (auto& arena : arenas) {
        threadArenas.push_back(arena.get());
    }
    FolderReading reading(libraries, policy, map, helpers.get(), *budget, *defaultBudget, threadArenas, report);
    return reading.Run(rangeStarts);
}

std::vector<LibraryOutcome> MergeRun::Read(MaterialMap& map, const Report& report) {
    // Each library is reported once, also when the reading starts again.
    size_t reported = 0;
    Report once = [&report, &reported](const std::vector<LibraryOutcome>& outcomes, size_t first, size_t end) {
        if (end > reported) {
            report(outcomes, std::max(first, reported), end);
            reported = end;
        }
    };
    if (Helpers() == 0) {
        return ReadWith(map, once);
    }
    try {
        return ReadWith(map, once);
    } catch (const std::bad_alloc&) {
        // Helpers need more memory than one thread does: their buckets, the
        // libraries read ahead, the join. One thread may still succeed where
        // they ran out, so it reads everything again, with all they held
        // given back and the libraries reported so far not reported again.
        // Only if it runs out too is the run out of memory.
    }
    map.clear();
    rangeStarts = std::vector<MaterialMap::iterator>();
    helpers.reset();
    kept.reset();
    arenas.clear();  // the map that held their records is empty
    // The budgets of a failed reading are cancelled for good, and what they
    // count of it goes with them.
    budget = std::make_unique<BufferBudget>(policy.readAheadBytes);
    defaultBudget = std::make_unique<BufferBudget>(policy.defaultBytesAhead);
    return ReadWith(map, once);
}

bool MergeRun::Write(FILE* file, MaterialMap& map) {
    bool written;
    if (Helpers() == 0 || map.size() <= policy.rangeSize) {
        written = WriteMaterialLibrary(file, map);
    } else {
        try {
            if (rangeStarts.empty()) {
                rangeStarts = RangeStartsOf(map, policy.rangeSize);
            }
            written =
                WriteInRanges(file, map, *helpers, std::min(helpers->Count(), policy.mostSerializers), rangeStarts);
        } catch (const std::bad_alloc&) {
            // The ranges in flight need memory that writing record by record
            // does not: the same bytes once more from the start, on this
            // thread, over what was written.
            rangeStarts = std::vector<MaterialMap::iterator>();
            if (std::fseek(file, 0, SEEK_SET) != 0) {
                throw;
            }
            written = WriteMaterialLibrary(file, map);
        }
    }
    if (policy.releaseAfterWrite && Helpers() > 0 && kept != nullptr && releasing == nullptr) {
        ReleaseAfterWrite(map);
    }
    return written;
}

void MergeRun::ReleaseAfterWrite(MaterialMap& map) {
    // The records stay in a map that is never destroyed, as if kept until
    // exit, while the arenas they are in go: nothing looks at them again.
    // Freeing tens of megabytes takes the system about as long as the sync
    // of the file that follows, which waits for the disk.
    rangeStarts.clear();
    kept->map.swap(map);
    kept->next = keptUntilExit;
    keptUntilExit = kept.get();
    keeping = kept.release();
    try {
        releasing = std::make_unique<TaskGroup>(helpers.get());
        releasing->Run(0, [this] {
            arenas.clear();
            budget->DropKept();
            defaultBudget->DropKept();
        });
    } catch (const std::bad_alloc&) {
        // Then the memory goes back at exit, as it would have anyway.
    }
}

bool MergeRun::SameAs(FILE* existing, MaterialMap& map) {
    // On this thread alone: only a default.mtl that counts what the merge
    // holds is compared at all, and the comparison stops reading at the
    // first difference.
    StreamComparison comparison(existing);
    EncodeLibrary(comparison, map);
    return comparison.Same();
}

void MergeRun::KeepUntilExit(MaterialMap& map) {
    if (Helpers() > 0 && kept != nullptr) {
        kept->map.swap(map);
        kept->arenas.swap(arenas);
        kept->next = keptUntilExit;
        keptUntilExit = kept.get();
        keeping = kept.release();
    }
    // Idle helpers are left to the system too: stopping and joining them
    // costs more than the process's exit does.
    if (keeping != nullptr && helpers != nullptr) {
        keeping->helpers = std::move(helpers);
    }
}

size_t MergeRun::ArenaBytes() const {
    size_t bytes = 0;
    for (const auto& arena : arenas) {
        bytes += arena->HeldBytes();
    }
    return bytes;
}

size_t MergeRun::ArenaChunks() const {
    size_t chunks = 0;
    for (const auto& arena : arenas) {
        chunks += arena->Chunks();
    }
    return chunks;
}
