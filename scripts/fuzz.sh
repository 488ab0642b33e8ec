#!/usr/bin/env bash
# Builds every libFuzzer target under fuzz/ with clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs each one in turn for a bounded time.
#
#   scripts/fuzz.sh [seconds per target, default 60] [build dir, default build-fuzz]
#
# Corpora grow in <build dir>/corpus/<target>, seeded from fuzz/corpus/<target> when that
# exists; crash inputs land in <build dir>/artifacts/<target>/. Exits non-zero when a
# target finds a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${2:-build-fuzz}"
jobs="${FUZZ_BUILD_JOBS:-4}"

# The same configuration as scripts/sanitize.sh, which builds the tests in this tree.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTERSIFY_BUILD_FUZZ=ON -DTERSIFY_SANITIZE=ON \
  -DTERSIFY_BUILD_TESTS=ON -DTERSIFY_BUILD_BENCH=OFF >/dev/null

targets=()
for src in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
ninja -C "$build" -j"$jobs" "${targets[@]}"

# The library reads these on every call; keep the machine's settings out of the runs.
export TERSIFY_CONFIG=
unset TERSIFY_PRESET TERSIFY_PROFILE TERSIFY_CAPTURE_DIR
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t/"
  mkdir -p "$corpus" "$artifacts"
  if [ -d "fuzz/corpus/$t" ]; then
    cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  fi
  echo "== $t: ${seconds}s"
  if ! "$build/fuzz/$t" "$corpus" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
      -max_len=65536 -artifact_prefix="$artifacts" -print_final_stats=1 2>"$build/$t.log"; then
    echo "!! $t failed; see $build/$t.log and $artifacts"
    tail -40 "$build/$t.log"
    status=1
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$build/$t.log" || true
  fi
done
exit $status
