#!/usr/bin/env bash
# Times mtlmerge against a copy of the same bytes and measures its peak memory.
#
#   bench/run-benchmarks.sh [ROUNDS]     (default 11 rounds)
#
# For each folder shape ("wide", "many", "override"; see bench/bench_library.h)
# every round times, one right after the other, the tool, the tool without
# helper threads, the tool in a folder that has its original already and a
# copy baseline, each on a fresh copy of the folder made and synced to disk
# outside the timed command:
#   tool:      mtlmerge, which reads every *.mtl and replaces default.mtl; as
#              the folder's first merge it also copies the old default.mtl to
#              default.mtl.orig
#   0 helpers: the same with MTLMERGE_HELPERS=0, so that the rounds show what
#              the helpers bring
#   later:     the same in the folder with the default.mtl.orig the first
#              merge made, as every merge after the first is
#   baseline:  cat *.mtl >/dev/null, then a file of the merged library's size
#              written, fsynced, renamed over default.mtl and the folder
#              synced, which is what the tool's safe replacement does too
# and prints the medians and the ratio of the tool's to the baseline's, the
# tool's peak RSS (/usr/bin/time -v) against the size of the merged
# default.mtl, and how many helper threads the tool ran with: the most
# threads its process showed in /proc while it ran, less the main thread
# (helpers live while the libraries are read).
# It builds the "bench" preset in build-bench/. Environment: BENCH_WORK
# (default a new temporary folder, removed at the end).
EXTRA_PACKAGES="hyperfine time" source "$(dirname "$0")/../tools/common.sh" >&2
configure_options=()
rounds=${1:-11}
build=build-bench
build_preset bench mtlmerge make_bench_folder reader_writer_bench pipeline_stages_bench >/dev/null
tool="$PWD/$build/mtlmerge"

if [ -n "${BENCH_WORK:-}" ]; then
  work=$BENCH_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/mtlmerge-bench-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A fresh copy of a shape's folder, on disk, so that no run inherits another's
# default.mtl or its dirty pages. The timed runs make it the same way.
fresh_copy() { rm -rf "$work/run" && cp -r "$work/$1" "$work/run" && sync; }

