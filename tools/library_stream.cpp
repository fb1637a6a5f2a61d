#include "tools/library_stream.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/buffer_budget.h"
#include "engine/library_pieces.h"
#include "engine/partitioned_apply.h"

LibraryRead MergeFromSource(MaterialMap& map, const ByteSource& source, const PieceReading& how, BufferBudget& budget,
                            HelperThreads* helpers, unsigned workers) {
    PartitionedApply apply(map, [&budget] { budget.Cancel(); });
    if (helpers != nullptr) {
        apply.Spread(*helpers, 0, std::min(helpers->Count(), workers));
    }
    LibraryRead read = ReadLibraryPieces(source, how, budget, [&apply](std::unique_ptr<LibraryPiece> piece) {
        apply.Submit(std::move(piece));
    });
    apply.Drain();
    budget.DropKept();
    std::vector<MaterialMap::iterator> rangeStarts;
    apply.Join(SIZE_MAX, rangeStarts);
    return read;
}

bool MergeAsStream(MaterialMap& map, const unsigned char* bytes, size_t size, const StreamReading& how,
                   int32_t& materialCount) {
    BufferBudget budget(size_t{1} << 20);
    std::unique_ptr<HelperThreads> started;
    HelperThreads* threads = how.threads;
    if (threads == nullptr && how.workers > 1) {
        started = std::make_unique<HelperThreads>(how.workers);
        threads = started.get();
    }
    PieceReading reading;
    reading.sizeHint = size;
    reading.pieceSize = how.pieceSize;
    LibraryRead read =
        MergeFromSource(map, BytesAsSource(bytes, size, how.bytesPerRead), reading, budget, threads, how.workers);
    if (read.accepted) {
        materialCount = read.materialCount;
    }
    return read.accepted;
}
