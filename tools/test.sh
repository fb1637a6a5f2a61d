#!/usr/bin/env bash
# Builds mtlmerge and runs every test. This is what CI runs.
source "$(dirname "$0")/common.sh"

# New heap blocks are filled with a pattern instead of the zeros that fresh
# pages happen to hold, so that code which reads memory it never wrote (a
# copied text without its NUL, say) fails its tests here and not only in the
# field. Every stage below inherits it (AddressSanitizer's heap, which
# replaces the C library's, fills new blocks of its own accord).
export GLIBC_TUNABLES=glibc.malloc.perturb=165

echo "== Release build and tests"
build_preset release
ctest --test-dir build --output-on-failure -j "$jobs"
tools/test-windows.sh
tools/test-sanitizers.sh
tools/test-tsan.sh
tools/fuzz.sh
tools/test-benchmarks.sh
