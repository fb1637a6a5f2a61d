# Sourced by the benchmark scripts: `work` is BENCH_WORK when it is set,
# otherwise a new temporary folder named after `$1`, removed at the end.
if [ -n "${BENCH_WORK:-}" ]; then
  work=$BENCH_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/mtlmerge-$1-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
