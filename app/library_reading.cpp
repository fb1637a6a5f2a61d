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
#include "platform/platform.h"

namespace {

// default.mtl is read in pieces of this size, so that it is never held whole
// beside the records built from it.
constexpr size_t kPieceSize = size_t{256} << 10;
// Bytes read ahead of the merge at most (one larger file is read alone).
constexpr size_t kReadAheadBytes = size_t{4} << 20;
// Below these, one thread does it all faster than several.
constexpr size_t kFewLibraries = 16;
constexpr uint64_t kSmallFolderBytes = uint64_t{1} << 20;
// More threads stop paying: the tree work is bound by memory, not by cores.
constexpr unsigned kMostHelpers = 8;

// Opens and reads one library file into the merge.
LibraryOutcome ReadOne(const std::string& path, size_t pieceSize, uint64_t turn, BufferBudget& budget,
                       const std::function<void(std::unique_ptr<LibraryPiece>)>& deliver) {
    LibraryOutcome outcome;
    platform::InputFile input = platform::OpenRegularFile(path.c_str());
    if (input.stream == nullptr) {
        outcome.openError = input.error;
        budget.PassTurn(turn);
        return outcome;
    }
    outcome.opened = true;
    FILE* stream = input.stream;
    ByteSource source = [stream](unsigned char* into, size_t most, bool& failed) {
        size_t got = std::fread(into, 1, most, stream);
        failed = failed || std::ferror(stream) != 0;
        return got;
    };
    PieceReading how;
    how.sizeHint = static_cast<size_t>(input.size);
    how.pieceSize = pieceSize;
    how.turn = turn;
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
    // `lastPiece` is the number of the library's last piece; none for a
    // library without entries.
    void Add(std::string line, uint64_t lastPiece) { waiting.push_back({std::move(line), lastPiece}); }

    void PrintApplied(uint64_t applied) {
        while (next < waiting.size() && (waiting[next].lastPiece == kNoPiece || waiting[next].lastPiece < applied)) {
            platform::WriteOutput(waiting[next].line);
            ++next;
        }
    }

    static constexpr uint64_t kNoPiece = UINT64_MAX;

private:
    struct Line {
        std::string line;
        uint64_t lastPiece;
    };
    std::vector<Line> waiting;
    size_t next = 0;
};

std::string LineOf(const std::string& shown, int32_t count) {
    return shown + ": " + std::to_string(count) + " materials\n";
}

// One library read ahead by a helper thread, waiting for its turn to be
// handed to the merge.
struct ReadAhead {
    bool done = false;
    LibraryOutcome outcome;
    std::unique_ptr<LibraryPiece> piece;
    std::exception_ptr failure;
};

class FolderReading {
public:
    FolderReading(const LibrariesToRead& libraries, MaterialMap& map, WorkerThreads* helpers, BufferBudget& budget)
        : libraries(libraries), budget(budget), merge(map, budget), helpers(helpers) {}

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
        // Half the threads apply, the others read ahead; a lone helper reads.
        unsigned appliers = threads >= 3 ? (threads + 1) / 2 : 0;
        unsigned readers = threads - appliers;
        readAhead = std::vector<ReadAhead>(libraries.others.size());
        if (appliers > 0) {
            merge.Spread(*helpers, 0, appliers);
        }
        for (unsigned r = 0; r < readers; ++r) {
            helpers->Post(appliers + r, [this] { ReadAheadLoop(); });
        }

        std::vector<LibraryOutcome> outcomes;
        try {
            outcomes.push_back(ReadDefault());
            for (size_t k = 0; k < libraries.others.size(); ++k) {
                outcomes.push_back(TakeOther(k, readers > 0));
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
        finished = true;
        return outcomes;
    }

    const std::vector<MaterialMap::iterator>& RangeStarts() const { return merge.RangeStarts(); }

private:
    // Submits a piece and remembers its number as the last of its library.
    std::function<void(std::unique_ptr<LibraryPiece>)> SubmitRecording(uint64_t& lastPiece) {
        return [this, &lastPiece](std::unique_ptr<LibraryPiece> piece) { lastPiece = merge.Submit(std::move(piece)); };
    }

    LibraryOutcome ReadDefault() {
        uint64_t lastPiece = LinePrinter::kNoPiece;
        LibraryOutcome outcome = ReadOne(libraries.defaultPath, kPieceSize, 0, budget, SubmitRecording(lastPiece));
        if (outcome.accepted) {
            lines.Add(LineOf(libraries.defaultShown, outcome.materialCount), lastPiece);
        }
        return outcome;
    }

    // The k-th other library: read here, or taken from the reader that read
    // it ahead.
    LibraryOutcome TakeOther(size_t k, bool readAheadByHelpers) {
        uint64_t lastPiece = LinePrinter::kNoPiece;
        LibraryOutcome outcome;
        if (!readAheadByHelpers) {
            outcome = ReadOne(libraries.others[k], 0, k + 1, budget, SubmitRecording(lastPiece));
        } else {
            ReadAhead& slot = readAhead[k];
            {
                std::unique_lock<std::mutex> held(lock);
                readDone.wait(held, [&] { return slot.done; });
            }
            if (slot.failure) {
                std::rethrow_exception(slot.failure);
            }
            outcome = slot.outcome;
            if (slot.piece != nullptr) {
                lastPiece = merge.Submit(std::move(slot.piece));
            }
        }
        if (outcome.accepted) {
            lines.Add(LineOf(libraries.others[k], outcome.materialCount), lastPiece);
        }
        return outcome;
    }

    void ReadAheadLoop() {
        for (;;) {
            size_t k = nextToRead.fetch_add(1);
            if (k >= libraries.others.size()) {
                return;
            }
            ReadAhead& slot = readAhead[k];
            LibraryOutcome outcome;
            std::unique_ptr<LibraryPiece> piece;
            std::exception_ptr failure;
            try {
                outcome = ReadOne(libraries.others[k], 0, k + 1, budget,
                                  [&piece](std::unique_ptr<LibraryPiece> read) { piece = std::move(read); });
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> held(lock);
                slot.outcome = std::move(outcome);
                slot.piece = std::move(piece);
                slot.failure = failure;
                slot.done = true;
            }
            readDone.notify_all();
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
