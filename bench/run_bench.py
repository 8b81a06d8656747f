#!/usr/bin/python3
"""Whole-app benchmarks: velmir-desktop side by side with bare_page (a bare WebKitGTK page with the
same web-view set-up), in one run on one display, so that the ratio shows the application's own cost.

  start-up    exec -> "velmir: page ready" (app, VELMIR_REPORT_READY=1) against
              exec -> load-finished (bare_page); runs interleaved, fresh fake HOME each, median
  round trip  1,000 sequential get_app_version calls timed inside the page with performance.now(),
              against 1,000 postMessage -> reply round trips in bare_page; both pages driven through
              WebKitWebDriver at the same time, batches alternating, median

Usage: bench/run_bench.py BUILD_DIR [--runs N]
Uses DISPLAY when set, else a private Xvfb. Writes the figures to BUILD_DIR/bench-results.json.
"""

import argparse
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

try:
    import selenium  # noqa: F401
except ImportError:
    # Another python3 first on PATH (pyenv, a venv): Debian's interpreter has python3-selenium.
    if sys.executable != "/usr/bin/python3" and os.access("/usr/bin/python3", os.X_OK):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", __file__, *sys.argv[1:]])
    raise

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402

ROUND_TRIPS = 1000

# Allowed ratio app / floor per benchmark; None prints "-" and judges nothing. Meant to become 1.25
# for start-up and 1.2 for the round trip.
TARGETS = {"start-up": None, "round trip": None}


def find_binary(build, name):
    for path in sorted(Path(build).rglob(name)):
        if path.is_file() and os.access(path, os.X_OK):
            return path
    sys.exit(f"run_bench: no {name} under {build} (configure with -DVELMIR_BUILD_BENCH=ON and build)")


def child_env(home):
    env = {k: v for k, v in os.environ.items()
           if k not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME")}
    env.update(HOME=str(home), DISPLAY=harness.display(),
               DBUS_SESSION_BUS_ADDRESS=harness.session_bus(), VELMIR_REPORT_READY="1")
    return env


def time_to_line(argv, marker, log, timeout=60):
    """Milliseconds from exec to the first standard-output line containing marker; then ends the
    process and every process below it."""
    home = Path(tempfile.mkdtemp(prefix="velmir-bench-home-"))
    try:
        with open(log, "ab") as err:
            t0 = time.perf_counter()
            proc = subprocess.Popen(argv, env=child_env(home), stdout=subprocess.PIPE, stderr=err)
            try:
                buf = b""
                deadline = t0 + timeout
                while marker not in buf:
                    left = deadline - time.perf_counter()
                    if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
                        raise RuntimeError(f"{argv[0]}: no {marker!r} within {timeout}s (see {log})")
                    chunk = os.read(proc.stdout.fileno(), 65536)
                    if not chunk:
                        raise RuntimeError(f"{argv[0]} exited with {proc.wait()} before {marker!r}")
                    buf += chunk
                elapsed = (time.perf_counter() - t0) * 1000
            finally:
                end(proc)
        return elapsed
    finally:
        shutil.rmtree(home, ignore_errors=True)


def end(proc):
    below = harness.descendants(proc.pid)
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    proc.stdout.close()
    for pid in harness.wait_gone(below, 10):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


BATCH_JS = """
const [n, done] = arguments;
(async () => {
  const invoke = window.__VELMIR__.core.invoke;
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await invoke('get_app_version', {});
  return performance.now() - t0;
})().then(done, (e) => done({ error: String(e) }));
"""


def round_trips(app_binary, bare, runs):
    """Both pages are open at once under WebKitWebDriver and their batches alternate, so both are
    driven the same way and share the machine's load alike."""
    pages = {}
    try:
        pages["app"] = harness.App(binary=str(app_binary), name="bench-app")
        pages["app"].wait_page_ready()
        pages["floor"] = harness.App(binary=str(bare), name="bench-floor")
        harness.wait_until(lambda: pages["floor"].js("return document.readyState") == "complete", 30,
                           what="bare_page to load")
        times = {"app": [], "floor": []}
        for i in range(runs):
            for name in (["app", "floor"] if i % 2 == 0 else ["floor", "app"]):
                pages[name].driver.set_script_timeout(300)
                ms = pages[name].driver.execute_async_script(BATCH_JS, ROUND_TRIPS)
                if isinstance(ms, dict):
                    sys.exit(f"run_bench: {name} round trips failed: {ms['error']}")
                times[name].append(ms)
        return times
    finally:
        for page in pages.values():
            page.quit()


def row(name, app_ms, floor_ms):
    ratio = app_ms / floor_ms
    target = TARGETS[name]
    verdict = "" if target is None else ("ok" if ratio <= target else "OVER")
    return [name, f"{app_ms:.1f} ms", f"{floor_ms:.1f} ms", f"{ratio:.2f}",
            "-" if target is None else f"{target:.2f}", verdict], target is not None and ratio > target


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return value


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="build folder holding velmir-desktop and bench/bare_page")
    parser.add_argument("--runs", type=positive, default=7, help="start-up runs and round-trip batches each")
    args = parser.parse_args()

    build = Path(args.build).resolve()
    app = find_binary(build, "velmir-desktop")
    bare = find_binary(build, "bare_page")
    out_dir = build / "bench-artifacts"
    out_dir.mkdir(exist_ok=True)
    os.environ["VELMIR_E2E_ARTIFACTS"] = str(out_dir)
    log = out_dir / "bench-stderr.log"
    log.write_bytes(b"")

    starts = {"app": [], "floor": []}
    contenders = {"app": ([str(app)], b"velmir: page ready"),
                  "floor": ([str(bare)], b'"load-finished"')}
    # One discarded run each brings both binaries and WebKit into the page cache.
    for name, (argv, marker) in contenders.items():
        time_to_line(argv, marker, log)
    for i in range(args.runs):
        order = ["app", "floor"] if i % 2 == 0 else ["floor", "app"]
        for name in order:
            argv, marker = contenders[name]
            starts[name].append(time_to_line(argv, marker, log))

    trips = round_trips(app, bare, args.runs)

    rows, over = [], False
    for name, runs in (("start-up", starts), ("round trip", trips)):
        line, failed = row(name, statistics.median(runs["app"]), statistics.median(runs["floor"]))
        rows.append(line)
        over |= failed

    header = ["benchmark", "app", "floor", "ratio", "target", ""]
    widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]
    for r in [header] + rows:
        print("  ".join(cell.ljust(w) for cell, w in zip(r, widths)).rstrip())
    print(f"(medians of {args.runs}; start-up: exec to page ready / load-finished; "
          f"round trip: {ROUND_TRIPS:,} sequential calls)")

    (build / "bench-results.json").write_text(json.dumps(
        {"runs": args.runs, "round_trips": ROUND_TRIPS, "start_up_ms": starts, "round_trip_ms": trips,
         "targets": TARGETS}, indent=2) + "\n")
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
