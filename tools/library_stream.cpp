#include "tools/library_stream.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/buffer_budget.h"
#include "engine/library_pieces.h"
#include "engine/partitioned_apply.h"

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
    LibraryRead read;
    {
        PartitionedApply apply(map, budget);
        if (threads != nullptr) {
            apply.Spread(*threads, 0, std::min(threads->Count(), how.workers));
        }
        read = ReadLibraryPieces(BytesAsSource(bytes, size, how.bytesPerRead), reading, budget,
                                 [&apply](std::unique_ptr<LibraryPiece> piece) { apply.Submit(std::move(piece)); });
        apply.Drain();
        std::vector<MaterialMap::iterator> rangeStarts;
        apply.Join(SIZE_MAX, rangeStarts);
    }
    if (read.accepted) {
        materialCount = read.materialCount;
    }
    return read.accepted;
}
