#!/usr/bin/env bash
# Times mtlmerge against a copy of the same bytes and measures its peak memory.
#
#   bench/run-benchmarks.sh [ROUNDS]     (default 11 rounds)
#
# For each folder shape (BENCH_SHAPES, default all of them: "wide",
# "override", "many", "pack26", "input10", "input50", "input200",
# "input500"; see bench/bench_library.h) every round times four commands,
# one right after the other, in an order that turns by one each round, each
# on a fresh copy of its folder made and synced to disk outside the timed
# command:
#   later:         mtlmerge in the folder with the default.mtl.orig its first
#                  merge made, as every merge after the first: the headline
#   copy:          cat *.mtl >/dev/null, then a file of the merged library's
#                  size written, fsynced, renamed over default.mtl and the
#                  folder synced, which is what the tool's safe replacement
#                  does too
#   first:         mtlmerge as the folder's first merge, which also copies
#                  the old default.mtl to default.mtl.orig and syncs it
#   copy+original: the copy, after copying default.mtl to default.mtl.orig
#                  and syncing it (a library of no materials when there is
#                  none)
# and prints the medians, the ratios of each merge to its copy, and the
# tool's peak RSS (/usr/bin/time -v, a later merge) against the size of the
# merged default.mtl, with the load average before and after.
# It builds the "bench" preset in build-bench/. Environment: BENCH_WORK
# (default a new temporary folder, removed at the end), BENCH_SHAPES.
EXTRA_PACKAGES="hyperfine time" source "$(dirname "$0")/../tools/common.sh" >&2
configure_options=()
rounds=${1:-11}
read -r -a shapes <<<"${BENCH_SHAPES:-wide override many pack26 input10 input50 input200 input500}"
build=build-bench
build_preset bench mtlmerge make_bench_folder reader_writer_bench pipeline_stages_bench >/dev/null
tool="$PWD/$build/mtlmerge"

source bench/work-folder.sh bench

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
load() { cut -d' ' -f1 /proc/loadavg; }
load_before=$(load)

# A fresh copy of a folder, on disk, so that no run inherits another's
# default.mtl or its dirty pages. The timed runs make it the same way.
fresh_copy() { rm -rf "$work/run" && cp -r "$work/$1" "$work/run" && sync; }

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

rm -f "$work"/*.later "$work"/*.copy "$work"/*.first "$work"/*.copy+original
for ((round = 1; round <= rounds; round++)); do
  for shape in "${shapes[@]}"; do
    copy="cat -- *.mtl >/dev/null && dd if=/dev/zero of=default.mtl.copy bs=1M count=${merged[$shape]} iflag=count_bytes conv=fsync status=none && mv default.mtl.copy default.mtl && sync ."
    original="if [ -e default.mtl ]; then dd if=default.mtl of=default.mtl.orig bs=1M conv=fsync status=none; else printf 'MTLB9\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0' | dd of=default.mtl.orig conv=fsync status=none; fi"
    fresh="rm -rf '$work/run' && cp -r '$work/$shape' '$work/run' && sync"
    fresh_later="rm -rf '$work/run' && cp -r '$work/$shape-later' '$work/run' && sync"
    names=(later copy first copy+original)
    prepares=("$fresh_later" "$fresh" "$fresh" "$fresh")
    commands=("cd '$work/run' && '$tool' >/dev/null" "cd '$work/run' && $copy" "cd '$work/run' && '$tool' >/dev/null"
      "cd '$work/run' && $original && $copy")
    arguments=()
    for ((k = 0; k < 4; k++)); do
      at=$(((k + round) % 4))
      arguments+=(--prepare "${prepares[$at]}" -n "${names[$at]}" "${commands[$at]}")
    done
    hyperfine --runs 1 --style none --export-csv "$work/round.csv" "${arguments[@]}" >/dev/null 2>&1
    awk -F, -v shape="$shape" 'NR > 1 { print $2 >> ("'"$work"'/" shape "." $1) }' "$work/round.csv"
  done
  echo "round $round of $rounds done" >&2
done

peak_rss() {  # median of three later merges, in bytes
  for _ in 1 2 3; do
    rm -rf "$work/run" && cp -r "$work/$1-later" "$work/run" && sync
    (cd "$work/run" && /usr/bin/time -v "$tool" 2>&1 >/dev/null) | awk -F: '/Maximum resident set size/ { print $2 * 1024 }'
  done | median
}

echo
echo "mtlmerge $(git describe --always --dirty 2>/dev/null || echo), $(nproc) cores, $rounds rounds, $(date -u +%Y-%m-%d), load average $load_before before, $(load) after"
echo
echo "| shape | input bytes | merged size | later merge | copy | later ratio | first merge | copy+original | first ratio | peak RSS | RSS/merged |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
declare -A later_ratio first_ratio rss_ratio
for shape in "${shapes[@]}"; do
  l=$(median <"$work/$shape.later")
  c=$(median <"$work/$shape.copy")
  f=$(median <"$work/$shape.first")
  o=$(median <"$work/$shape.copy+original")
  rss=$(peak_rss "$shape")
  later_ratio[$shape]=$(awk -v t="$l" -v b="$c" 'BEGIN { printf "%.2f", t / b }')
  first_ratio[$shape]=$(awk -v t="$f" -v b="$o" 'BEGIN { printf "%.2f", t / b }')
  rss_ratio[$shape]=$(awk -v r="$rss" -v m="${merged[$shape]}" 'BEGIN { printf "%.2f", r / m }')
  awk -v s="$shape" -v i="${input[$shape]}" -v m="${merged[$shape]}" -v l="$l" -v c="$c" -v f="$f" -v o="$o" \
    -v r="$rss" -v lq="${later_ratio[$shape]}" -v fq="${first_ratio[$shape]}" -v rq="${rss_ratio[$shape]}" \
    'BEGIN { printf "| %s | %d | %d | %.1f ms | %.1f ms | %s | %.1f ms | %.1f ms | %s | %.1f MiB | %s |\n", s, i, m, l * 1000, c * 1000, lq, f * 1000, o * 1000, fq, r / 1048576, rq }'
done
echo

verdict() {
  [ -n "$2" ] || return 0  # a shape not measured this time
  awk -v v="$2" -v limit="$3" 'BEGIN { exit !(v <= limit) }' && echo "met:     $1 $2 <= $3" || echo "NOT MET: $1 $2 > $3"
}
verdict "wide later-merge ratio" "${later_ratio[wide]:-}" 1.3
verdict "override later-merge ratio" "${later_ratio[override]:-}" 1.3
verdict "wide first-merge ratio" "${first_ratio[wide]:-}" 1.15
verdict "override first-merge ratio" "${first_ratio[override]:-}" 1.15
verdict "many later-merge ratio" "${later_ratio[many]:-}" 0.5
verdict "wide RSS/merged" "${rss_ratio[wide]:-}" 1.6
