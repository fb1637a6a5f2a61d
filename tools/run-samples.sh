#!/usr/bin/env bash
# Builds mtlmerge and runs it on a scratch copy of the bundled samples, so the
# samples themselves stay as they are. Prints the scratch folder at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target mtlmerge >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/mtlmerge-samples-XXXXXX")
cp samples/*.mtl "$scratch"/
tool="$PWD/build/mtlmerge"
(cd "$scratch" && "$tool")
echo
echo "merged library: $scratch/default.mtl ($(wc -c <"$scratch/default.mtl") bytes)"
