#!/usr/bin/env bash
# Builds the whole test suite with clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer, in the tree that scripts/fuzz.sh builds (the engine is
# compiled once for both), and runs it.
#
#   scripts/sanitize.sh [build dir, default build-fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-fuzz}"
jobs="${SANITIZE_BUILD_JOBS:-4}"

# The same configuration as scripts/fuzz.sh.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTERSIFY_BUILD_FUZZ=ON -DTERSIFY_SANITIZE=ON \
  -DTERSIFY_BUILD_TESTS=ON -DTERSIFY_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" -j"$jobs"

# The library reads these on every call; keep the machine's settings out of the runs.
export TERSIFY_CONFIG=
unset TERSIFY_PRESET TERSIFY_PROFILE TERSIFY_CAPTURE_DIR
# allocator_may_return_null: the buffer tests ask for impossible sizes and expect the
# library to report the failed allocation.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Tests that bound the time of a pathological input hold for the optimised build; here
# they run for what the sanitizers find, and a missed time bound alone does not fail.
timed='Stays?Fast$|Stays?Linear$|IsLinear$'
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -E "$timed"
log="$build/sanitize-timed.log"
if ! ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -R "$timed" >"$log" 2>&1; then
  if grep -qE '==[0-9]+==ERROR|runtime error:|Subprocess aborted|SEGFAULT|Timeout' "$log"; then
    cat "$log"
    exit 1
  fi
  echo "sanitize: time bounds missed under the sanitizers (not a failure here):"
  grep -E 'Failed|Expected: \(' "$log" || true
fi
grep -E 'tests passed' "$log" || true
