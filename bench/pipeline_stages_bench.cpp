// Micro-benchmarks of the stages of a run, on the "wide" folder's libraries
// held in memory: the check of a library's bytes, the whole merge (read,
// checked, winners kept and sorted), and the write of the merged library. No
// file system in the loop: the write goes to /dev/null.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_library.h"
#include "library/library_check.h"
#include "tools/library_stream.h"

namespace {

const std::vector<BenchFile>& WideFiles() {
    static const std::vector<BenchFile> files = BenchFolder("wide");
    return files;
}

std::vector<LibraryBytes> WideLibraries() {
    std::vector<LibraryBytes> libraries;
    for (const BenchFile& file : WideFiles()) {
        libraries.push_back({file.bytes.data(), file.bytes.size()});
    }
    return libraries;
}

// default.mtl for argument 0, the last pack for any other.
const BenchFile& DefaultOrPack(int64_t which) { return which == 0 ? WideFiles().front() : WideFiles().back(); }

// The check as the reader runs it, keeping where every entry lies.
void BM_Check(benchmark::State& state) {
    const BenchFile& file = DefaultOrPack(state.range(0));
    std::vector<EntryLocation> entries;
    for (auto _ : state) {
        LibraryVerdict verdict = CheckLibrary(file.bytes.data(), file.bytes.size(), &entries);
        if (!verdict.accepted) {
            state.SkipWithError("library rejected");
        }
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetLabel(file.name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes.size()));
}
BENCHMARK(BM_Check)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole folder merged in memory and written into memory.
void BM_Merge(benchmark::State& state) {
    std::vector<LibraryBytes> libraries = WideLibraries();
    size_t input = 0;
    for (const LibraryBytes& library : libraries) {
        input += library.size;
    }
    for (auto _ : state) {
        InMemoryMerge merge = MergeInMemory(libraries);
        benchmark::DoNotOptimize(merge.written.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input));
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond);

// The merged library written to /dev/null as the tool writes default.mtl.
void BM_Write(benchmark::State& state) {
    FILE* sink = std::fopen("/dev/null", "wb");
    if (sink == nullptr) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    std::vector<LibraryBytes> libraries = WideLibraries();
    MergeRun run = RunInMemory(libraries);
    run.Read();
    for (auto _ : state) {
        if (!run.Write(sink)) {
            state.SkipWithError("write failed");
        }
    }
    std::fclose(sink);
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
