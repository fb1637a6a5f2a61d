#include "merge_run.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

#include "helper_threads.h"
#include "library/library_encoding.h"
#include "ordered_handover.h"
#include "platform/platform.h"

namespace {

MergeRun::LibraryReader FilesOf(const RunLibraries& libraries) {
    return [&libraries](size_t k, const PieceReading& how, BufferBudget& budget, const PieceDelivery& deliver) {
        ReadLibraryFile(k == 0 ? libraries.defaultPath : libraries.others[k - 1], how, budget, deliver);
    };
}

}  // namespace

unsigned HelpersWorthStarting(const RunLibraries& libraries, const RunPolicy& policy) {
    // A benchmark compares helper counts on the shipped program.
    if (const char* wanted = std::getenv("MTLMERGE_HELPERS")) {
        char* end = nullptr;
        unsigned long count = std::strtoul(wanted, &end, 10);
        if (*wanted >= '0' && *wanted <= '9' && *end == '\0') {
            return static_cast<unsigned>(std::min(count, static_cast<unsigned long>(kMostHelpersAsked)));
        }
    }
    // Helpers pay where opening and reading many small files is the work:
    // those system calls run side by side. With few libraries, or large
    // ones, the work is copying and checking bytes, bound by memory, where
    // threads only hold one another back. default.mtl, read in pieces on
    // one thread, is not counted. Under a limit on the memory of the
    // process, their stacks and what they leave of the heap would take what
    // the main thread may need: more memory must never hurt.
    const std::vector<std::string>& others = libraries.others;
    if (others.size() < policy.fewLibraries || platform::MemoryIsLimited()) {
        return 0;
    }
    const size_t sampled = std::min(others.size(), policy.sampledLibraries);
    uint64_t bytes = 0;
    for (size_t k = 0; k < sampled; ++k) {
        bytes += platform::InspectPath(others[k * others.size() / sampled].c_str()).size;
    }
    if (bytes / sampled >= policy.smallLibraryBytes) {
        return 0;
    }
    unsigned cores = std::thread::hardware_concurrency();
    return std::min(cores > 1 ? cores - 1 : 0, policy.mostHelpers);
}

MergeRun::MergeRun(const RunLibraries& libraries, const RunPolicy& policy)
    : MergeRun(libraries, HelpersWorthStarting(libraries, policy), policy) {}

MergeRun::MergeRun(const RunLibraries& libraries, unsigned helpers, const RunPolicy& policy)
    : MergeRun(1 + libraries.others.size(), FilesOf(libraries), helpers, policy) {}

MergeRun::MergeRun(size_t count, LibraryReader read, unsigned helpers, const RunPolicy& policy)
    : count(count), read(std::move(read)), policy(policy), helpers(helpers) {}

std::vector<LibraryOutcome> MergeRun::Read() {
    size_t failedAt = 0;
    if (helpers > 0) {
        try {
            return ReadWith(helpers, failedAt);
        } catch (const std::bad_alloc&) {
            // Helpers need more memory than one thread does: the libraries
            // read ahead. One thread may still succeed where they ran out,
            // so it reads everything again, with all they held given back.
            // Only if it runs out too is the run out of memory.
        }
    }
    try {
        return ReadWith(0, failedAt);
    } catch (const std::bad_alloc&) {
        merged.reset();
    }
    // Reading one library after the other from the first, as the plain
    // reader does, the run would have run out at that library: what became
    // of those before it is what it had to say.
    OutOfMemory ranOut;
    try {
        for (size_t k = 0; k < failedAt; ++k) {
            BufferBudget budget(policy.readAheadBytes, policy.reusedBufferSize, policy.reusedBuffers);
            PieceReading how;
            how.pieceSize = policy.pieceSize;  // nothing is kept
            read(k, how, budget, [&ranOut](CheckedLibrary&& piece) {
                if (!piece.more) {
                    ranOut.before.push_back(std::move(piece.outcome));
                }
            });
        }
    } catch (const std::bad_alloc&) {
    }
    throw std::move(ranOut);
}

