// Micro-benchmarks of the reader and the writer on libraries held in memory,
// the "wide" folder's files: no file system in the loop.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_library.h"
#include "library/library_reader.h"
#include "library/library_writer.h"

namespace {

const std::vector<BenchFile>& WideFiles() {
    static const std::vector<BenchFile> files = BenchFolder("wide");
    return files;
}

void Merge(MaterialMap& map, const Bytes& library, benchmark::State& state) {
    int32_t count = 0;
    if (!MergeLibraryBytes(map, library.data(), library.size(), count)) {
        state.SkipWithError("library rejected");
    }
}

// default.mtl into the empty map, as every run starts: 50,000 new records.
void BM_ReadDefaultIntoEmptyMap(benchmark::State& state) {
    const Bytes& library = WideFiles().front().bytes;
    for (auto _ : state) {
        MaterialMap map;
        Merge(map, library, state);
        benchmark::DoNotOptimize(map.size());
        state.PauseTiming();
        map.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * library.size()));
}
BENCHMARK(BM_ReadDefaultIntoEmptyMap)->Unit(benchmark::kMillisecond);

// One pack of 5,000 into the map of default.mtl and every pack: each entry
// overrides a record whose storage is reused.
void BM_ReadPackIntoFullMap(benchmark::State& state) {
    MaterialMap map;
    for (const BenchFile& file : WideFiles()) {
        Merge(map, file.bytes, state);
    }
    const Bytes& pack = WideFiles().back().bytes;
    for (auto _ : state) {
        Merge(map, pack, state);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pack.size()));
}
BENCHMARK(BM_ReadPackIntoFullMap)->Unit(benchmark::kMillisecond);

// The whole merged "wide" map, about 65,000 records, to /dev/null.
void BM_WriteMergedMap(benchmark::State& state) {
    MaterialMap map;
    for (const BenchFile& file : WideFiles()) {
        Merge(map, file.bytes, state);
    }
    FILE* sizing = std::tmpfile();
    if (sizing == nullptr || !WriteMaterialLibrary(sizing, map) || std::fflush(sizing) != 0) {
        state.SkipWithError("cannot write a temporary file");
        return;
    }
    long written = std::ftell(sizing);
    std::fclose(sizing);
    FILE* sink = std::fopen("/dev/null", "wb");
    if (sink == nullptr) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    for (auto _ : state) {
        if (!WriteMaterialLibrary(sink, map) || std::fflush(sink) != 0) {
            state.SkipWithError("write failed");
        }
    }
    std::fclose(sink);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * written);
}
BENCHMARK(BM_WriteMergedMap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
