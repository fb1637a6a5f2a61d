#!/usr/bin/env bash
# Builds a Debug tree with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs the whole test suite in it. The end-to-end and fault
# tests then run the sanitized binary too, so a leak or undefined behaviour in
# any run of the tool fails its test.
source "$(dirname "$0")/common.sh"

echo "== Debug build with AddressSanitizer and UBSan, and tests"
build_preset asan
# Sanitizer reports end a process with a status no test expects (the tool's
# own failure status is 1), and they go to stderr, which the tests compare.
export ASAN_OPTIONS="detect_leaks=1:exitcode=86:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="exitcode=86"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87"
ctest --test-dir build-asan --output-on-failure -j "$jobs"