shapes=(wide many override)
declare -A input merged
for shape in "${shapes[@]}"; do
  rm -rf "${work:?}/$shape" && mkdir -p "$work/$shape"
  "$build/bench/make_bench_folder" "$shape" "$work/$shape"
  input[$shape]=$(cat "$work/$shape"/*.mtl | wc -c)
  fresh_copy "$shape"
  (cd "$work/run" && "$tool" >/dev/null)
  merged[$shape]=$(wc -c <"$work/run/default.mtl")
  rm -rf "$work/$shape-later" && cp -r "$work/$shape" "$work/$shape-later"
  cp "$work/run/default.mtl.orig" "$work/$shape-later/"
done

# Rounds alternate the shapes and, within a shape, the tool, the tool
# without helpers, the later merge and the baseline.
rm -f "$work"/*.tool "$work"/*.alone "$work"/*.later "$work"/*.baseline
for ((round = 1; round <= rounds; round++)); do
  for shape in "${shapes[@]}"; do
    baseline="cat -- *.mtl >/dev/null && dd if=/dev/zero of=default.mtl.copy bs=1M count=${merged[$shape]} iflag=count_bytes conv=fsync status=none && mv default.mtl.copy default.mtl && sync ."
    copy="rm -rf '$work/run' && cp -r '$work/$shape' '$work/run' && sync"
    hyperfine --runs 1 --style none --export-csv "$work/round.csv" \
      --prepare "$copy" -n tool "cd '$work/run' && '$tool' >/dev/null" \
      --prepare "$copy" -n alone "cd '$work/run' && MTLMERGE_HELPERS=0 '$tool' >/dev/null" \
      --prepare "rm -rf '$work/run' && cp -r '$work/$shape-later' '$work/run' && sync" \
      -n later "cd '$work/run' && '$tool' >/dev/null" \
      --prepare "$copy" -n baseline "cd '$work/run' && $baseline" >/dev/null 2>&1
    awk -F, -v shape="$shape" 'NR > 1 { print $2 >> ("'"$work"'/" shape "." $1) }' "$work/round.csv"
  done
  echo "round $round of $rounds done" >&2
done

peak_rss() {  # median of three runs, in bytes
  for _ in 1 2 3; do
    fresh_copy "$1"
    (cd "$work/run" && /usr/bin/time -v "$tool" 2>&1 >/dev/null) | awk -F: '/Maximum resident set size/ { print $2 * 1024 }'
  done | median
}

# The tool prints nothing about its threads, so they are counted while it
# runs: /proc/PID/status is read in a loop without forking, thousands of times
# in a run, and the helpers live from before the first library is read until
# the end. The loop stops once the process is a zombie (its count is gone).
helper_threads() {
  fresh_copy "$1"
  (cd "$work/run" && exec "$tool" >/dev/null) &
  local pid=$! most=0 key value state
  while [ -r "/proc/$pid/status" ]; do
    state=""
    while read -r key value _; do
      case $key in
        State:) state=$value ;;
        Threads:) [ "$value" -gt "$most" ] && most=$value; break ;;
      esac
    done 2>/dev/null <"/proc/$pid/status" || break
    [ "$state" = Z ] && break
  done
  wait "$pid"
  echo $((most > 0 ? most - 1 : 0))
}

# What the tool's rule gives: for "many", many small libraries, min(cores - 1,
# the most it starts) helpers; none for the shapes of large libraries. The
# count seen should be that.
most_helpers=$(sed -n 's/^ *unsigned mostHelpers = \([0-9]*\);.*/\1/p' engine/run_policy.h)
cores=$(getconf _NPROCESSORS_ONLN)
declare -A expected_helpers=([wide]=0 [override]=0)
expected_helpers[many]=$((cores > 1 ? cores - 1 : 0))
expected_helpers[many]=$((expected_helpers[many] < most_helpers ? expected_helpers[many] : most_helpers))

echo
echo "mtlmerge $(git describe --always --dirty 2>/dev/null || echo), $(nproc) cores, $rounds rounds, $(date -u +%Y-%m-%d)"
echo
echo "| shape | input bytes | merged size | tool median | 0 helpers | later merge | baseline median | ratio | later ratio | peak RSS | RSS/merged | helper threads |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
declare -A ratio later_ratio rss_ratio helpers
for shape in "${shapes[@]}"; do
  t=$(median <"$work/$shape.tool")
  a=$(median <"$work/$shape.alone")
  l=$(median <"$work/$shape.later")
  b=$(median <"$work/$shape.baseline")
  rss=$(peak_rss "$shape")
  helpers[$shape]=$(helper_threads "$shape")
  ratio[$shape]=$(awk -v t="$t" -v b="$b" 'BEGIN { printf "%.2f", t / b }')
  later_ratio[$shape]=$(awk -v t="$l" -v b="$b" 'BEGIN { printf "%.2f", t / b }')
  rss_ratio[$shape]=$(awk -v r="$rss" -v m="${merged[$shape]}" 'BEGIN { printf "%.2f", r / m }')
  awk -v s="$shape" -v i="${input[$shape]}" -v m="${merged[$shape]}" -v t="$t" -v a="$a" -v l="$l" -v b="$b" \
    -v r="$rss" -v q="${ratio[$shape]}" -v lq="${later_ratio[$shape]}" -v rq="${rss_ratio[$shape]}" -v h="${helpers[$shape]}" \
    'BEGIN { printf "| %s | %d | %d | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %s | %s | %.1f MiB | %s | %d |\n", s, i, m, t * 1000, a * 1000, l * 1000, b * 1000, q, lq, r / 1048576, rq, h }'
done
echo
for shape in "${shapes[@]}"; do
  if [ "${helpers[$shape]}" -ne "${expected_helpers[$shape]}" ]; then
    echo "note: $shape ran with ${helpers[$shape]} helper threads; the rule gives ${expected_helpers[$shape]} ($cores cores)"
  fi
done

verdict() { awk -v v="$2" -v limit="$3" 'BEGIN { exit !(v <= limit) }' && echo "met:     $1 $2 <= $3" || echo "NOT MET: $1 $2 > $3"; }
verdict "wide time ratio" "${ratio[wide]}" 1.5
verdict "many time ratio" "${ratio[many]}" 0.6
verdict "override time ratio" "${ratio[override]}" 1.5
verdict "wide later-merge ratio" "${later_ratio[wide]}" 1.5
verdict "override later-merge ratio" "${later_ratio[override]}" 1.5
verdict "wide RSS/merged" "${rss_ratio[wide]}" 2.5
