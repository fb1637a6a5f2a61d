#include "tools/library_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "library/buffer_budget.h"
#include "library/library_reader.h"
#include "library/partitioned_merge.h"
#include "library/worker_threads.h"

bool MergeAsStream(MaterialMap& map, const unsigned char* bytes, size_t size, const StreamReading& how,
                   int32_t& materialCount) {
    ByteSource source = BytesAsSource(bytes, size, how.bytesPerRead);
    BufferBudget budget(size_t{1} << 20);
    std::unique_ptr<WorkerThreads> started;
    WorkerThreads* threads = how.threads;
    if (threads == nullptr) {
        started = std::make_unique<WorkerThreads>(how.workers > 1 ? how.workers : 0);
        threads = started.get();
    }
    PartitionedMerge merge(map, budget);
    merge.Spread(*threads, 0, std::min(threads->Count(), std::max(how.workers, 1u)));
    PieceReading reading;
    reading.sizeHint = size;
    reading.pieceSize = how.pieceSize;
    LibraryRead read = ReadLibraryPieces(source, reading, budget, [&merge](std::unique_ptr<LibraryPiece> piece) {
        merge.Submit(std::move(piece));
    });
    merge.Finish();
    if (read.accepted) {
        materialCount = read.materialCount;
    }
    return read.accepted;
}
