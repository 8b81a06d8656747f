#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (ASan + UBSan) and runs each for the given seconds
# (default 30). Crashes fail the run; corpora live in build/fuzz/corpus/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${VELMIR_FUZZ_BUILD_DIR:-build/fuzz}
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVELMIR_BUILD_FUZZ=ON -DVELMIR_BUILD_APP=OFF -DVELMIR_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
status=0
for target in "$build"/fuzz/fuzz_*; do
  [[ -x $target && -f $target ]] || continue
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [[ -d fuzz/seeds/$name ]] && seeds=("fuzz/seeds/$name")
  log="$build/$name.log"
  # Leaks are the sanitizer test run's business (the YAML library leaks alias cycles by design); a leak
  # scan over a fuzzer's heap at exit can take minutes. The outer timeout bounds a run whatever happens.
  if ASAN_OPTIONS=detect_leaks=0 timeout --kill-after=10 $((seconds + 60)) \
      "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -max_len=65536 -print_final_stats=1 \
      "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "$name: $runs executions, 0 crashes"
  else
    echo "$name: FAILED (see $log)"
    tail -40 "$log"
    status=1
  fi
done
exit $status
