#!/usr/bin/env bash
# Builds mtlmerge and runs every test, stage by stage. This is what CI runs.
# Each stage says how long it took; the last line is the verdict. The first
# stage that fails ends the run.
source "$(dirname "$0")/common.sh"

# New heap blocks are filled with a pattern instead of the zeros that fresh
# pages happen to hold, so that code which reads memory it never wrote (a
# copied text without its NUL, say) fails its tests here and not only in the
# field. Every stage below inherits it (AddressSanitizer's heap, which
# replaces the C library's, fills new blocks of its own accord).
export GLIBC_TUNABLES=glibc.malloc.perturb=165

release_stage() {
  echo "== Release build and tests"
  build_preset release
  ctest --preset release -j "$jobs"
}

stages=(format release windows sanitizers tsan fuzz benchmarks)
declare -A command=(
  [format]=tools/check-format.sh
  [release]=release_stage
  [windows]=tools/test-windows.sh
  [sanitizers]=tools/test-sanitizers.sh
  [tsan]=tools/test-tsan.sh
  [fuzz]=tools/fuzz.sh
  [benchmarks]=tools/test-benchmarks.sh
)

minutes() { printf '%dm %02ds' $(($1 / 60)) $(($1 % 60)); }

started=$SECONDS
times=()
for stage in "${stages[@]}"; do
  stage_started=$SECONDS
  # errexit holds inside the stage, as it is no condition here.
  set +e
  (
    set -e
    "${command[$stage]}"
  )
  status=$?
  set -e
  took=$((SECONDS - stage_started))
  verdict=passed
  [ "$status" -eq 0 ] || verdict="FAILED (exit status $status)"
  times+=("$(printf '%-11s %9s  %s' "$stage" "$(minutes "$took")" "$verdict")")
  echo "-- stage $stage: $verdict in $(minutes "$took")"
  if [ "$status" -ne 0 ]; then
    break
  fi
done

echo
echo "== Stage times"
printf '%s\n' "${times[@]}"
total=$(minutes $((SECONDS - started)))
if [ "$status" -eq 0 ]; then
  echo "PASSED: all ${#stages[@]} stages of tools/test.sh in $total"
else
  echo "FAILED: stage $stage (${#times[@]} of ${#stages[@]}) of tools/test.sh, after $total"
  exit 1
fi
