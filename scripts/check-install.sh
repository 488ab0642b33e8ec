#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and builds two programs out of tree
# against that copy only: C++ through find_package(tersify), C through pkg-config and
# a plain compiler call. Both compress a small request; their output is checked.
#
#   scripts/check-install.sh [build dir, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
src="$PWD/tests/install"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null

# Only the public face (and the third-party notices) is installed.
unexpected="$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | grep -Ev \
  '^include/tersify/tersify\.h(pp)?$|^lib[^/]*(/[^/]+)?/(libtersify\.(so(\.[0-9.]+)?|a)|cmake/tersify/tersify(Config|ConfigVersion|Targets(-[a-z]+)?)\.cmake|pkgconfig/tersify\.pc)$|^share/doc/tersify/THIRD_PARTY_NOTICES\.md$' || true)"
if [ -n "$unexpected" ]; then
  echo "install: unexpected files:"; echo "$unexpected"; exit 1
fi
[ -f "$prefix/share/doc/tersify/THIRD_PARTY_NOTICES.md" ] || {
  echo "install: THIRD_PARTY_NOTICES.md not installed"; exit 1; }

# The library reads these on every call; keep the machine's settings out.
export TERSIFY_CONFIG=
unset TERSIFY_PRESET TERSIFY_PROFILE TERSIFY_CAPTURE_DIR
request='{"model":"gpt-4o","messages":[{"role":"system","content":"You are a careful release engineer. Answer briefly."},{"role":"user","content":"Why did the nightly build fail?\n\nwarning: retrying fetch of registry index   \nwarning: retrying fetch of registry index   \nwarning: retrying fetch of registry index   \n\n\n\nerror: could not resolve host: registry.internal\n"}]}'

cmake -S "$src" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
grep -qF "tersify_DIR:PATH=$prefix/" "$work/cmake/CMakeCache.txt" || {
  echo "install: find_package did not take the installed copy"; exit 1; }
cmake --build "$work/cmake" >/dev/null
from_cmake="$("$work/cmake/consumer" "$request")"

pc="$(find "$prefix" -name tersify.pc)"
export PKG_CONFIG_PATH="$(dirname "$pc")"
libdir="$(pkg-config --variable=libdir tersify)"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -o "$work/consumer_c" "$src/consumer.c" $(pkg-config --cflags --libs tersify)
from_c="$(LD_LIBRARY_PATH="$libdir" "$work/consumer_c" "$request")"

# provider, tokens before and after, then the body: fewer tokens, still JSON with both
# turns, and both programs agree byte for byte.
read -r provider before after <<<"$(head -1 <<<"$from_cmake")"
body="$(tail -n +2 <<<"$from_cmake")"
fail=0
[ "$provider" = openai ] || { echo "install: provider '$provider'"; fail=1; }
[ "$after" -lt "$before" ] || { echo "install: $before tokens before, $after after"; fail=1; }
node -e 'const b = JSON.parse(process.argv[1]);
  if (b.messages.length !== 2 || !b.messages[1].content.includes("registry.internal")) process.exit(1);' \
  "$body" || { echo "install: body lost its shape"; fail=1; }
[ "$from_c" = "$from_cmake" ] || { echo "install: C and C++ consumers differ"; fail=1; }
if [ $fail -ne 0 ]; then
  echo "--- C++:"; echo "$from_cmake"; echo "--- C:"; echo "$from_c"; exit 1
fi
echo "install: find_package and pkg-config consumers OK ($before -> $after tokens)"
