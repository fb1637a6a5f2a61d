/*
 * Presents each library to MergeRun through a callback that reports it as opened, gives its size
 * and passes its bytes to ReadChecked. The run is read first and encoded second, and both results
 * end up in one InMemoryMerge.
 */
#include "tools/library_stream.h"

#include "library/library_encoding.h"

InMemoryMerge MergeInMemory(const std::vector<LibraryBytes>& libraries, size_t bytesPerRead, unsigned helpers,
                            const RunPolicy& policy) {
    // The callback holds libraries by reference, so they must outlive run.
    MergeRun run(
        libraries.size(),
        [&libraries, bytesPerRead](size_t k, const PieceReading& how, BufferBudget& budget,
                                   const PieceDelivery& deliver) {
            LibraryOutcome opened;
            opened.opened = true;
            opened.size = libraries[k].size;
            ReadChecked(BytesAsSource(libraries[k].bytes, libraries[k].size, bytesPerRead), libraries[k].size, how,
                        budget, opened, deliver);
        },
        helpers, policy);
    InMemoryMerge merge;
    merge.outcomes = run.Read();
    MemorySink sink(merge.written);
    run.Encode(sink);
    return merge;
}

InMemoryMerge MergeInMemory(const std::vector<Bytes>& libraries, size_t bytesPerRead, unsigned helpers,
                            const RunPolicy& policy) {
    // Holds only pointers and sizes, so the callers' vectors must stay unchanged until the merge
    // returns.
    std::vector<LibraryBytes> held;
    for (const Bytes& library : libraries) {
        held.push_back({library.data(), library.size()});
    }
    return MergeInMemory(held, bytesPerRead, helpers, policy);
}
