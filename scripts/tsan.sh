#!/usr/bin/env bash
# Builds the test suite with ThreadSanitizer in its own tree and runs the tests that
# call the library from several threads at once, the pipeline tests, and the example on
# its bundled request.
#
#   scripts/tsan.sh [build dir, default build-tsan]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-tsan}"
jobs="${TSAN_BUILD_JOBS:-4}"

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERSIFY_TSAN=ON \
  -DTERSIFY_BUILD_TESTS=ON -DTERSIFY_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" -j"$jobs" tersify_tests tersify_example

# The library reads these on every call; keep the machine's settings out of the runs.
export TERSIFY_CONFIG=
unset TERSIFY_PRESET TERSIFY_PROFILE TERSIFY_CAPTURE_DIR
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

# Tests that bound the time of a pathological input hold for the optimised build; under
# the sanitizer they would only measure its overhead.
timed='*StayFast:*StaysFast:*StayLinear:*StaysLinear:*IsLinear'
"$build/tests/tersify_tests" --gtest_filter="ConcurrencyTest.*:Pipeline*:-$timed"
"$build/examples/tersify_example" examples/request.json auto agent >/dev/null
echo "tsan: example ran"
