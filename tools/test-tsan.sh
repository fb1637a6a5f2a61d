#!/usr/bin/env bash
# Builds a tree with ThreadSanitizer in build-tsan/, runs the whole test suite
# in it, then merges the benchmark folders with the sanitized binary. The
# large ones give their memory back on a thread of their own while the new
# file goes to the disk, which runs under the sanitizer so. Any report fails
# the stage.
source "$(dirname "$0")/common.sh"

echo "== RelWithDebInfo build with ThreadSanitizer, tests and the benchmark folders"
build_preset tsan
# As the test preset sets it for the suite: a report ends the process with a
# status no test expects (the tool's own failure status is 1), and it goes to
# stderr, which the tests compare.
export TSAN_OPTIONS="halt_on_error=1:exitcode=88:second_deadlock_stack=1"
tool="$PWD/build-tsan/mtlmerge"

# The sanitizer's run-time needs the address layout it was built for; on a
# kernel that randomizes more address bits than it knows, it stops at start-up
# with "unexpected memory mapping". Then everything runs without address
# randomization, which it does not need.
run=()
scratch=$(mktemp -d "${TMPDIR:-/tmp}/mtlmerge-tsan-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
if ! (cd "$scratch" && "$tool" >/dev/null 2>"$scratch/start.err"); then
  if grep -q "unexpected memory mapping" "$scratch/start.err"; then
    echo "address randomization is too wide for ThreadSanitizer: running without it"
    run=(setarch "$(uname -m)" -R)
  else
    cat "$scratch/start.err"
    exit 1
  fi
fi

"${run[@]}" ctest --preset tsan -j "$jobs"

# Each folder must merge as the tool always merges it, with nothing at all on
# standard error.
declare -A merge_line=(
  [wide]="Merging libraries: 64996 materials."
  [many]="Merging libraries: 29265 materials."
  [override]="Merging libraries: 60000 materials."
)
passed=0
for shape in wide many override; do
  folder="$scratch/$shape"
  mkdir -p "$folder"
  build-tsan/bench/make_bench_folder "$shape" "$folder"
  status=0
  (cd "$folder" && exec "${run[@]}" "$tool" >"$scratch/$shape.out" 2>"$scratch/$shape.err") ||
    status=$?
  last=$(tail -n 1 "$scratch/$shape.out")
  echo "-- $shape: exit status $status, $last"
  if [ "$status" -ne 0 ] || [ -s "$scratch/$shape.err" ] || [ "$last" != "${merge_line[$shape]}" ]; then
    cat "$scratch/$shape.err"
    echo "tsan-bench: $passed passed, 1 failed ($shape)"
    exit 1
  fi
  passed=$((passed + 1))
  rm -rf "$folder"
done
echo "tsan-bench: $passed passed, 0 failed"
