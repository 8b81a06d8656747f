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

# Everything again with clang, for its -Wthread-safety check of the members marked guarded (base/mutex.h)
# and its own warnings, as errors; compiled only (unoptimised, which compiles fastest).
clang_build=${VELMIR_CLANG_BUILD_DIR:-build/clang}
cmake -S . -B "$clang_build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVELMIR_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$clang_build" -j"$jobs"

# clang-format and clang-tidy on the C++ changed lately, and the include rules between the layers.
bash tools/lint-cpp.sh "$build"

(cd ui && npm run lint && npm test)
python3 -m unittest discover -s tests/tools

ctest --test-dir "$build" --output-on-failure -LE e2e -j"$jobs"
ctest --test-dir "$build" --output-on-failure -L e2e

# Once more under AddressSanitizer and UndefinedBehaviorSanitizer: the core with its unit and
# integration tests.
asan=${VELMIR_ASAN_BUILD_DIR:-build/asan}
cmake -S . -B "$asan" -DVELMIR_WERROR=ON -DVELMIR_SANITIZE=ON -DVELMIR_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan" --output-on-failure -L 'unit|integration' -j"$jobs"

# Each fuzz target briefly (tools/fuzz.sh SECONDS runs them longer).
bash tools/fuzz.sh "${VELMIR_FUZZ_SECONDS:-15}"
