#!/usr/bin/env bash
# Keeps the benchmark code building and the benchmark folders mergeable:
# builds the benchmark targets in build-bench-ci/ and merges one "many"
# folder. Times nothing; bench/run-benchmarks.sh does the timing.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
echo "== Benchmark build and a merge of a benchmark folder"
cmake -S . -B build-bench-ci -G Ninja -DCMAKE_BUILD_TYPE=Release -DMTLMERGE_BUILD_TESTS=OFF \
  -DMTLMERGE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench-ci -j "$(nproc)" --target mtlmerge make_bench_folder reader_writer_bench
folder=$(mktemp -d "${TMPDIR:-/tmp}/mtlmerge-bench-check-XXXXXX")
trap 'rm -rf "$folder"' EXIT
build-bench-ci/bench/make_bench_folder many "$folder"
tool="$PWD/build-bench-ci/mtlmerge"
last=$(cd "$folder" && "$tool" | tail -n 1)
echo "$last"
[ "$last" = "Merging libraries: 29265 materials." ]
