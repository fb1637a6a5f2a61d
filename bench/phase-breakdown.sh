#!/usr/bin/env bash
# Where a merge's time goes, from outside the shipped program: perf samples
# the processor time of RUNS later merges of a benchmark folder (each on a
# fresh copy, synced to disk first) and every sample is put in the phase its
# call stack shows; the wall time of the same runs beside it.
#
#   bench/phase-breakdown.sh [SHAPE] [RUNS]     (default wide, 11 runs)
#
# Needs perf (linux-perf), and the permission to sample the kernel (root, or
# kernel.perf_event_paranoid at most 1). It builds the "bench" preset in
# build-bench/. Environment: BENCH_WORK as for bench/run-benchmarks.sh.
EXTRA_PACKAGES="linux-perf" source "$(dirname "$0")/../tools/common.sh" >&2
configure_options=()
shape=${1:-wide}
runs=${2:-11}
build=build-bench
build_preset bench mtlmerge make_bench_folder >/dev/null
tool="$PWD/$build/mtlmerge"

source bench/work-folder.sh phases

# The folder as a later merge finds it: with the original its first merge
# kept.
rm -rf "${work:?}/$shape" "$work/run" "$work/later" && mkdir -p "$work/$shape"
"$build/bench/make_bench_folder" "$shape" "$work/$shape"
cp -r "$work/$shape" "$work/run" && (cd "$work/run" && "$tool" >/dev/null)
cp -r "$work/$shape" "$work/later" && cp "$work/run/default.mtl.orig" "$work/later/"

cat >"$work/runs.sh" <<EOF
#!/usr/bin/env bash
for ((k = 0; k < $runs; k++)); do
  rm -rf '$work/run' && cp -r '$work/later' '$work/run' && sync
  start=\$(date +%s%N)
  (cd '$work/run' && exec '$tool' >/dev/null)
  echo \$(( (\$(date +%s%N) - start) / 1000 )) >>'$work/wall'
done
EOF
chmod +x "$work/runs.sh"
rm -f "$work/wall"
perf record -q -e cpu-clock -F 10000 -g -o "$work/perf.data" -- "$work/runs.sh" >/dev/null 2>&1

# Each sample's phase, from the frames of its stack, innermost first: the
# system call it is in (by the kernel's name of its entry, __x64_sys_NAME or
# __se_sys_NAME), a page fault, or the program's own function.
perf script -i "$work/perf.data" --comm mtlmerge -F comm,period,ip,sym 2>/dev/null | awk -v runs="$runs" '
  function phase_of(frames,    k, f) {
    for (k = 1; k <= n; k++) {
      f = frames[k]
      if (f ~ /_sys_read$|ksys_read$/) return "reading: the kernel copies the files"
      if (f ~ /_sys_(openat|close|newfstatat|fstat|fcntl|getdents64|flock)$/) return "opening, examining, closing and listing files"
      if (f ~ /_sys_madvise$/) return "pages made ready (the copies, the buffer, the table, the list)"
      if (f ~ /asm_exc_page_fault$/) return "page faults"
      if (f ~ /_sys_write$|ksys_write$/) return "writing: the kernel takes the blocks"
      if (f ~ /_sys_sync_file_range$/) return "writing: writeback started"
      if (f ~ /_sys_fsync$/) return "the flush to disk, and the folder\047s sync"
      if (f ~ /_sys_munmap$|exit_mmap$|_sys_exit_group$/) return "memory given back, and the exit"
      if (f ~ /_sys_(rename|renameat2|link|unlink|fchmod|faccessat2)$/) return "the replacement\047s steps"
      if (f ~ /^CheckEntries|^\(anonymous namespace\)::(FitVisitor|HoldsNul)/) return "reading: the check"
      if (f ~ /^MergedLibrary::Add|^MergedLibrary::Copies|^LastReadWins/) return "keeping: offers to the merge rule"
      if (f ~ /^__mem(move|cpy)/) return "copies: of the winners, and into the blocks written"
      if (f ~ /^MergedLibrary::Sort/) return "the sort"
      if (f ~ /^MergeRun::Write|^\(anonymous namespace\)::BlockWriter|^MergedLibrary::Encode/) return "writing: the winners gathered into blocks"
      if (f ~ /^LibraryReader::Read/) return "reading: the rest of the reader"
    }
    return "the rest (start, scan, lock, replacement, C library)"
  }
  /^mtlmerge/ { if (n > 0) { total[phase_of(frames)] += period; all += period }; period = $2; n = 0; next }
  NF >= 2 { $1 = ""; sub(/^ +/, ""); sub(/\+0x[0-9a-f]+$/, ""); frames[++n] = $0 }
  END {
    if (n > 0) { total[phase_of(frames)] += period; all += period }
    for (p in total) printf "%8.2f ms  %s\n", total[p] / 1e6 / runs, p
    printf "%8.2f ms  processor time, all of it\n", all / 1e6 / runs
  }' | sort -rn
sort -g "$work/wall" | awk '{ v[NR] = $1 } END { printf "%8.2f ms  wall time (median of %d runs), load average %s\n", v[int((NR + 1) / 2)] / 1000, NR, "'"$(cut -d' ' -f1 /proc/loadavg)"'" }'
