#!/usr/bin/python3
"""The benchmark suite: velmir-desktop and its parts side by side with floors measured in the same run,
so that each ratio shows the application's own cost on this machine.

  start-up         exec -> "velmir: page ready" (app) against exec -> load-finished (bare_page)
  memory idle      summed PSS of the app and its WebKit processes in the welcome state, against
                   bare_page idle
  memory stream    the same app after 20,000 mixed events streamed into one open session, against its
                   own idle figure
  round trip       1,000 sequential get_app_version calls from the page, against bare round trips
  events core      the task runner forwarding 200,000 recorded lines of the stand-in agent's flood into
                   an in-memory sink, against reading and JSON-parsing the same lines (bench_event_core)
  events e2e       100,000 mixed events from the stand-in agent into the open session until the page has
                   handled the last, against the same child writing to /dev/null; with the longest gap
                   between animation frames meanwhile
  long session     opening a stored session of 5,000 messages until it is drawn, against JSON.parse of
                   the same file and drawing 200 plain rows (bare_page)
  bundle           Brotli bytes of the embedded script and styles (an absolute limit)

Usage: bench/run_bench.py BUILD_DIR [--runs N] [--only NAME,...]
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

import make_session  # noqa: E402

REPO = Path(__file__).resolve().parents[1]
ROUND_TRIPS = 1000
CORE_LINES = 200_000
E2E_EVENTS = 100_000
MEMORY_EVENTS = 20_000
LONG_MESSAGES = 5_000
# Events one iteration of the stand-in agent sends to the page: output lines (its "DEBUG:" line is
# dropped by the runner), seg_content, two tool_progress, tool_status and usage.
EVENTS_PER_ITERATION = 13
SETTLE_S = 3

# Allowed ratio app / floor per benchmark (bytes for the bundle); None prints "-" and judges nothing.
TARGETS = {"start-up": 1.25, "memory idle": 1.15, "memory stream": 1.5, "round trip": 1.2,
           "events core": 1.3, "events e2e": 2.0, "frame gap": 100, "long session": 3.0,
           "bundle": 150_000}
BENCHMARKS = ["start-up", "memory", "round trip", "events core", "events e2e", "long session", "bundle"]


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


def start_until(argv, marker, log, home, timeout=60):
    """Starts argv with a fresh HOME and waits for the first standard-output line containing marker;
    returns the process and the milliseconds from exec to that line."""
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
        return proc, (time.perf_counter() - t0) * 1000
    except BaseException:
        end(proc)
        raise


def time_to_line(argv, marker, log):
    home = Path(tempfile.mkdtemp(prefix="velmir-bench-home-"))
    try:
        proc, ms = start_until(argv, marker, log, home)
        end(proc)
        return ms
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


# ---------------------------------------------------------------- memory

def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_pss_mib(root, include_root=True):
    """Summed PSS of a process and everything below it except Python children (the agent's checks)."""
    pids = ([root] if include_root else []) + harness.descendants(root)
    return sum(pss_kib(p) for p in pids if harness.process_name(p) != "python3") / 1024


def idle_memory(argv, marker, log):
    home = Path(tempfile.mkdtemp(prefix="velmir-bench-home-"))
    try:
        proc, _ = start_until(argv, marker, log, home)
        try:
            time.sleep(SETTLE_S)
            return tree_pss_mib(proc.pid)
        finally:
            end(proc)
    finally:
        shutil.rmtree(home, ignore_errors=True)


# ---------------------------------------------------------------- round trips

BATCH_JS = """
const [n, done] = arguments;
(async () => {
  const invoke = window.__VELMIR__.core.invoke;
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await invoke('get_app_version', {});
  return performance.now() - t0;
})().then(done, (e) => done({ error: String(e) }));
"""


RUNNING_ANIMATIONS_JS = "return document.getAnimations().filter((a) => a.playState === 'running').length"


def open_floor_page(bare):
    page = harness.App(binary=str(bare), name="bench-floor")
    harness.wait_until(lambda: page.js("return document.readyState") == "complete", 30,
                       what="bare_page to load")
    return page


def round_trips(app_binary, bare, runs):
    """Both pages are open at once under WebKitWebDriver and their batches alternate, so both are
    driven the same way and share the machine's load alike."""
    pages = {}
    try:
        pages["app"] = harness.App(binary=str(app_binary), name="bench-app")
        pages["app"].wait_page_ready()
        pages["floor"] = open_floor_page(bare)
        # Timed at rest: a start-up animation still running (the environment dot's pulses) repaints
        # the window every frame and would be measured instead of the bridge.
        harness.wait_until(lambda: pages["app"].js(RUNNING_ANIMATIONS_JS) == 0, 20,
                           what="the app's start-up animations to end")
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


# ---------------------------------------------------------------- the agent's event stream

def agent_env(home):
    env = {k: v for k, v in os.environ.items()
           if k not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME")}
    env.update(HOME=str(home), PYTHONPATH=str(harness.AGENT_DEPS))
    return env


def mixed_task(events):
    return f"bench stream !iterations={max(1, events // EVENTS_PER_ITERATION)}"


def runner_to_null(tool, home, project, session, task, capture=None):
    argv = [str(tool), str(project), session, task] + ([str(capture)] if capture else [])
    out = subprocess.run(argv, env=agent_env(home), check=True, capture_output=True, text=True).stdout
    result = json.loads(out)
    if result["status"] != 0:
        sys.exit(f"run_bench: the stand-in agent's run failed ({result['status']}): {task}")
    return result["ms"]


def events_core(build, runs, work):
    """Records the stand-in agent's flood once, then replays it to the runner and to the floor loop."""
    home = work / "core-home"
    project = home / "proj"
    project.mkdir(parents=True)
    (home / "velmir").symlink_to(harness.AGENT_FIXTURE)
    lines = work / "flood.jsonl"
    runner_to_null(find_binary(build, "bench_runner_to_null"), home, project, "bench-core",
                   f"flood !flood={CORE_LINES}", capture=lines)
    out = subprocess.run([str(find_binary(build, "bench_event_core")), str(lines), "--runs", str(runs)],
                         check=True, capture_output=True, text=True).stdout
    result = json.loads(out)
    return {"app": result["runner_ms"], "floor": result["floor_ms"], "lines": result["lines"]}


STREAM_JS = """
const [sid, project, task, done] = arguments;
const api = window.__VELMIR__;
let t0 = 0, last = 0, maxGap = 0, running = true, count = 0, seenRunning = false, unlisten = () => {};
const tick = () => {
  const now = performance.now();
  if (last) maxGap = Math.max(maxGap, now - last);
  last = now;
  if (running) requestAnimationFrame(tick);
};
// The task is sent as a user sends it, so the page knows it runs; it is over when the page has
// applied its last event and ended the run (the progress bar under the list is gone), and measured
// to the frame after, so what it changed is on the screen.
const ended = () => {
  const bar = !!document.querySelector('.progress-bar');
  seenRunning = seenRunning || bar;
  if (!seenRunning || bar) return requestAnimationFrame(ended);
  requestAnimationFrame(() => {
    running = false;
    unlisten();
    done({ ms: performance.now() - t0, maxGap, count });
  });
};
api.event.listen('react-event', (e) => {
  if (e.payload && e.payload.session_id === sid) count++;
}).then((u) => {
  unlisten = u;
  const box = document.querySelector('textarea.chat-input');
  if (!box || box.disabled) return done({ error: 'the composer is not ready' });
  box.value = task;
  box.dispatchEvent(new Event('input', { bubbles: true }));
  requestAnimationFrame(() => {
    const send = document.querySelector('.send-btn');
    if (!send || send.disabled) return done({ error: 'Send is not available' });
    requestAnimationFrame(tick);
    t0 = performance.now();
    send.click();
    requestAnimationFrame(ended);
  });
});
"""

OPEN_SESSION_JS = """
const [sid, marker, done] = arguments;
const row = document.querySelector(`.session-row[data-session="${sid}"]`);
if (!row) return done({ error: 'no row for ' + sid });
const t0 = performance.now();
row.click();
const check = () => {
  const chat = document.querySelector('.chat-messages');
  if (chat && chat.textContent.includes(marker)) {
    requestAnimationFrame(() => done({ ms: performance.now() - t0,
      entries: document.querySelectorAll('.message-list .entry').length }));
  } else {
    requestAnimationFrame(check);
  }
};
requestAnimationFrame(check);
"""

PLAIN_ROWS_JS = """
const [text, done] = arguments;
const t0 = performance.now();
const messages = JSON.parse(text).messages;
const list = document.createElement('div');
for (const m of messages.slice(-200)) {
  const row = document.createElement('div');
  row.textContent = m.role + ': ' + (typeof m.content === 'string' ? m.content : '');
  list.appendChild(row);
}
document.body.appendChild(list);
requestAnimationFrame(() => requestAnimationFrame(() => {
  const ms = performance.now() - t0;
  list.remove();
  done({ ms });
}));
"""


def open_project(app, project):
    """Opens the project, through its rail item once it is a recent project, else through the folder
    picker (which answers it), unless the page reopened it by itself; then waits for its newest session,
    the short one, to be shown."""
    rail = f'.rail-item[data-path="{project}"]'
    harness.wait_until(lambda: app.js(f"return !!document.querySelector('.open-project, {rail}')"),
                       30, what="the welcome page or the project rail")
    time.sleep(0.3)
    if not app.js(f"return !!document.querySelector('{rail}.active')"):
        app.wait_for_selector(rail if app.js(f"return !!document.querySelector('{rail}')")
                              else ".open-project", 30).click()
    app.wait_for_selector(f'.session-row.active[data-session="{make_session.SHORT_ID}"]', 30)
    app.wait_for_text("hello to you too", 30)


def reload_and_open(app, project):
    """A fresh page for each run, so no run inherits what the previous one drew."""
    app.js("window.__benchOldPage = true; location.reload()")
    harness.wait_until(lambda: app.js("return document.readyState === 'complete' && !window.__benchOldPage"),
                       30, what="the page to reload")
    open_project(app, project)


def configure_api_key(app):
    """The page sends a task only with an API key configured: one goes into the configuration file
    (the next page load reads it)."""
    config = app.data_dir / "velmir_config.yaml"
    harness.wait_until(config.exists, 30, what="the configuration file")
    text = config.read_text(encoding="utf-8")
    if 'api_key: ""' in text:
        config.write_text(text.replace('api_key: ""', 'api_key: "sk-bench"', 1), encoding="utf-8")


def stream(app, project, task):
    app.driver.set_script_timeout(600)
    result = app.driver.execute_async_script(STREAM_JS, make_session.SHORT_ID, str(project), task)
    if "error" in result:
        sys.exit(f"run_bench: run_task failed: {result['error']}")
    return result


def app_sessions(build, app_binary, bare, runs, work, wanted):
    """One app with the stand-in agent and a project holding a short and a long session: memory in the
    welcome state and after a stream, the end-to-end stream, and opening the long session."""
    project = work / "project"
    long_file = make_session.make_project(project, LONG_MESSAGES)
    results = {}
    app = harness.App(binary=str(app_binary), name="bench-agent", agent=True,
                      env={"VELMIR_TEST_PICK_FOLDER": str(project)})
    floor_page = None
    try:
        app.wait_page_ready()
        if "memory" in wanted:
            time.sleep(SETTLE_S)
            idle = tree_pss_mib(app.driver_proc.pid, include_root=False)
            configure_api_key(app)
            reload_and_open(app, project)
            stream(app, project, mixed_task(MEMORY_EVENTS))
            time.sleep(SETTLE_S)
            after = tree_pss_mib(app.driver_proc.pid, include_root=False)
            results["memory stream"] = {"app": [after], "floor": [idle]}
        configure_api_key(app)
        if "events e2e" in wanted:
            runner = find_binary(build, "bench_runner_to_null")
            times = {"app": [], "floor": [], "max_frame_gap_ms": [], "events": []}
            task = mixed_task(E2E_EVENTS)
            for i in range(runs):
                for name in (["app", "floor"] if i % 2 == 0 else ["floor", "app"]):
                    if name == "floor":
                        times["floor"].append(runner_to_null(runner, app.home, project,
                                                             make_session.SHORT_ID, task))
                        continue
                    reload_and_open(app, project)
                    r = stream(app, project, task)
                    times["app"].append(r["ms"])
                    times["max_frame_gap_ms"].append(r["maxGap"])
                    times["events"].append(r["count"])
            results["events e2e"] = times
        if "long session" in wanted:
            floor_page = open_floor_page(bare)
            text = long_file.read_text()
            times = {"app": [], "floor": []}
            for i in range(runs):
                for name in (["app", "floor"] if i % 2 == 0 else ["floor", "app"]):
                    if name == "floor":
                        floor_page.driver.set_script_timeout(120)
                        times["floor"].append(floor_page.driver.execute_async_script(PLAIN_ROWS_JS, text)["ms"])
                        continue
                    reload_and_open(app, project)
                    app.driver.set_script_timeout(120)
                    r = app.driver.execute_async_script(OPEN_SESSION_JS, make_session.LONG_ID,
                                                        make_session.LAST_MARKER)
                    if "error" in r:
                        sys.exit(f"run_bench: opening the long session failed: {r['error']}")
                    times["app"].append(r["ms"])
            results["long session"] = times
    finally:
        app.quit()
        if floor_page:
            floor_page.quit()
    return results


# ---------------------------------------------------------------- bundle

def bundle(build):
    # The front end this build embedded (the build writes it into its own folder), else ui/dist.
    assets = Path(build) / "ui-dist" / "assets"
    if not assets.is_dir():
        assets = REPO / "ui" / "dist" / "assets"
    files = sorted(str(p) for p in assets.iterdir() if p.suffix in (".js", ".css"))
    if not files:
        sys.exit(f"run_bench: no script or styles in {assets} (build the front end)")
    out = subprocess.run([str(find_binary(build, "bench_bundle_size")), *files], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


# ---------------------------------------------------------------- the table

def ratio_row(name, app, floor, unit, app_label=None, floor_label=None):
    ratio = app / floor
    target = TARGETS[name]
    verdict = "" if target is None else ("ok" if ratio <= target else "OVER")
    fmt = (lambda v: f"{v:.1f} {unit}")
    return [name, app_label or fmt(app), floor_label or fmt(floor), f"{ratio:.2f}",
            "-" if target is None else f"≤ {target:.2f}", verdict], verdict == "OVER"


def limit_row(name, value, text):
    target = TARGETS[name]
    verdict = "ok" if value <= target else "OVER"
    unit = "B" if name == "bundle" else "ms"
    return [name, text, "-", "-", f"≤ {target:,} {unit}", verdict], verdict == "OVER"


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return value


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="build folder holding velmir-desktop and the bench/ programs")
    parser.add_argument("--runs", type=positive, default=7,
                        help="runs of each benchmark (the whole-page streams and memory take at most 3)")
    parser.add_argument("--only", default=",".join(BENCHMARKS),
                        help="comma-separated subset of: " + ", ".join(BENCHMARKS))
    args = parser.parse_args()
    wanted = [w.strip() for w in args.only.split(",") if w.strip()]
    unknown = [w for w in wanted if w not in BENCHMARKS]
    if unknown:
        parser.error(f"unknown benchmark {unknown[0]!r}")
    heavy_runs = min(args.runs, 3)

    build = Path(args.build).resolve()
    app = find_binary(build, "velmir-desktop")
    bare = find_binary(build, "bare_page")
    out_dir = build / "bench-artifacts"
    out_dir.mkdir(exist_ok=True)
    os.environ["VELMIR_E2E_ARTIFACTS"] = str(out_dir)
    log = out_dir / "bench-stderr.log"
    log.write_bytes(b"")
    work = Path(tempfile.mkdtemp(prefix="velmir-bench-"))
    raw = {"runs": args.runs, "targets": TARGETS}
    rows, over = [], False

    def add(line_and_flag):
        nonlocal over
        rows.append(line_and_flag[0])
        over |= line_and_flag[1]

    med = statistics.median
    try:
        contenders = {"app": ([str(app)], b"velmir: page ready"),
                      "floor": ([str(bare), "--idle"], b'"load-finished"')}
        if "start-up" in wanted:
            starts = {"app": [], "floor": []}
            # One discarded run each brings both binaries and WebKit into the page cache.
            for argv, marker in contenders.values():
                time_to_line(argv, marker, log)
            for i in range(args.runs):
                for name in (["app", "floor"] if i % 2 == 0 else ["floor", "app"]):
                    starts[name].append(time_to_line(*contenders[name], log))
            raw["start_up_ms"] = starts
            add(ratio_row("start-up", med(starts["app"]), med(starts["floor"]), "ms"))

        if "memory" in wanted:
            mem = {"app": [], "floor": []}
            for i in range(heavy_runs):
                for name in (["app", "floor"] if i % 2 == 0 else ["floor", "app"]):
                    mem[name].append(idle_memory(*contenders[name], log))
            raw["memory_idle_mib"] = mem
            add(ratio_row("memory idle", med(mem["app"]), med(mem["floor"]), "MiB"))

        if "round trip" in wanted:
            trips = round_trips(app, bare, args.runs)
            raw["round_trip_ms"] = trips
            add(ratio_row("round trip", med(trips["app"]), med(trips["floor"]), "ms"))

        if "events core" in wanted:
            core = events_core(build, args.runs, work)
            raw["events_core_ms"] = core
            add(ratio_row("events core", med(core["app"]), med(core["floor"]), "ms"))

        if {"memory", "events e2e", "long session"} & set(wanted):
            sessions = app_sessions(build, app, bare, heavy_runs, work, wanted)
            if "memory stream" in sessions:
                m = sessions["memory stream"]
                raw["memory_stream_mib"] = m
                add(ratio_row("memory stream", m["app"][0], m["floor"][0], "MiB",
                              floor_label=f"{m['floor'][0]:.1f} MiB idle"))
            if "events e2e" in sessions:
                e = sessions["events e2e"]
                raw["events_e2e_ms"] = e
                add(ratio_row("events e2e", med(e["app"]), med(e["floor"]), "ms"))
                gap = max(e["max_frame_gap_ms"])
                add(limit_row("frame gap", gap, f"{gap:.0f} ms"))
            if "long session" in sessions:
                s = sessions["long session"]
                raw["long_session_ms"] = s
                add(ratio_row("long session", med(s["app"]), med(s["floor"]), "ms"))

        if "bundle" in wanted:
            b = bundle(build)
            raw["bundle_bytes"] = b
            add(limit_row("bundle", b["total"], f"{b['total']:,} B"))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    header = ["benchmark", "app", "floor", "ratio", "target", ""]
    widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]
    for r in [header] + rows:
        print("  ".join(cell.ljust(w) for cell, w in zip(r, widths)).rstrip())
    print(f"(medians; {args.runs} runs, {heavy_runs} for memory and the whole-page streams; "
          f"frame gap: the longest pause between animation frames during the end-to-end stream)")

    (build / "bench-results.json").write_text(json.dumps(raw, indent=2) + "\n")
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
