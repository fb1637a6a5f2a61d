#!/usr/bin/env bash
# Keeps the benchmark code building and working: builds the benchmark targets
# in build-bench-ci/, runs each micro-benchmark once briefly and merges one
# "many" folder. Times nothing; bench/run-benchmarks.sh does the timing.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
echo "== Benchmark build and a merge of a benchmark folder"
cmake -S . -B build-bench-ci -G Ninja -DCMAKE_BUILD_TYPE=Release -DMTLMERGE_BUILD_TESTS=OFF \
  -DMTLMERGE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench-ci -j "$(nproc)" --target mtlmerge make_bench_folder reader_writer_bench \
  pipeline_stages_bench
# A benchmark that cannot do its work says so and goes on; here that fails.
for bench in reader_writer_bench pipeline_stages_bench; do
  out=$(build-bench-ci/bench/$bench --benchmark_min_time=0.01 2>&1)
  if grep -q "ERROR OCCURRED" <<<"$out"; then
    echo "$out"
    exit 1
  fi
  echo "$bench: $(grep -c '^BM_' <<<"$out") benchmarks ran"
done
folder=$(mktemp -d "${TMPDIR:-/tmp}/mtlmerge-bench-check-XXXXXX")
trap 'rm -rf "$folder"' EXIT
build-bench-ci/bench/make_bench_folder many "$folder"
tool="$PWD/build-bench-ci/mtlmerge"
last=$(cd "$folder" && "$tool" | tail -n 1)
echo "$last"
[ "$last" = "Merging libraries: 29265 materials." ]
