// Micro-benchmarks of the stages every library goes through in a run, on the
// "wide" folder's libraries held in memory: the check of its bytes, the apply
// of its checked entries by the tool's file reader on one or several
// workers, and the write of the merged map on the calling thread or with
// helper threads. No file system in the loop: writes go to /dev/null.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_library.h"
#include "engine/helper_threads.h"
#include "engine/merge_run.h"
#include "engine/range_writer.h"
#include "library/library_check.h"
#include "library/library_reader.h"
#include "library/library_writer.h"
#include "tools/library_stream.h"

namespace {

const std::vector<BenchFile>& WideFiles() {
    static const std::vector<BenchFile> files = BenchFolder("wide");
    return files;
}

// default.mtl for argument 0, the last pack for any other.
const BenchFile& DefaultOrPack(int64_t which) { return which == 0 ? WideFiles().front() : WideFiles().back(); }

// The map of the whole folder merged: about 65,000 records.
MaterialMap MergedMap(benchmark::State& state) {
    MaterialMap map;
    for (const BenchFile& file : WideFiles()) {
        int32_t count = 0;
        if (!MergeLibraryBytes(map, file.bytes.data(), file.bytes.size(), count)) {
            state.SkipWithError("library rejected");
        }
    }
    return map;
}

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

StreamReading Applying(size_t pieceSize, int64_t workers) {
    StreamReading how;
    how.pieceSize = pieceSize;
    how.workers = static_cast<unsigned>(workers);
    return how;
}

// default.mtl into an empty map, as a run reads it: in pieces of 256 KiB,
// 50,000 new records spread over the workers. With several workers this
// includes joining their records into the one map, which a run does once.
// Threaded benchmarks are timed by the wall clock: the workers' time is not
// the calling thread's.
void BM_ApplyIntoEmptyMap(benchmark::State& state) {
    const Bytes& library = WideFiles().front().bytes;
    for (auto _ : state) {
        MaterialMap map;
        int32_t count = 0;
        if (!MergeAsStream(map, library.data(), library.size(), Applying(size_t{256} << 10, state.range(0)), count)) {
            state.SkipWithError("library rejected");
        }
        benchmark::DoNotOptimize(map.size());
        state.PauseTiming();
        map.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * library.size()));
}
BENCHMARK(BM_ApplyIntoEmptyMap)->Arg(1)->Arg(3)->Arg(6)->ArgName("workers")->UseRealTime()->Unit(benchmark::kMillisecond);

// One pack of 5,000, read whole, into the map of the whole folder: every
// entry resets and refills a record. With several workers this includes
// handing the map's 65,000 records to them and joining them back, which a
// run does once, on an empty map, and not for every pack.
void BM_ApplyIntoFilledMap(benchmark::State& state) {
    MaterialMap map = MergedMap(state);
    const Bytes& pack = WideFiles().back().bytes;
    for (auto _ : state) {
        int32_t count = 0;
        if (!MergeAsStream(map, pack.data(), pack.size(), Applying(0, state.range(0)), count)) {
            state.SkipWithError("library rejected");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pack.size()));
}
BENCHMARK(BM_ApplyIntoFilledMap)->Arg(1)->Arg(3)->Arg(6)->ArgName("workers")->UseRealTime()->Unit(benchmark::kMillisecond);

// The merged map's size in bytes, for the throughput of the writes.
long WrittenSize(MaterialMap& map) {
    FILE* sizing = std::tmpfile();
    long size = -1;
    if (sizing != nullptr && WriteMaterialLibrary(sizing, map) && std::fflush(sizing) == 0) {
        size = std::ftell(sizing);
    }
    if (sizing != nullptr) {
        std::fclose(sizing);
    }
    return size;
}

// Writes the merged map to /dev/null with `write` until the state is done.
template <typename Write>
void WriteToDevNull(benchmark::State& state, MaterialMap& map, const Write& write) {
    long size = WrittenSize(map);
    FILE* sink = std::fopen("/dev/null", "wb");
    if (size < 0 || sink == nullptr) {
        state.SkipWithError("cannot write a temporary file or open /dev/null");
        if (sink != nullptr) {
            std::fclose(sink);
        }
        return;
    }
    for (auto _ : state) {
        if (!write(sink) || std::fflush(sink) != 0) {
            state.SkipWithError("write failed");
        }
    }
    std::fclose(sink);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// The merged map written on the calling thread alone, as a small run does.
void BM_WriteSequential(benchmark::State& state) {
    MaterialMap map = MergedMap(state);
    WriteToDevNull(state, map, [&map](FILE* sink) { return WriteMaterialLibrary(sink, map); });
}
BENCHMARK(BM_WriteSequential)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same bytes with the records turned into bytes on helper threads, the
// ranges given as the join of a threaded run gives them.
void BM_WriteOnHelpers(benchmark::State& state) {
    MaterialMap map = MergedMap(state);
    std::vector<MaterialMap::iterator> starts = RangeStartsOf(map, RunPolicy().rangeSize);
    unsigned serializers = static_cast<unsigned>(state.range(0));
    HelperThreads helpers(serializers);
    WriteToDevNull(state, map,
                   [&](FILE* sink) { return WriteInRanges(sink, map, helpers, serializers, starts); });
}
BENCHMARK(BM_WriteOnHelpers)->Arg(1)->Arg(2)->Arg(3)->ArgName("helpers")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
