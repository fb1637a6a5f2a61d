/*
 * Feeds in-memory libraries to a MergeRun through a callback; both MergeInMemory overloads go
 * through RunInMemory, then read the run before encoding it.
 */
#include "tools/library_stream.h"

#include "library/library_encoding.h"

MergeRun RunInMemory(const std::vector<LibraryBytes>& libraries, size_t bytesPerRead, const RunPolicy& policy) {
    // The callback keeps a reference to `libraries`, so the vector and its bytes must outlive the
    // returned run.
    return MergeRun(
        libraries.size(),
        [&libraries, bytesPerRead](size_t k, LibraryReader& reader, LibraryOutcome& outcome, const PieceTaker& take) {
            // Memory needs no opening, so even an empty library counts as opened.
            outcome.opened = true;
            outcome.size = libraries[k].size;
            reader.Read(BytesAsSource(libraries[k].bytes, libraries[k].size, bytesPerRead), outcome, take);
        },
        policy);
}

InMemoryMerge MergeInMemory(const std::vector<LibraryBytes>& libraries, size_t bytesPerRead, const RunPolicy& policy) {
    MergeRun run = RunInMemory(libraries, bytesPerRead, policy);
    InMemoryMerge merge;
    merge.outcomes = run.Read();
    MemorySink sink(merge.written);
    run.Encode(sink);
    return merge;
}

InMemoryMerge MergeInMemory(const std::vector<Bytes>& libraries, size_t bytesPerRead, const RunPolicy& policy) {
    // Holds pointers and sizes only, which stay valid because the run ends within this call.
    std::vector<LibraryBytes> held;
    for (const Bytes& library : libraries) {
        held.push_back({library.data(), library.size()});
    }
    return MergeInMemory(held, bytesPerRead, policy);
}
