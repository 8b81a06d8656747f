#!/usr/bin/env bash
# The inner loop: build, the C++ unit and integration tests, the front end's lint and Vitest, and the
# C++ lint, in a few minutes. Installs nothing and runs no end-to-end, sanitizer or fuzz test;
# tools/test.sh is the whole run.
#   tools/check.sh            (build folder: $VELMIR_BUILD_DIR or build/check)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VELMIR_BUILD_DIR:-build/check}
jobs=$(nproc)
cmake -S . -B "$build" -DVELMIR_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs"
(cd ui && npm run lint && npm test)
ctest --test-dir "$build" --output-on-failure -LE e2e -j"$jobs"
bash tools/lint-cpp.sh "$build"
