#include "library_reading.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "library/buffer_budget.h"
#include "library/library_reader.h"
#include "library/partitioned_merge.h"
#include "library/spin_wait.h"
#include "platform/platform.h"

namespace {

// default.mtl is read in pieces of this size, so that it is never held whole
// beside the records built from it.
constexpr size_t kPieceSize = size_t{256} << 10;
// Bytes read ahead of the merge at most (the file the merge waits for is read
// whatever its size).
constexpr size_t kReadAheadBytes = size_t{2} << 20;
// Below these, one thread does it all faster than several.
constexpr size_t kFewLibraries = 16;
constexpr uint64_t kSmallFolderBytes = uint64_t{1} << 20;
// More threads stop paying: the tree work is bound by memory, not by cores.
constexpr unsigned kMostHelpers = 7;
// From this many libraries on, they are likely small, and reading them ahead
// is a large part of the work.
constexpr size_t kManyLibraries = 1000;

using Deliver = std::function<void(std::unique_ptr<LibraryPiece>)>;

// Opens and reads one library file, handing its checked entries on.
LibraryOutcome ReadOne(const std::string& path, size_t pieceSize, uint64_t library, BufferBudget& budget,
                       const Deliver& deliver) {
    LibraryOutcome outcome;
    platform::InputFile input = platform::OpenRegularFile(path.c_str());
    if (input.stream == nullptr) {
        outcome.openError = input.error;
        return outcome;
    }
    outcome.opened = true;
    FILE* stream = input.stream;
    // Read straight into the library's buffer: no stream buffer to fill and
    // copy out of, for files that are read whole anyway.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    ByteSource source = [stream](unsigned char* into, size_t most, bool& failed) {
        size_t got = std::fread(into, 1, most, stream);
        failed = failed || std::ferror(stream) != 0;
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

// The lines of accepted libraries, printed in order as soon as every piece
// of the library they stand for is applied.
class LinePrinter {
public:
    static constexpr uint64_t kNoPiece = UINT64_MAX;

    // `lastPiece` is the number of the library's last piece, or kNoPiece for
    // a library without entries. `shown` must outlive the printer.
    void Add(const std::string& shown, int32_t count, uint64_t lastPiece) {
        waiting.push_back({&shown, count, lastPiece});
    }

    // The lines due, made and written in one go.
    void PrintApplied(uint64_t applied) {
        std::string lines;
        while (next < waiting.size() && (waiting[next].lastPiece == kNoPiece || waiting[next].lastPiece < applied)) {
            const Line& line = waiting[next++];
            lines += *line.shown;
            lines += ": ";
            lines += std::to_string(line.count);
            lines += " materials\n";
        }
        if (!lines.empty()) {
            platform::WriteOutput(lines);
        }
    }

private:
    struct Line {
        const std::string* shown;
        int32_t count;
        uint64_t lastPiece;
    };
    std::vector<Line> waiting;
    size_t next = 0;
};

// A library read ahead by a helper thread, waiting to be handed to the merge.
struct ReadAhead {
    std::atomic<bool> done{false};  // set under the lock, looked at without it too
    LibraryOutcome outcome;
    std::unique_ptr<LibraryPiece> piece;
    std::exception_ptr failure;
};

class FolderReading {
public:
    FolderReading(const LibrariesToRead& libraries, MaterialMap& map, WorkerThreads* helpers, BufferBudget& budget)
        : libraries(libraries), budget(budget), merge(map, budget), helpers(helpers),
          readAhead(libraries.others.size()) {}

    ~FolderReading() {
        if (finished) {
            return;
        }
        // Leaving early (out of memory): readers must stop waiting for room,
        // appliers must stop waiting for pieces, and both must be gone before
        // what they use goes.
        budget.Cancel();
        nextToRead.store(libraries.others.size());
        if (helpers != nullptr) {
            try {
                merge.Finish();
            } catch (...) {
            }
            try {
                helpers->Wait();
            } catch (...) {
            }
        }
    }

    std::vector<LibraryOutcome> Run() {
        unsigned threads = helpers != nullptr ? helpers->Count() : 0;
        // Applying is where the time goes: three in four threads apply, and
        // one or two helpers only read ahead. Many small files keep one more
        // reader busy; for a few large ones it would only hold buffers.
        unsigned readers = threads >= 3 ? std::max(1u, threads / 4) : threads;
        if (threads >= 4 && libraries.others.size() >= kManyLibraries) {
            ++readers;
        }
        unsigned appliers = threads - readers;
        if (appliers > 0) {
            merge.Spread(*helpers, 0, appliers);
        }
        std::vector<LibraryOutcome> outcomes;
        try {
            outcomes.push_back(ReadDefault());
            // Started only now: default.mtl, read in pieces within the
            // budget, must never wait for room that libraries after it hold.
            for (unsigned r = 0; r < readers; ++r) {
                helpers->Post(appliers + r, [this] { ReadAheadLoop(); });
            }
            for (size_t k = 0; k < libraries.others.size();) {
                k = readers > 0 ? TakeReadAhead(k, outcomes) : ReadHere(k, outcomes);
                lines.PrintApplied(merge.Applied());
            }
            merge.Finish();
        } catch (...) {
            // What was applied before the failure still shows, as it would
            // have with one thread.
            budget.Cancel();
            std::exception_ptr failure = std::current_exception();
            try {
                merge.Finish();
            } catch (...) {
                failure = std::current_exception();  // the merge's own failure came first
            }
            lines.PrintApplied(merge.Applied());
            std::rethrow_exception(failure);
        }
        lines.PrintApplied(UINT64_MAX);
        if (helpers != nullptr) {
            helpers->Wait();  // the readers are through
        }
        // The buffers have served; the writer needs little of what they hold.
        budget.DropKept();
        finished = true;
        return outcomes;
    }

    const std::vector<MaterialMap::iterator>& RangeStarts() const { return merge.RangeStarts(); }

private:
    void Accepted(const LibraryOutcome& outcome, const std::string& shown, uint64_t lastPiece) {
        if (outcome.accepted) {
            lines.Add(shown, outcome.materialCount, lastPiece);
        }
    }

    LibraryOutcome ReadDefault() {
        uint64_t lastPiece = LinePrinter::kNoPiece;
        LibraryOutcome outcome =
            ReadOne(libraries.defaultPath, kPieceSize, BufferBudget::kNotWaitedFor, budget,
                    [this, &lastPiece](std::unique_ptr<LibraryPiece> piece) { lastPiece = merge.Submit(std::move(piece)); });
        Accepted(outcome, libraries.defaultShown, lastPiece);
        return outcome;
    }

    // Reads the k-th other library on this thread; the next to take.
    size_t ReadHere(size_t k, std::vector<LibraryOutcome>& outcomes) {
        uint64_t lastPiece = LinePrinter::kNoPiece;
        outcomes.push_back(ReadOne(libraries.others[k], 0, BufferBudget::kNotWaitedFor, budget,
                                   [this, &lastPiece](std::unique_ptr<LibraryPiece> piece) {
                                       lastPiece = merge.Submit(std::move(piece));
                                   }));
        Accepted(outcomes.back(), libraries.others[k], lastPiece);
        return k + 1;
    }

    // Waits for the k-th other library to be read ahead, then hands it and
    // every one after it that is read already to the merge in one go; the
    // next to take.
    size_t TakeReadAhead(size_t k, std::vector<LibraryOutcome>& outcomes) {
        size_t end = k;
        if (!readAhead[k].done.load(std::memory_order_acquire)) {
            budget.WaitingFor(k);
            spin_wait::Briefly([&] { return readAhead[k].done.load(std::memory_order_acquire); });
        }
        {
            std::unique_lock<std::mutex> held(lock);
            if (!readAhead[k].done) {
                mainAsleep = true;
                readDone.wait(held, [&] { return readAhead[k].done.load(); });
                mainAsleep = false;
            }
            while (end < readAhead.size() && readAhead[end].done) {
                ++end;
            }
        }
        std::vector<std::unique_ptr<LibraryPiece>> batch;
        for (size_t j = k; j < end; ++j) {
            if (readAhead[j].failure) {
                end = j;  // what comes before it is handed over first
                break;
            }
            if (readAhead[j].piece != nullptr) {
                batch.push_back(std::move(readAhead[j].piece));
            }
        }
        uint64_t number = merge.Submit(batch);
        for (size_t j = k; j < end; ++j) {
            ReadAhead& slot = readAhead[j];
            outcomes.push_back(slot.outcome);
            bool hasPiece = slot.outcome.accepted && slot.outcome.materialCount > 0;
            Accepted(slot.outcome, libraries.others[j], hasPiece ? number++ : LinePrinter::kNoPiece);
        }
        if (end < readAhead.size() && end == k && readAhead[end].failure) {
            std::rethrow_exception(readAhead[end].failure);
        }
        return end;
    }

    void ReadAheadLoop() {
        for (;;) {
            size_t k = nextToRead.fetch_add(1);
            if (k >= libraries.others.size()) {
                return;
            }
            LibraryOutcome outcome;
            std::unique_ptr<LibraryPiece> piece;
            std::exception_ptr failure;
            try {
                outcome = ReadOne(libraries.others[k], 0, k, budget,
                                  [&piece](std::unique_ptr<LibraryPiece> read) { piece = std::move(read); });
            } catch (...) {
                failure = std::current_exception();
            }
            ReadAhead& slot = readAhead[k];
            bool wake;
            {
                std::lock_guard<std::mutex> held(lock);
                slot.outcome = std::move(outcome);
                slot.piece = std::move(piece);
                slot.failure = failure;
                slot.done.store(true, std::memory_order_release);
                wake = mainAsleep;
            }
            if (wake) {
                readDone.notify_all();
            }
        }
    }

    const LibrariesToRead& libraries;
    BufferBudget& budget;
    PartitionedMerge merge;
    WorkerThreads* helpers;
    LinePrinter lines;

    std::vector<ReadAhead> readAhead;
    std::atomic<size_t> nextToRead{0};
    bool finished = false;
    std::mutex lock;
    std::condition_variable readDone;
    bool mainAsleep = false;  // under `lock`
};

}  // namespace

unsigned HelpersWorthStarting(const LibrariesToRead& libraries) {
    if (libraries.others.size() < kFewLibraries) {
        uint64_t bytes = platform::InspectPath(libraries.defaultPath.c_str()).size;
        for (const std::string& name : libraries.others) {
            bytes += platform::InspectPath(name.c_str()).size;
        }
        if (bytes < kSmallFolderBytes) {
            return 0;
        }
    }
    unsigned cores = std::thread::hardware_concurrency();
    return std::min(cores > 1 ? cores - 1 : 0, kMostHelpers);
}

std::vector<LibraryOutcome> ReadLibraries(const LibrariesToRead& libraries, MaterialMap& map, WorkerThreads* helpers,
                                          BufferBudget& budget, std::vector<MaterialMap::iterator>* rangeStarts) {
    FolderReading reading(libraries, map, helpers, budget);
    std::vector<LibraryOutcome> outcomes = reading.Run();
    if (rangeStarts != nullptr) {
        *rangeStarts = reading.RangeStarts();
    }
    return outcomes;
}

size_t ReadAheadBytes() { return kReadAheadBytes; }
