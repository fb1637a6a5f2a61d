#include "merge_run.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <thread>
#include <utility>

#include "library/library_writer.h"
#include "library_pieces.h"
#include "ordered_handover.h"
#include "partitioned_apply.h"
#include "platform/platform.h"
#include "range_writer.h"

namespace {

// Opens and reads one library file, handing its checked entries on.
LibraryOutcome ReadOne(const std::string& path, size_t pieceSize, uint64_t library, BufferBudget& budget,
                       const PieceDelivery& deliver) {
    LibraryOutcome outcome;
    platform::InputFile input = platform::OpenRegularFile(path.c_str());
    if (input.lackOfMemory) {
        throw std::bad_alloc();  // no fault of the file: the run has run out
    }
    if (input.stream == nullptr) {
        outcome.missing = input.missing;
        outcome.notRegular = input.notRegular;
        outcome.openError = input.error;
        return outcome;
    }
    outcome.opened = true;
    outcome.size = input.size;
    FILE* stream = input.stream;
    // Read straight into the library's buffer: no stream buffer to fill and
    // copy out of, for files that are read whole anyway.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    ByteSource source = [stream](unsigned char* into, size_t most, bool& failed) {
        size_t got = std::fread(into, 1, most, stream);
        if (std::ferror(stream) != 0) {
            if (platform::LastFailureWasLackOfMemory()) {
                throw std::bad_alloc();
            }
            failed = true;
        }
        return got;
    };
    PieceReading how;
    how.sizeHint = static_cast<size_t>(input.size);
    how.pieceSize = pieceSize;
    how.library = library;
    LibraryRead read;
    try {
        read = ReadLibraryPieces(source, how, budget, deliver);
    } catch (...) {
        std::fclose(stream);
        throw;
    }
    std::fclose(stream);
    outcome.accepted = read.accepted;
    outcome.materialCount = read.materialCount;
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
    FolderReading(const RunLibraries& libraries, MaterialMap& map, HelperThreads* helpers, BufferBudget& budget,
                  const MergeRun::Report& report)
        : libraries(libraries), budget(budget), helpers(helpers), report(report), apply(map, budget) {}

    std::vector<LibraryOutcome> Run(std::vector<MaterialMap::iterator>& rangeStarts) {
        unsigned threads = helpers != nullptr ? helpers->Count() : 0;
        unsigned readers = RunPolicy::Readers(threads, libraries.others.size());
        unsigned appliers = threads - readers;
        try {
            // Room for every outcome, so that adding one never fails halfway.
            outcomes.reserve(1 + libraries.others.size());
            lastPieces.reserve(1 + libraries.others.size());
            if (appliers > 0) {
                apply.Spread(*helpers, 0, appliers);
            }
            ReadDefault();
            // Started only now: default.mtl, read in pieces within the
            // budget, must never wait for room that libraries after it hold.
            // A reader that fails where it cannot say so in its place (out
            // of memory handing a library over) stops the reading, so that
            // the merge does not wait for that library for good.
            if (readers > 0) {
                readerTasks = std::make_unique<TaskGroup>(helpers, [this] { StopReading(); });
                for (unsigned r = 0; r < readers; ++r) {
                    readerTasks->Run(appliers + r, [this] { ReadAheadLoop(); });
                }
            }
            for (size_t k = 0; k < libraries.others.size();) {
                k = readers > 0 ? TakeReadAhead(k) : ReadHere(k);
                ReportApplied(apply.Applied());
            }
            apply.Drain();
            ReportApplied(kNoPiece);
            apply.Join(RunPolicy::kRangeSize, rangeStarts);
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
        return std::move(outcomes);
    }

    // Should anything escape Run, the readers must not wait for good.
    ~FolderReading() {
        if (!finished) {
            StopReading();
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
        budget.Cancel();
        nextToRead.store(libraries.others.size());
        readAhead.Cancel();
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
        }
    }

    void ReadDefault() {
        uint64_t lastPiece = kNoPiece;
        LibraryOutcome outcome = ReadOne(libraries.defaultPath, RunPolicy::kPieceSize, BufferBudget::kNotWaitedFor,
                                         budget, [this, &lastPiece](std::unique_ptr<LibraryPiece> piece) {
                                             lastPiece = apply.Submit(std::move(piece));
                                         });
        Add(std::move(outcome), lastPiece);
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
                read.outcome = ReadOne(libraries.others[k], 0, k, budget,
                                       [&read](std::unique_ptr<LibraryPiece> piece) { read.piece = std::move(piece); });
            } catch (...) {
                read.failure = std::current_exception();
            }
            if (!readAhead.Put(k, std::move(read))) {
                return;  // the run is failing
            }
        }
    }

    const RunLibraries& libraries;
    BufferBudget& budget;
    HelperThreads* helpers;
    const MergeRun::Report& report;
    std::vector<LibraryOutcome> outcomes;
    std::vector<uint64_t> lastPieces;  // of each library in `outcomes`, or kNoPiece
    size_t reported = 0;
    std::vector<ReadAhead> taken;
    bool finished = false;

    PartitionedApply apply;
    OrderedHandover<ReadAhead> readAhead;
    std::atomic<size_t> nextToRead{0};
    // Declared last, so that it goes first: the readers are gone before
    // anything they use.
    std::unique_ptr<TaskGroup> readerTasks;
};

