#!/usr/bin/env bash
# Keeps the benchmark code building and working: builds the benchmark targets
# in build-bench/, runs each micro-benchmark once briefly and merges one
# "many" folder. Times nothing; bench/run-benchmarks.sh does the timing.
source "$(dirname "$0")/common.sh"
echo "== Benchmark build and a merge of a benchmark folder"
build_preset bench mtlmerge make_bench_folder reader_writer_bench pipeline_stages_bench
# A benchmark that cannot do its work says so and goes on; here that fails.
for bench in reader_writer_bench pipeline_stages_bench; do
  out=$(build-bench/bench/$bench --benchmark_min_time=0.01 2>&1)
  if grep -q "ERROR OCCURRED" <<<"$out"; then
    echo "$out"
    exit 1
  fi
  echo "$bench: $(grep -c '^BM_' <<<"$out") benchmarks ran"
done
folder=$(mktemp -d "${TMPDIR:-/tmp}/mtlmerge-bench-check-XXXXXX")
trap 'rm -rf "$folder"' EXIT
build-bench/bench/make_bench_folder many "$folder"
tool="$PWD/build-bench/mtlmerge"
last=$(cd "$folder" && "$tool" | tail -n 1)
echo "$last"
[ "$last" = "Merging libraries: 29265 materials." ]