std::vector<LibraryOutcome> MergeRun::ReadWith(unsigned helperCount, size_t& failedAt) {
    merged = std::make_unique<MergedLibrary>(policy);
    std::vector<LibraryOutcome> outcomes(count);
    BufferBudget budget(policy.readAheadBytes, policy.reusedBufferSize, policy.reusedBuffers);
    OrderedHandover<CheckedLibrary> handover(policy.pollsBeforeSleep);
    // The libraries are taken from the last to the first: the r-th taken is
    // the r-th from the last, handed over as the r-th piece. default.mtl,
    // taken last, comes in pieces numbered on from there, each as soon as
    // it is checked. On one thread every library comes in pieces: the
    // buffers, a few of the same size over and over, stay in the cache and
    // need no fresh memory.
    auto howToRead = [this, helperCount](size_t r) {
        PieceReading how;
        how.pieceSize = r + 1 == count || helperCount == 0 ? policy.pieceSize : 0;
        how.number = r;
        return how;
    };
    std::atomic<size_t> next{0};
    // Reads the next library not read yet, if there is one, and hands it
    // over: false when there was none.
    auto readNext = [&](bool byTaker) {
        const size_t r = next.fetch_add(1);
        if (r >= count) {
            return false;
        }
        PieceReading how = howToRead(r);
        how.byTaker = byTaker;
        uint64_t number = how.number;
        read(count - 1 - r, how, budget, [&handover, &number](CheckedLibrary&& piece) {
            if (!handover.Put(number++, std::move(piece))) {
                throw BufferBudget::Cancelled();  // the run is failing
            }
        });
        return true;
    };
    auto readAhead = [&] {
        while (readNext(false)) {
        }
    };
    auto stop = [&handover, &budget] {
        handover.Cancel();
        budget.Cancel();
    };
    if (helperCount > 0) {
        platform::PrepareForThreads();
    }
    auto take = [&](size_t r, CheckedLibrary& piece) {
        const size_t k = count - 1 - r;
        merged->Add(piece, static_cast<uint32_t>(k), budget);
        if (!piece.more) {
            if (!piece.outcome.accepted) {
                merged->DropLibrary();
            }
            outcomes[k] = std::move(piece.outcome);
        }
    };
    // Declared last, so that it goes first: the helpers end before anything
    // they use.
    HelperThreads readers(helperCount, readAhead, stop);
    const bool helped = readers.Count() > 0;
    size_t r = 0;
    try {
        if (!helped) {
            for (; r < count; ++r) {
                read(count - 1 - r, howToRead(r), budget, [&](CheckedLibrary&& piece) { take(r, piece); });
            }
        } else {
            for (uint64_t number = 0; r < count; ++number) {
                budget.WaitingFor(number);
                CheckedLibrary piece;
                // The libraries not read yet are this thread's work too while
                // the piece it waits for is not there. default.mtl is the
                // last: while its reader reads it, there is only waiting.
                while (!handover.TryTake(piece)) {
                    if (r + 1 == count || !readNext(true)) {
                        if (!handover.Take(piece)) {
                            throw BufferBudget::Cancelled();
                        }
                        break;
                    }
                }
                take(r, piece);
                r += piece.more ? 0 : 1;
            }
        }
    } catch (...) {
        failedAt = count - 1 - std::min(r, count - 1);  // the libraries before the one it stopped at
        stop();
        try {
            throw;
        } catch (const BufferBudget::Cancelled&) {
            throw std::bad_alloc();  // only a helper that ran out of memory cancels the reading
        }
    }
    readers.Wait();
    merged->Sort();
    return outcomes;
}

bool MergeRun::Write(FILE* file) {
    StreamSink sink(file);
    Encode(sink);
    sink.Flush();
    return !sink.Failed();
}

bool MergeRun::SameAs(FILE* existing) {
    StreamComparison comparison(existing);
    Encode(comparison);
    return comparison.Same();
}
