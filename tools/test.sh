#!/usr/bin/env bash
# Builds mtlmerge and runs every test. This is what CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)

echo "== Release build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
tools/test-windows.sh
tools/test-sanitizers.sh
tools/test-tsan.sh
tools/fuzz.sh
tools/test-benchmarks.sh