// Where the map of a run worth helpers stays until the process ends. It
// stays reachable, so that leak checkers do not count it.
MaterialMap* keptUntilExit = nullptr;

}  // namespace

unsigned RunPolicy::Readers(unsigned helpers, size_t libraries) {
    // One or two helpers only read ahead. Many small files keep one more
    // reader busy; for a few large ones it would only hold buffers.
    unsigned readers = helpers >= 3 ? std::max(1u, helpers / 4) : helpers;
    if (helpers >= 4 && libraries >= kManyLibraries) {
        ++readers;
    }
    return readers;
}

unsigned HelpersWorthStarting(const RunLibraries& libraries) {
    if (libraries.others.size() < RunPolicy::kFewLibraries) {
        uint64_t bytes = platform::InspectPath(libraries.defaultPath.c_str()).size;
        for (const std::string& name : libraries.others) {
            bytes += platform::InspectPath(name.c_str()).size;
        }
        if (bytes < RunPolicy::kSmallFolderBytes) {
            return 0;
        }
    }
    unsigned cores = std::thread::hardware_concurrency();
    return std::min(cores > 1 ? cores - 1 : 0, RunPolicy::kMostHelpers);
}

MergeRun::MergeRun(const RunLibraries& libraries) : MergeRun(libraries, HelpersWorthStarting(libraries)) {}

MergeRun::MergeRun(const RunLibraries& libraries, unsigned wanted) : libraries(libraries) {
    if (wanted > 0) {
        // Helpers that cannot be had, for want of memory too, leave the work
        // on this thread.
        try {
            platform::PrepareForThreads();
            helpers = std::make_unique<HelperThreads>(wanted);
            // Made now, so that keeping the map can never fail after the write.
            if (keptUntilExit == nullptr) {
                keptUntilExit = new MaterialMap;
            }
        } catch (const std::bad_alloc&) {
            helpers.reset();
        }
    }
}

MergeRun::~MergeRun() = default;

std::vector<LibraryOutcome> MergeRun::Read(MaterialMap& map, const Report& report) {
    // Each library is reported once, also when the reading starts again.
    size_t reported = 0;
    Report once = [&report, &reported](const std::vector<LibraryOutcome>& outcomes, size_t first, size_t end) {
        if (end > reported) {
            report(outcomes, std::max(first, reported), end);
            reported = end;
        }
    };
    if (Helpers() > 0) {
        try {
            FolderReading reading(libraries, map, helpers.get(), budget, once);
            return reading.Run(rangeStarts);
        } catch (const std::bad_alloc&) {
            // Helpers need more memory than one thread does: their maps,
            // the libraries read ahead, the join. One thread may still
            // succeed where they ran out, so it reads everything again, with
            // all they held given back and the libraries reported so far not
            // reported again. Only if it runs out too is the run out of memory.
        }
        map.clear();
        rangeStarts = std::vector<MaterialMap::iterator>();
        budget.DropKept();
        helpers.reset();
    }
    // The budget of a failed reading is cancelled for good.
    BufferBudget alone(RunPolicy::kReadAheadBytes);
    FolderReading reading(libraries, map, nullptr, alone, once);
    return reading.Run(rangeStarts);
}

bool MergeRun::Write(FILE* file, MaterialMap& map) {
    if (Helpers() > 0 && map.size() > RunPolicy::kRangeSize) {
        try {
            if (rangeStarts.empty()) {
                rangeStarts = RangeStartsOf(map, RunPolicy::kRangeSize);
            }
            return WriteInRanges(file, map, *helpers, std::min(helpers->Count(), RunPolicy::kMostSerializers),
                                 rangeStarts);
        } catch (const std::bad_alloc&) {
            // The ranges in flight need memory that writing record by record
            // does not: the same bytes once more from the start, on this
            // thread, over what was written.
            rangeStarts = std::vector<MaterialMap::iterator>();
            if (std::fseek(file, 0, SEEK_SET) != 0) {
                throw;
            }
        }
    }
    return WriteMaterialLibrary(file, map);
}

void MergeRun::KeepUntilExit(MaterialMap& map) {
    if (Helpers() > 0 && keptUntilExit != nullptr) {
        keptUntilExit->swap(map);
    }
}
