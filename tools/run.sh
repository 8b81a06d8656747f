#!/usr/bin/env bash
# Builds Velmir Desktop and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
build=${VELMIR_BUILD_DIR:-build/release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMIR_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)"
exec "$build/src/platform/velmir-desktop"
