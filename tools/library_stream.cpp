#include "tools/library_stream.h"

#include <memory>

#include "library/buffer_budget.h"
#include "library/library_reader.h"
#include "library/worker_threads.h"

bool MergeAsStream(MaterialMap& map, const unsigned char* bytes, size_t size, const StreamReading& how,
                   int32_t& materialCount) {
    BufferBudget budget(size_t{1} << 20);
    std::unique_ptr<WorkerThreads> started;
    WorkerThreads* threads = how.threads;
    if (threads == nullptr && how.workers > 1) {
        started = std::make_unique<WorkerThreads>(how.workers);
        threads = started.get();
    }
    PieceReading reading;
    reading.sizeHint = size;
    reading.pieceSize = how.pieceSize;
    LibraryRead read =
        MergeLibrary(map, BytesAsSource(bytes, size, how.bytesPerRead), reading, budget, threads, how.workers);
    if (read.accepted) {
        materialCount = read.materialCount;
    }
    return read.accepted;
}
