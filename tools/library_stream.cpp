#include "tools/library_stream.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/buffer_budget.h"
#include "engine/library_pieces.h"
#include "engine/partitioned_apply.h"

namespace {

// Reads with `read`, which hands its pieces to the apply, spread over
// `workers` of `helpers` when given.
template <typename Read>
LibraryRead MergeThrough(MaterialMap& map, BufferBudget& budget, HelperThreads* helpers, unsigned workers,
                         const Read& read) {
    PartitionedApply apply(map, [&budget] { budget.Cancel(); });
    if (helpers != nullptr) {
        unsigned spread = std::min(helpers->Count(), workers);
        // More buckets than workers, as a run has them.
        apply.Spread(*helpers, 0, spread, 2 * spread + 1);
    }
    LibraryRead result = read([&apply](std::unique_ptr<LibraryPiece> piece) { apply.Submit(std::move(piece)); });
    apply.Drain();
    budget.DropKept();
    std::vector<MaterialMap::iterator> rangeStarts;
    apply.Join(SIZE_MAX, rangeStarts);
    return result;
}

}  // namespace

LibraryRead MergeFromSource(MaterialMap& map, const ByteSource& source, const PieceReading& how, BufferBudget& budget,
                            HelperThreads* helpers, unsigned workers) {
    return MergeThrough(map, budget, helpers, workers, [&](const PieceDelivery& deliver) {
        return ReadLibraryPieces(source, how, budget, deliver);
    });
}

LibraryRead MergeFromSlices(MaterialMap& map, const SliceSource& source, BufferBudget& budget,
                            HelperThreads* helpers, unsigned workers) {
    return MergeThrough(map, budget, helpers, workers, [&](const PieceDelivery& deliver) {
        return ReadLibrarySlices(source, budget, deliver);
    });
}

bool MergeAsStream(MaterialMap& map, const unsigned char* bytes, size_t size, const StreamReading& how,
                   int32_t& materialCount) {
    LibraryRead read = ReadAsStream(map, bytes, size, how);
    if (read.accepted) {
        materialCount = read.materialCount;
    }
    return read.accepted;
}

LibraryRead ReadAsStream(MaterialMap& map, const unsigned char* bytes, size_t size, const StreamReading& how) {
    BufferBudget budget(size_t{1} << 20);
    std::unique_ptr<HelperThreads> started;
    HelperThreads* threads = how.threads;
    if (threads == nullptr && how.workers > 1) {
        started = std::make_unique<HelperThreads>(how.workers);
        threads = started.get();
    }
    LibraryRead read;
    if (how.sliceSize > 0) {
        read = MergeFromSlices(map, BytesAsSlices(bytes, size, how.sliceSize, budget), budget, threads, how.workers);
    } else {
        PieceReading reading;
        reading.sizeHint = size;
        reading.pieceSize = how.pieceSize;
        read = MergeFromSource(map, BytesAsSource(bytes, size, how.bytesPerRead), reading, budget, threads,
                               how.workers);
    }
    return read;
}
