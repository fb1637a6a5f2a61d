#!/usr/bin/env bash
# Builds a Debug tree with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs the whole test suite in it. The end-to-end and fault
# tests then run the sanitized binary too, so a leak or undefined behaviour in
# any run of the tool fails its test.
source "$(dirname "$0")/common.sh"

echo "== Debug build with AddressSanitizer and UBSan, and tests"
build_preset asan
# The test preset sets the sanitizers' options: a report ends a process with
# a status no test expects (the tool's own failure status is 1), and it goes
# to stderr, which the tests compare.
ctest --preset asan -j "$jobs"
