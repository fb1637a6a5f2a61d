#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a
# bounded time on a seed corpus that the project writes itself, plus the kept
# regression inputs. Fails on any crash, leak, out-of-memory or timeout.
#   FUZZ_SECONDS   time per target (default 60)
EXTRA_PACKAGES="clang" source "$(dirname "$0")/common.sh"
# libFuzzer comes with the run-time of clang's own version (14 on Debian 12).
tools/install-deps.sh "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
seconds=${FUZZ_SECONDS:-60}

echo "== Fuzz targets (clang, libFuzzer, AddressSanitizer, UBSan)"
build_preset fuzz make_fuzz_seeds merge_library_fuzzer round_trip_fuzzer folder_reading_fuzzer

work=build-fuzz/run
rm -rf "$work"
mkdir -p "$work/seeds" "$work/artifacts"
build-fuzz/fuzz/make_fuzz_seeds "$work/seeds"

failed=0
targets=(merge_library_fuzzer round_trip_fuzzer folder_reading_fuzzer)
for target in "${targets[@]}"; do
  echo "-- $target for ${seconds}s"
  corpus="$work/corpus-$target"
  mkdir -p "$corpus"
  cp "$work/seeds"/* "$corpus"/
  # The first folder takes the new inputs; the kept regressions are read only.
  if ! build-fuzz/fuzz/$target "$corpus" fuzz/regressions \
      -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 -max_len=16384 \
      -dict=fuzz/library.dict -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" \
      >"$work/$target.log" 2>&1; then
    failed=1
  fi
  grep -E '^(Done|stat::)' "$work/$target.log" || true
  if ls "$work/artifacts/$target-"* >/dev/null 2>&1; then
    failed=1
  fi
  if [ "$failed" -ne 0 ]; then
    tail -n 60 "$work/$target.log"
    echo "$target found a problem; inputs in $work/artifacts (keep them in fuzz/regressions/):"
    ls -l "$work/artifacts"
    exit 1
  fi
done
echo "fuzzing found nothing"
echo "fuzz: ${#targets[@]} passed, 0 failed"
