#!/usr/bin/env bash
# Runs the end-to-end tests (tests/e2e/test_*.py) against the real application.
#   tools/run-e2e.sh BUILD_DIR|BINARY [unittest arguments, e.g. test_shell.ShellTest]
# Starts a private Xvfb when DISPLAY is not set. Screenshots and driver logs go to
# $VELMIR_E2E_ARTIFACTS (default BUILD_DIR/e2e-artifacts). Installs nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

target=${1:?usage: run-e2e.sh BUILD_DIR|BINARY [unittest arguments]}
shift
if [[ -d $target ]]; then
  build=$(cd "$target" && pwd)
  binary=$(find "$build" -name velmir-desktop -type f -perm -u+x -print -quit)
else
  binary=$(cd "$(dirname "$target")" && pwd)/$(basename "$target")
  # The build folder is the nearest one up that holds a CMake cache.
  build=$(dirname "$binary")
  probe=$build
  while [[ $probe != / && ! -f $probe/CMakeCache.txt ]]; do probe=$(dirname "$probe"); done
  [[ -f $probe/CMakeCache.txt ]] && build=$probe
fi
if [[ -z $binary || ! -x $binary ]]; then
  echo "run-e2e: no velmir-desktop binary at $target" >&2
  exit 2
fi
for tool in /usr/bin/python3 /usr/bin/WebKitWebDriver; do
  [[ -x $tool ]] || { echo "run-e2e: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 2; }
done

export VELMIR_APP_BINARY=$binary
export VELMIR_E2E_ARTIFACTS=${VELMIR_E2E_ARTIFACTS:-$build/e2e-artifacts}
mkdir -p "$VELMIR_E2E_ARTIFACTS"

xvfb_pid=""
cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
if [[ -z ${DISPLAY:-} ]]; then
  # Xvfb picks a free display itself and writes its number to the file.
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 200); do
    [[ -s $number_file ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  number=$(tr -d '[:space:]' <"$number_file")
  rm -f "$number_file"
  [[ -n $number ]] || { echo "run-e2e: Xvfb did not start" >&2; exit 2; }
  export DISPLAY=:$number
fi

cd "$here/tests/e2e"
if (($#)); then
  /usr/bin/python3 -m unittest -v "$@"
else
  /usr/bin/python3 -m unittest discover -v -s . -p 'test_*.py'
fi
