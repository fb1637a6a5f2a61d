#!/usr/bin/env bash
# Builds mtlmerge and runs it on a scratch copy of the bundled samples, so the
# samples themselves stay as they are. Prints the scratch folder at the end.
source "$(dirname "$0")/common.sh"
configure_options=()
build_preset release mtlmerge >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/mtlmerge-samples-XXXXXX")
cp samples/*.mtl "$scratch"/
tool="$PWD/build-release/mtlmerge"
(cd "$scratch" && "$tool")
echo
echo "merged library: $scratch/default.mtl ($(wc -c <"$scratch/default.mtl") bytes)"
