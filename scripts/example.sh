#!/usr/bin/env bash
# Installs dependencies, builds the example program and runs it on the bundled request.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target tersify_example
./build/examples/tersify_example examples/request.json "$@"
