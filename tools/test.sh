#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: C++ unit and integration tests,
# the front end's lint and Vitest suites, and the end-to-end tests in the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

build=${VELMIR_BUILD_DIR:-build/test}
jobs=$(nproc)
cmake -S . -B "$build" -DVELMIR_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs"

(cd ui && npm run lint && npm test)

ctest --test-dir "$build" --output-on-failure -LE e2e -j"$jobs"
ctest --test-dir "$build" --output-on-failure -L e2e
