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

Scale, each in a fresh app with the stand-in agent (one run each; "scale" selects the four):
  long session of tasks  ten tasks of 20,000 mixed events in one session, sent through the composer:
                   the tenth task's apply time against the first's, the app's memory after the tenth,
                   its peak over the ten (sampled every 250 ms) and 60 s after the tenth against after
                   the first, the longest frame in the 3 s after each task, and the memory after
                   switching to another session and waiting 30 s
  huge line        output lines of 1 MB and 200 MB, then a normal line: the page answers a script
                   call within 1 s at every probe meanwhile, and the normal line is shown
  closed           idle memory after ten sessions were opened, used and closed, against the first idle
  stored observation  a stored session whose tool result is 20 MB: its observation expanded by a
                   click, then one more piece asked for; the page answers a script call within 200 ms at
                   every probe meanwhile
  big session      stored sessions whose tool result is 20 MB and 200 MB opened: the page answers a
                   script call within 200 ms at every probe until drawn, and the client's private memory
                   15 s after each against before the first

A day of use, each in a fresh app with the stand-in agent ("day" selects the three):
  day of tasks     twenty tasks in one session: the peak (sampled every 250 ms) and 60 s after the
                   last against 3 s after the first; the longest frame in 20 s at rest after the
                   twelfth; the memory 5 minutes later; the context switches at rest meanwhile
  five sessions    five sessions, four tasks each round robin, then four closed: 60 s later against
                   the memory before any task and after the round robin; the memory 5 minutes later
  rest             the context switches of every thread of the app's processes over 60 s at rest in
                   the welcome page (the session view is measured in "day of tasks")

Memory rows also show the web process alone. Every row shows min / median / max over its runs.
Exits 1 when a row is over its target or a measurement could not be made.

Usage: bench/run_bench.py BUILD_DIR [--runs N] [--only NAME,...]
Uses DISPLAY when set, else a private Xvfb. Writes the figures to BUILD_DIR/bench-results.json.
"""

import argparse
import concurrent.futures
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import traceback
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
from selenium.common.exceptions import TimeoutException  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402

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
# The scale rows.
SCALE_TASKS = 10
SCALE_EVENTS = 20_000
SWITCH_WAIT_S = 30
LATER_WAIT_S = 60
SAMPLE_EVERY_S = 0.25
OBSERVATION_BYTES = 20_000_000
CLOSED_SESSIONS = 10
CLOSED_WAIT_S = 30
OTHER_MESSAGES = 200
HUGE_LINES = (1_000_000, 200_000_000)
PROBE_EVERY_S = 0.2
PROBE_GIVE_UP_S = 60
# A day of use: tasks in one session, five sessions round robin, rest.
DAY_TASKS = 20
DAY_REST_FRAMES_AFTER = 12
REST_FRAMES_S = 20
REST_S = 300
SWITCHES_S = 60
REST_SETTLE_S = 20
ROBIN_SESSIONS = 5
ROBIN_ROUNDS = 4
ROBIN_CLOSED_WAIT_S = 60
# A task of the scale rows still running after this long counts as not finished: the row fails
# instead of waiting out a page that slowed down by orders of magnitude.
TASK_CAP_S = 300

# Allowed ratio app / floor per benchmark (bytes for the bundle, ms for the limits); None prints "-"
# and judges nothing.
TARGETS = {"start-up": 1.2, "memory idle": 1.12, "memory idle, web process": None,
           "memory stream": 1.35, "memory stream, web process": None, "round trip": 1.1,
           "events core": 1.3, "events core, split floor": 2.0, "events e2e": 1.5, "frame gap": 100, "frame gap p99": 34,
           "long session": 2.5, "bundle": 130_000,
           "tasks: apply": 1.3, "tasks: memory": 1.5, "tasks: memory, web process": None,
           "tasks: switched away": 1.2, "tasks: switched away, web process": None,
           "tasks: peak memory": 1.5, "tasks: peak memory, web process": None,
           f"tasks: {LATER_WAIT_S} s after": 1.3, f"tasks: {LATER_WAIT_S} s after, web process": None,
           "tasks: frame after": 100, "stored observation": 200,
           "huge line": 1000, "closed": 1.15, "closed, web process": None,
           "big session": 200, "big session: core memory": 1.2,
           "day: peak memory": 1.5, "day: peak memory, web process": None,
           f"day: {LATER_WAIT_S} s after": 1.2, f"day: {LATER_WAIT_S} s after, web process": None,
           "day: frame at rest": 50, "day: 5 min at rest": 1.03, "day: 5 min at rest, web process": None,
           "five sessions: closed": 0.3, "five sessions: closed, web process": None,
           "five sessions: 5 min at rest": 1.03, "five sessions: 5 min at rest, web process": None,
           "rest: context switches": 10}
BENCHMARKS = ["start-up", "memory", "round trip", "events core", "events e2e", "long session", "bundle",
              "long session of tasks", "huge line", "closed", "stored observation", "big session",
              "day of tasks", "five sessions", "rest"]
GROUPS = {"scale": ["long session of tasks", "huge line", "closed", "stored observation", "big session"],
          "day": ["day of tasks", "five sessions", "rest"]}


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


def memory(root, include_root=True):
    """Summed PSS in MiB of a process and everything below it except Python children (the agent and
    its checks), as "app"; and of WebKit's web process alone, as "web", so that a gain in one process
    is not hidden by a loss in another."""
    pids = ([root] if include_root else []) + harness.descendants(root)
    names = {p: harness.process_name(p) for p in pids}
    pss = {p: pss_kib(p) for p in pids if names[p] != "python3"}
    # /proc/PID/comm holds at most 15 bytes: "WebKitWebProces".
    return {"app": sum(pss.values()) / 1024,
            "web": sum(v for p, v in pss.items() if names[p].startswith("WebKitWebProc")) / 1024}


def idle_memory(argv, marker, log):
    home = Path(tempfile.mkdtemp(prefix="velmir-bench-home-"))
    try:
        proc, _ = start_until(argv, marker, log, home)
        try:
            time.sleep(SETTLE_S)
            return memory(proc.pid)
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
        # the window every frame and would be measured instead of the round trip.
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

def app_memory(app):
    """The application under the driver and its WebKit processes (not the driver itself)."""
    return memory(app.driver_proc.pid, include_root=False)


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
    return {"app": result["runner_ms"], "floor": result["floor_ms"], "split_floor": result["split_floor_ms"],
            "lines": result["lines"], "breakdown_ms": result["breakdown_ms"]}


# Types a task into the composer as a user does and hands the Send button to `then` a frame later
# (an error text to `fail` when either is not available).
COMPOSE_JS = """
function compose(task, then, fail) {
  const box = document.querySelector('textarea.chat-input');
  if (!box || box.disabled) return fail('the composer is not ready');
  box.value = task;
  box.dispatchEvent(new Event('input', { bubbles: true }));
  requestAnimationFrame(() => {
    const send = document.querySelector('.send-btn');
    if (!send || send.disabled) return fail('Send is not available');
    then(send);
  });
}
"""

STREAM_JS = COMPOSE_JS + """
const [sid, project, task, afterMs, done] = arguments;
const api = window.__VELMIR__;
let t0 = 0, last = 0, maxGap = 0, running = true, count = 0, seenRunning = false, unlisten = () => {};
let endedAt = 0, result = null, afterGap = 0, afterGapAt = 0;
const gaps = [];
const tick = () => {
  const now = performance.now();
  if (last) {
    if (result) {
      if (now - last > afterGap) [afterGap, afterGapAt] = [now - last, now - endedAt];
    } else {
      maxGap = Math.max(maxGap, now - last);
      gaps.push(now - last);
    }
  }
  last = now;
  if (result && now - endedAt >= afterMs) {
    running = false;
    result.afterGap = afterGap;
    result.afterGapAt = afterGapAt;
    return done(result);
  }
  if (running) requestAnimationFrame(tick);
};
// The task is sent as a user sends it, so the page knows it runs; it is over when the page has
// applied its last event and ended the run (the progress bar under the list is gone), and measured
// to the frame after, so what it changed is on the screen. With afterMs, the frames keep being timed
// that long after: the longest of them is afterGap.
const ended = () => {
  const bar = !!document.querySelector('.progress-bar');
  seenRunning = seenRunning || bar;
  if (!seenRunning || bar) return requestAnimationFrame(ended);
  requestAnimationFrame(() => {
    unlisten();
    gaps.sort((a, b) => a - b);
    const p99 = gaps.length ? gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * 0.99))] : 0;
    endedAt = performance.now();
    result = { ms: endedAt - t0, maxGap, p99Gap: p99, frames: gaps.length, count };
  });
};
api.event.listen('react-event', (e) => {
  if (e.payload && (sid === null || e.payload.session_id === sid)) count++;
}).then((u) => {
  unlisten = u;
  compose(task, (send) => {
    requestAnimationFrame(tick);
    t0 = performance.now();
    send.click();
    requestAnimationFrame(ended);
  }, (error) => done({ error }));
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


def stream(app, project, task, sid=make_session.SHORT_ID, cap_s=600, after_ms=0):
    """Sends the task through the composer and waits until the page has applied its last event (and
    after_ms more, timing its frames); None when that took longer than cap_s (the page may still be
    busy: quit the app)."""
    app.driver.set_script_timeout(cap_s)
    try:
        result = app.driver.execute_async_script(STREAM_JS, sid, str(project), task, after_ms)
    except TimeoutException:
        return None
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
            idle = app_memory(app)
            configure_api_key(app)
            reload_and_open(app, project)
            stream(app, project, mixed_task(MEMORY_EVENTS))
            time.sleep(SETTLE_S)
            after = app_memory(app)
            results["memory stream"] = {"app": [after], "floor": [idle]}
        configure_api_key(app)
        if "events e2e" in wanted:
            runner = find_binary(build, "bench_runner_to_null")
            times = {"app": [], "floor": [], "max_frame_gap_ms": [], "p99_frame_gap_ms": [], "events": []}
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
                    times["p99_frame_gap_ms"].append(r["p99Gap"])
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


# ---------------------------------------------------------------- scale: many tasks, huge lines, closing

SEND_JS = COMPOSE_JS + """
const [task, done] = arguments;
compose(task, (send) => {
  send.click();
  done({});
}, (error) => done({ error }));
"""

ACTIVE_SESSION_JS = "const r = document.querySelector('.session-row.active'); return r ? r.dataset.session : null"

COUNT_TEXT_JS = """
const [text] = arguments;
const chat = document.querySelector('.chat-messages');
return chat ? chat.textContent.split(text).length - 1 : 0;
"""

# The stand-in agent's line after its huge one.
AFTER_HUGE = "after the huge line"


def scale_app(app_binary, work, name):
    """A fresh app with the stand-in agent and an API key, on a project whose newest session (the
    short one) is open; the project's other session holds OTHER_MESSAGES messages."""
    project = work / f"{name}-project"
    make_session.make_project(project, OTHER_MESSAGES)
    app = harness.App(binary=str(app_binary), name=f"bench-{name}", agent=True,
                      env={"VELMIR_TEST_PICK_FOLDER": str(project)})
    try:
        app.wait_page_ready()
        configure_api_key(app)
        reload_and_open(app, project)
    except BaseException:
        app.quit()
        raise
    return app, project


def open_session(app, sid, marker, timeout=120):
    app.driver.set_script_timeout(timeout)
    r = app.driver.execute_async_script(OPEN_SESSION_JS, sid, marker)
    if "error" in r:
        sys.exit(f"run_bench: opening session {sid} failed: {r['error']}")
    return r["ms"]


def note(text):
    print(f"run_bench: {text}", file=sys.stderr, flush=True)


CHAT_ELEMENTS_JS = "return document.querySelectorAll('.chat-messages *').length"


class MemorySampler:
    """Samples the app's memory every SAMPLE_EVERY_S on a thread of its own, so a row judges the peak
    and not whichever moment a collection happened to follow."""

    def __init__(self, app):
        self.app, self.peak, self.samples = app, None, 0
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop_event.is_set():
            m = app_memory(self.app)
            self.samples += 1
            if self.peak is None:
                self.peak = dict(m)
            else:
                for part in m:
                    self.peak[part] = max(self.peak[part], m[part])
            self.stop_event.wait(SAMPLE_EVERY_S)

    def stop(self):
        self.stop_event.set()
        self.thread.join()
        return self.peak


def long_session_of_tasks(app_binary, work):
    """Ten tasks of 20,000 mixed events, one after another in one session: memory sampled throughout
    (its peak), 3 s after each task and 60 s after the tenth, and the longest frame in the 3 s after
    each. The idle figure and what the other session holds are taken first: idle in the short
    session, then once the other session is open."""
    app, project = scale_app(app_binary, work, "tasks")
    out = {"tasks": [], "memory": []}
    sampler = None
    try:
        time.sleep(SETTLE_S)
        out["idle"] = app_memory(app)
        open_session(app, make_session.LONG_ID, make_session.LAST_MARKER)
        time.sleep(SETTLE_S)
        out["other_open"] = app_memory(app)
        open_session(app, make_session.SHORT_ID, "hello to you too")
        time.sleep(SETTLE_S)
        sampler = MemorySampler(app)
        for i in range(SCALE_TASKS):
            r = stream(app, project, mixed_task(SCALE_EVENTS), cap_s=TASK_CAP_S, after_ms=SETTLE_S * 1000)
            if r is None:
                out["unfinished_task"] = i + 1
                note(f"task {i + 1} did not finish within {TASK_CAP_S} s")
                return out
            m = app_memory(app)
            elements = app.js(CHAT_ELEMENTS_JS)
            out["tasks"].append({"ms": r["ms"], "max_frame_gap_ms": r["maxGap"], "events": r["count"],
                                 "after_frame_ms": r["afterGap"], "elements": elements})
            out["memory"].append(m)
            note(f"task {i + 1}: {r['ms']:,.0f} ms, {r['count']:,} events, {m['app']:.1f} MiB "
                 f"({m['web']:.1f} MiB web process), longest frame after it {r['afterGap']:,.0f} ms "
                 f"(ending {r.get('afterGapAt', 0):,.0f} ms after the run's end), "
                 f"{elements:,} elements in the chat")
        out["peak"] = sampler.stop()
        out["peak_samples"] = sampler.samples
        sampler = None
        time.sleep(LATER_WAIT_S - SETTLE_S)
        out["later"] = app_memory(app)
        note(f"peak {out['peak']['app']:.1f} MiB, {LATER_WAIT_S} s after the tenth {out['later']['app']:.1f} MiB")
        open_session(app, make_session.LONG_ID, make_session.LAST_MARKER)
        time.sleep(SWITCH_WAIT_S)
        out["switched"] = app_memory(app)
    finally:
        if sampler:
            sampler.stop()
        app.quit()
    return out


# Calls into the page every PROBE_EVERY_S until `until()` holds (then SETTLE_S more) or cap_s passes;
# each call timed from here. Returns the times (ms) and "ended", "cap" or "frozen" (a call unanswered
# for PROBE_GIVE_UP_S: quit the app).
def probe_while(app, until, cap_s):
    probes = []
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=1)
    try:
        deadline, settled_at = time.monotonic() + cap_s, None
        while time.monotonic() < deadline:
            t0 = time.perf_counter()
            call = pool.submit(app.js, CHAT_ELEMENTS_JS)
            try:
                call.result(timeout=PROBE_GIVE_UP_S)
            except concurrent.futures.TimeoutError:
                probes.append((time.perf_counter() - t0) * 1000)
                return probes, "frozen"
            probes.append((time.perf_counter() - t0) * 1000)
            if settled_at is None and until():
                settled_at = time.monotonic()
            if settled_at is not None and time.monotonic() - settled_at >= SETTLE_S:
                return probes, "ended"
            time.sleep(PROBE_EVERY_S)
        return probes, "cap"
    finally:
        pool.shutdown(wait=False)


OBSERVATION_DRAWN_JS = """
const body = document.querySelector('.seg-observation:not(.seg-collapsed) .seg-body');
return body ? body.textContent.length : 0;
"""


def stored_observation(app_binary, work):
    """A stored session whose tool result is 20 MB: opened, its observation expanded by a click on
    its header, then one more piece asked for; the page is probed throughout."""
    app, project = scale_app(app_binary, work, "observation")
    out = {}
    try:
        make_session.add_observation_session(project, OBSERVATION_BYTES)
        # The session list is read when the project opens: open it afresh.
        reload_and_open(app, project)
        out["open_ms"] = open_session(app, make_session.OBSERVATION_ID, make_session.OBSERVATION_MARKER)
        app.js("setTimeout(() => document.querySelector('.seg-observation .seg-head').click(), 0)")
        probes, how = probe_while(app, lambda: app.js(OBSERVATION_DRAWN_JS) > 0, TASK_CAP_S)
        out["expand"] = {"probes_ms": probes, "ended": how, "drawn_chars": app.js(OBSERVATION_DRAWN_JS)}
        note(f"expanding: {len(probes)} probes, longest {max(probes):,.0f} ms, {how}, "
             f"{out['expand']['drawn_chars']:,} characters drawn")
        if how == "ended" and app.js("return !!document.querySelector('.seg-observation .show-more')"):
            drawn = out["expand"]["drawn_chars"]
            app.js("setTimeout(() => document.querySelector('.seg-observation .show-more').click(), 0)")
            probes, how = probe_while(app, lambda: app.js(OBSERVATION_DRAWN_JS) > drawn, TASK_CAP_S)
            out["more"] = {"probes_ms": probes, "ended": how}
            note(f"one more piece: {len(probes)} probes, longest {max(probes):,.0f} ms, {how}")
    finally:
        app.quit()
    return out


LATER_S = 12
BIG_SESSIONS = ((20_000_000, "20251230_000000_bench3"), (200_000_000, "20251229_000000_bench4"))


def core_private_mib(app, keep_as=None):
    """The client's own process (not its WebKit processes): the private memory it holds; its smaps kept
    under keep_as in the artifacts, to see which mappings hold it."""
    for pid in harness.descendants(app.driver_proc.pid):
        if harness.process_name(pid) == "velmir-desktop":
            total = 0
            try:
                if keep_as:
                    shutil.copyfile(f"/proc/{pid}/smaps", Path(os.environ["VELMIR_E2E_ARTIFACTS"]) / keep_as)
                with open(f"/proc/{pid}/smaps_rollup") as f:
                    for line in f:
                        if line.startswith(("Private_Clean:", "Private_Dirty:")):
                            total += int(line.split()[1])
            except OSError:
                return 0.0
            return total / 1024
    return 0.0


def big_stored_sessions(app_binary, work):
    """Stored sessions whose one tool result is 20 MB and 200 MB, each opened by a click on its row:
    the page probed from the click until 3 s after its last message is drawn, and the client's private
    memory at rest before the first and 3 s and 15 s after each."""
    app, project = scale_app(app_binary, work, "big-sessions")
    out = {"sessions": []}
    try:
        for n, (size, sid) in enumerate(BIG_SESSIONS):
            make_session.add_observation_session(project, size, session_id=sid, age_days=3 + n)
        reload_and_open(app, project)
        time.sleep(SETTLE_S)
        out["core_before_mib"] = core_private_mib(app, "core-smaps-at-rest.txt")
        note(f"big sessions: the core holds {out['core_before_mib']:.1f} MiB private at rest")
        for size, sid in BIG_SESSIONS:
            app.js(f"setTimeout(() => document.querySelector('.session-row[data-session=\"{sid}\"]').click(), 0)")
            probes, how = probe_while(app, lambda: app.js(COUNT_TEXT_JS, make_session.OBSERVATION_MARKER) > 0,
                                      TASK_CAP_S)
            core = core_private_mib(app, f"core-smaps-after-{size // 1_000_000}mb.txt")
            # Judged later than the probes end: the replies' strings in the core's own JavaScript heap
            # (2 MiB a piece) wait for its collector's timer, which frees them within seconds.
            time.sleep(LATER_S)
            later = core_private_mib(app, f"core-smaps-later-{size // 1_000_000}mb.txt")
            out["sessions"].append({"bytes": size, "probes_ms": probes, "ended": how, "core_after_mib": core,
                                    "core_later_mib": later})
            note(f"big session of {size / 1e6:g} MB: {len(probes)} probes, longest {max(probes):,.0f} ms, {how}; "
                 f"the core {core:.1f} MiB private 3 s after, {later:.1f} MiB {SETTLE_S + LATER_S} s after")
            if how == "frozen":
                break
    finally:
        app.quit()
    return out


def probe_until_done(app, cap_s, before):
    """Calls a small script in the page every PROBE_EVERY_S until the run has ended and one more
    AFTER_HUGE line than `before` is in the chat; returns the probes' times (ms) and why it stopped:
    "ended", "cap" (still running after cap_s) or "frozen" (a probe unanswered for PROBE_GIVE_UP_S;
    the driver's script timeout does not end a call into a page whose thread is busy, so the call is
    waited for from here, and the app must be quit)."""
    probes, seen_running = [], False
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=1)
    try:
        deadline = time.monotonic() + cap_s
        while time.monotonic() < deadline:
            t0 = time.perf_counter()
            call = pool.submit(app.js, "return !!document.querySelector('.progress-bar')")
            try:
                running = call.result(timeout=PROBE_GIVE_UP_S)
            except concurrent.futures.TimeoutError:
                probes.append((time.perf_counter() - t0) * 1000)
                return probes, "frozen"
            probes.append((time.perf_counter() - t0) * 1000)
            seen_running = seen_running or running
            if not running and (seen_running or app.js(COUNT_TEXT_JS, AFTER_HUGE) > before):
                return probes, "ended"
            time.sleep(PROBE_EVERY_S)
        return probes, "cap"
    finally:
        pool.shutdown(wait=False)


def huge_line(app_binary, work):
    """Each huge line in its own task, sent through the composer; the page is probed throughout."""
    app, _ = scale_app(app_binary, work, "huge")
    out = {"lines": []}
    try:
        for size in HUGE_LINES:
            before = app.js(COUNT_TEXT_JS, AFTER_HUGE)
            t0 = time.perf_counter()
            app.driver.set_script_timeout(30)
            sent = app.driver.execute_async_script(SEND_JS, f"bench huge line !huge-line={size}")
            if "error" in sent:
                sys.exit(f"run_bench: sending the huge-line task failed: {sent['error']}")
            probes, how = probe_until_done(app, TASK_CAP_S, before)
            shown = how == "ended" and app.js(COUNT_TEXT_JS, AFTER_HUGE) > before
            line = {"bytes": size, "ms": (time.perf_counter() - t0) * 1000, "probes_ms": probes,
                    "ended": how, "normal_line_shown": shown}
            out["lines"].append(line)
            note(f"line of {size:,} bytes: {len(probes)} probes, longest {max(probes):,.0f} ms, "
                 f"{how} after {line['ms']:,.0f} ms, the normal line {'shown' if shown else 'NOT shown'}")
            if how != "ended":
                break
    finally:
        app.quit()
    return out


def closed(app_binary, work):
    """Ten times: a new session, a task of 20,000 mixed events in it, the session closed. Then the
    short session open again, as at the first idle figure, and CLOSED_WAIT_S later its memory."""
    app, project = scale_app(app_binary, work, "closed")
    out = {"sessions": []}
    try:
        time.sleep(SETTLE_S)
        out["idle"] = app_memory(app)
        for i in range(CLOSED_SESSIONS):
            before = app.js(ACTIVE_SESSION_JS)
            app.wait_for_selector(".session-new", 30).click()
            sid = harness.wait_until(lambda: (a := app.js(ACTIVE_SESSION_JS)) != before and a, 30,
                                     what="the new session to be open")
            r = stream(app, project, mixed_task(SCALE_EVENTS), sid=sid, cap_s=TASK_CAP_S)
            if r is None:
                out["unfinished_task"] = i + 1
                note(f"the task in session {i + 1} did not finish within {TASK_CAP_S} s")
                return out
            row = f'.session-row[data-session="{sid}"]'
            app.js(f"document.querySelector('{row} .session-hide').click()")
            harness.wait_until(lambda: not app.js(f"return !!document.querySelector('{row}')"), 30,
                               what="the closed session's row to go")
            out["sessions"].append({"ms": r["ms"], "events": r["count"]})
            note(f"session {i + 1}: {r['ms']:,.0f} ms, {r['count']:,} events, closed")
        open_session(app, make_session.SHORT_ID, "hello to you too")
        time.sleep(CLOSED_WAIT_S)
        out["after"] = app_memory(app)
    finally:
        app.quit()
    return out


# ---------------------------------------------------------------- a day of use

REST_FRAMES_JS = """
const [ms, done] = arguments;
const t0 = performance.now();
let last = t0, worst = 0;
const tick = () => {
  const now = performance.now();
  worst = Math.max(worst, now - last);
  last = now;
  if (now - t0 < ms) requestAnimationFrame(tick);
  else done({ worst });
};
requestAnimationFrame(tick);
"""


def app_processes(app):
    """The app and its WebKit processes (not the driver, not the agent's Python children)."""
    return [p for p in harness.descendants(app.driver_proc.pid) if harness.process_name(p) != "python3"]


def context_switches(pids):
    """Voluntary and involuntary context switches of every thread of the processes: {(name, tid): n}."""
    out = {}
    for pid in pids:
        name = harness.process_name(pid)
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tasks:
            try:
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    n = sum(int(line.split()[1]) for line in f
                            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
            except OSError:
                continue
            out[(name, tid)] = n
    return out


def switches_at_rest(app, seconds=SWITCHES_S):
    """Context switches a second over `seconds`, in all and by process, of the app at rest. Read every
    second, so a thread that ends meanwhile (a pool's idle worker) loses at most its last second."""
    pids = app_processes(app)
    first = context_switches(pids)
    last = dict(first)
    ended = set()
    series = []
    for _ in range(seconds):
        time.sleep(1)
        now = context_switches(pids)
        ended |= {key for key in last if key not in now}
        series.append(sum(n - last.get(key, 0) for key, n in now.items()))
        last.update(now)
    by = {}
    for (name, tid), n in last.items():
        by[name] = by.get(name, 0) + (n - first.get((name, tid), 0)) / seconds
    return {"per_s": sum(by.values()), "by_process": by, "threads_ended": len(ended), "each_second": series}


def rest_frames(app, seconds=REST_FRAMES_S):
    app.driver.set_script_timeout(seconds + 60)
    return app.driver.execute_async_script(REST_FRAMES_JS, seconds * 1000)["worst"]


def day_of_tasks(app_binary, work):
    """Twenty tasks of 20,000 mixed events one after another in one session; 20 s of frames at rest
    after the twelfth; 60 s after the last its memory, then 5 minutes at rest (the context switches
    counted over the first minute of it)."""
    app, project = scale_app(app_binary, work, "day")
    out = {"memory": [], "tasks": []}
    sampler = None
    try:
        time.sleep(SETTLE_S)
        sampler = MemorySampler(app)
        for i in range(DAY_TASKS):
            r = stream(app, project, mixed_task(SCALE_EVENTS), cap_s=TASK_CAP_S, after_ms=SETTLE_S * 1000)
            if r is None:
                out["unfinished_task"] = i + 1
                note(f"day: task {i + 1} did not finish within {TASK_CAP_S} s")
                return out
            m = app_memory(app)
            out["memory"].append(m)
            out["tasks"].append({"ms": r["ms"], "events": r["count"]})
            note(f"day: task {i + 1}: {r['ms']:,.0f} ms, {m['app']:.1f} MiB ({m['web']:.1f} MiB web process)")
            if i + 1 == DAY_REST_FRAMES_AFTER:
                out["rest_frame_ms"] = rest_frames(app)
                note(f"day: longest frame in {REST_FRAMES_S} s at rest after task {i + 1}: "
                     f"{out['rest_frame_ms']:,.0f} ms")
        out["peak"] = sampler.stop()
        out["peak_samples"] = sampler.samples
        sampler = None
        time.sleep(LATER_WAIT_S - SETTLE_S)
        out["later"] = app_memory(app)
        note(f"day: peak {out['peak']['app']:.1f} MiB, {LATER_WAIT_S} s after the last {out['later']['app']:.1f} MiB")
        out["switches"] = switches_at_rest(app)
        note(f"day: {out['switches']['per_s']:.1f} context switches a second at rest "
             f"({', '.join(f'{k} {v:.1f}' for k, v in out['switches']['by_process'].items())})")
        time.sleep(REST_S - SWITCHES_S)
        out["rest"] = app_memory(app)
        note(f"day: after {REST_S} s at rest {out['rest']['app']:.1f} MiB")
    finally:
        if sampler:
            sampler.stop()
        app.quit()
    return out


def show_session(app, sid):
    app.js(f"document.querySelector('.session-row[data-session=\"{sid}\"]').click()")
    app.wait_for_selector(f'.session-row.active[data-session="{sid}"]', 30)
    time.sleep(0.3)


def five_sessions(app_binary, work):
    """Five sessions (the project's short one and four new), four tasks each round robin, then the four
    closed with their x while the first is shown; memory before any task (M0), after the round robin
    (M5), 60 s after closing, and 5 minutes after that."""
    app, project = scale_app(app_binary, work, "five")
    out = {"tasks": []}
    try:
        sids = [make_session.SHORT_ID]
        for _ in range(ROBIN_SESSIONS - 1):
            before = app.js(ACTIVE_SESSION_JS)
            app.wait_for_selector(".session-new", 30).click()
            sids.append(harness.wait_until(lambda: (a := app.js(ACTIVE_SESSION_JS)) != before and a, 30,
                                           what="the new session to be open"))
        time.sleep(SETTLE_S)
        out["m0"] = app_memory(app)
        for rnd in range(ROBIN_ROUNDS):
            for k, sid in enumerate(sids):
                show_session(app, sid)
                r = stream(app, project, mixed_task(SCALE_EVENTS), sid=None, cap_s=TASK_CAP_S)
                if r is None:
                    out["unfinished_task"] = len(out["tasks"]) + 1
                    return out
                # A new session takes the id the agent gives it with its first task.
                sids[k] = app.js(ACTIVE_SESSION_JS) or sid
                out["tasks"].append({"ms": r["ms"], "events": r["count"]})
            note(f"five sessions: round {rnd + 1} done, {app_memory(app)['app']:.1f} MiB")
        time.sleep(SETTLE_S)
        out["m5"] = app_memory(app)
        show_session(app, sids[0])
        for sid in sids[1:]:
            row = f'.session-row[data-session="{sid}"]'
            # Closed as a user closes them, with the pointer: the window counts only real input as use,
            # and use is what brings the release after quiet.
            ActionChains(app.driver).move_to_element(app.wait_for_selector(row, 30)).perform()
            ActionChains(app.driver).move_to_element(app.wait_for_selector(f"{row} .session-hide", 30)).click().perform()
            harness.wait_until(lambda: not app.js(f"return !!document.querySelector('{row}')"), 30,
                               what="the closed session's row to go")
        time.sleep(ROBIN_CLOSED_WAIT_S)
        out["closed"] = app_memory(app)
        note(f"five sessions: M0 {out['m0']['app']:.1f}, M5 {out['m5']['app']:.1f}, "
             f"closed {out['closed']['app']:.1f} MiB")
        time.sleep(REST_S)
        out["rest"] = app_memory(app)
        note(f"five sessions: after {REST_S} s at rest {out['rest']['app']:.1f} MiB")
    finally:
        app.quit()
    return out


def rest(app_binary, work):
    """The context switches at rest in the welcome page of a fresh app."""
    app = harness.App(binary=str(app_binary), name="bench-rest")
    try:
        app.wait_page_ready()
        # Past start-up's own work (the update check 3 s in, the chunks loaded on first use).
        time.sleep(REST_SETTLE_S)
        return {"welcome": switches_at_rest(app)}
    finally:
        app.quit()


def day_rows(d):
    if "rest" not in d:
        why = (f"task {d['unfinished_task']} unfinished after {TASK_CAP_S} s" if "unfinished_task" in d
               else "not measured")
        return [failed_row("day: peak memory", why)]
    first = d["memory"][0]
    rows = []
    for part, suffix in (("app", ""), ("web", ", web process")):
        rows.append(ratio_row("day: peak memory" + suffix, [d["peak"][part]], [first[part]], "MiB",
                              app_label=f"{d['peak'][part]:.1f} MiB (peak)",
                              floor_label=f"{first[part]:.1f} MiB (1st)", runs=f"{d['peak_samples']} samples"))
    for part, suffix in (("app", ""), ("web", ", web process")):
        rows.append(ratio_row(f"day: {LATER_WAIT_S} s after" + suffix, [d["later"][part]], [first[part]], "MiB",
                              floor_label=f"{first[part]:.1f} MiB (1st)", runs=f"{len(d['memory'])} tasks"))
    rows.append(limit_row("day: frame at rest", [d["rest_frame_ms"]], "ms",
                          label=f"longest {d['rest_frame_ms']:,.0f} ms"))
    for part, suffix in (("app", ""), ("web", ", web process")):
        rows.append(ratio_row("day: 5 min at rest" + suffix, [d["rest"][part]], [d["later"][part]], "MiB",
                              floor_label=f"{d['later'][part]:.1f} MiB before"))
    rows.append(switch_row("rest: context switches", "session", d["switches"]))
    return rows


def five_rows(f):
    if "rest" not in f:
        why = (f"task {f['unfinished_task']} unfinished after {TASK_CAP_S} s" if "unfinished_task" in f
               else "not measured")
        return [failed_row("five sessions: closed", why)]
    rows = []
    for part, suffix in (("app", ""), ("web", ", web process")):
        m0, m5, closed_ = f["m0"][part], f["m5"][part], f["closed"][part]
        # The share of what the round robin added that is still held: (closed - M0) / (M5 - M0).
        share = (closed_ - m0) / (m5 - m0) if m5 > m0 else 0.0
        target = TARGETS["five sessions: closed" + suffix]
        verdict = "" if target is None else ("ok" if share <= target else "OVER")
        rows.append([["five sessions: closed" + suffix, f"{closed_:.1f} MiB", "-",
                      f"M0 {m0:.1f}, M5 {m5:.1f} MiB", "-", f"{share:.2f}", "1",
                      "-" if target is None else f"≤ {target:.2f} of M5 - M0", verdict], verdict == "OVER"])
    for part, suffix in (("app", ""), ("web", ", web process")):
        rows.append(ratio_row("five sessions: 5 min at rest" + suffix, [f["rest"][part]], [f["closed"][part]],
                              "MiB", floor_label=f"{f['closed'][part]:.1f} MiB before"))
    return [r for r in rows]


def switch_row(name, view, s):
    by = ", ".join(f"{k} {v:.1f}" for k, v in sorted(s["by_process"].items(), key=lambda kv: -kv[1]))
    value = s["per_s"]
    target = TARGETS[name]
    verdict = "ok" if value < target else "OVER"
    if s.get("threads_ended"):
        by += f"; {s['threads_ended']} threads ended"
    return [f"{name}, {view}", f"{value:.1f}/s", by, "-", "-", "-", f"{SWITCHES_S} s", f"< {target}/s",
            verdict], verdict == "OVER"


def rest_rows(r):
    return [switch_row("rest: context switches", "welcome", r["welcome"])]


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

HEADER = ["benchmark", "app", "min / median / max", "floor", "min / median / max", "ratio", "runs", "target", ""]


def fmt(value, unit):
    return f"{value:,.1f} {unit}" if unit == "MiB" else f"{value:,.0f} {unit}"


def spread(values, unit):
    """min / median / max of the runs; "-" for a single one."""
    if len(values) < 2:
        return "-"
    f = (lambda v: f"{v:,.1f}") if unit == "MiB" else (lambda v: f"{v:,.0f}")
    return f"{f(min(values))} / {f(statistics.median(values))} / {f(max(values))}"


def ratio_row(name, app, floor, unit, app_label=None, floor_label=None, app_spread=None, runs=None):
    """app and floor are lists of runs; their medians are compared."""
    a, f = statistics.median(app), statistics.median(floor)
    ratio = a / f
    target = TARGETS[name]
    verdict = "" if target is None else ("ok" if ratio <= target else "OVER")
    if runs is None:
        runs = str(len(app)) if len(app) == len(floor) else f"{len(app)} / {len(floor)}"
    return [name, app_label or fmt(a, unit), app_spread or spread(app, unit), floor_label or fmt(f, unit),
            spread(floor, unit), f"{ratio:.2f}", runs, "-" if target is None else f"≤ {target:.2f}",
            verdict], verdict == "OVER"


def limit_row(name, values, unit, target_key=None, label=None, runs=None):
    """Judges the largest of the runs against an absolute limit."""
    target = TARGETS[target_key or name]
    value = max(values)
    verdict = "ok" if value <= target else "OVER"
    return [name, label or fmt(value, unit), spread(values, unit), "-", "-", "-", runs or str(len(values)),
            f"≤ {target:,} {unit}", verdict], verdict == "OVER"


def failed_row(name, why):
    return [name, why, "-", "-", "-", "-", "-", "-", "FAILED"], True


def print_table(rows):
    widths = [max(len(r[i]) for r in [HEADER] + rows) for i in range(len(HEADER))]
    for r in [HEADER] + rows:
        print("  ".join(cell.ljust(w) for cell, w in zip(r, widths)).rstrip())


def task_rows(t):
    done = t["tasks"]
    if "unfinished_task" in t or len(done) < SCALE_TASKS or "switched" not in t:
        why = (f"task {t['unfinished_task']} unfinished after {TASK_CAP_S} s" if "unfinished_task" in t
               else "not measured")
        return [failed_row("tasks: apply", f"{why}; done: "
                           + ", ".join(f"{x['ms']:,.0f} ms" for x in done))]
    ms = [x["ms"] for x in done]
    rows = [ratio_row("tasks: apply", [ms[-1]], [ms[0]], "ms", app_label=f"{ms[-1]:,.0f} ms (10th)",
                      floor_label=f"{ms[0]:,.0f} ms (1st)", app_spread=spread(ms, "ms"),
                      runs=f"{len(ms)} tasks")]
    for part, suffix in (("app", ""), ("web", ", web process")):
        mem = [m[part] for m in t["memory"]]
        rows.append(ratio_row("tasks: memory" + suffix, [mem[-1]], [mem[0]], "MiB",
                              app_label=f"{mem[-1]:.1f} MiB (10th)", floor_label=f"{mem[0]:.1f} MiB (1st)",
                              app_spread=spread(mem, "MiB"), runs=f"{len(mem)} tasks"))
    first = t["memory"][0]
    for part, suffix in (("app", ""), ("web", ", web process")):
        rows.append(ratio_row("tasks: peak memory" + suffix, [t["peak"][part]], [first[part]], "MiB",
                              app_label=f"{t['peak'][part]:.1f} MiB (peak)",
                              floor_label=f"{first[part]:.1f} MiB (1st)", runs=f"{t['peak_samples']} samples"))
    for part, suffix in (("app", ""), ("web", ", web process")):
        rows.append(ratio_row(f"tasks: {LATER_WAIT_S} s after" + suffix, [t["later"][part]], [first[part]], "MiB",
                              floor_label=f"{first[part]:.1f} MiB (1st)"))
    rows.append(limit_row("tasks: frame after", [x["after_frame_ms"] for x in done], "ms",
                          label=f"longest {max(x['after_frame_ms'] for x in done):,.0f} ms",
                          runs=f"{len(done)} tasks"))
    for part, suffix in (("app", ""), ("web", ", web process")):
        other = max(0.0, t["other_open"][part] - t["idle"][part])
        switched = t["switched"][part]
        rows.append(ratio_row("tasks: switched away" + suffix, [switched - other], [t["idle"][part]], "MiB",
                              app_label=f"{switched:.1f} - {other:.1f} MiB",
                              floor_label=f"{t['idle'][part]:.1f} MiB idle"))
    return rows


def huge_line_rows(h):
    rows = []
    for line in h["lines"]:
        name = f"huge line, {line['bytes'] / 1e6:g} MB"
        if line["ended"] == "frozen":
            rows.append(failed_row(name, f"the page did not answer a probe within {PROBE_GIVE_UP_S} s"))
        elif line["ended"] != "ended":
            rows.append(failed_row(name, f"the run did not end within {TASK_CAP_S} s"))
        elif not line["normal_line_shown"]:
            rows.append(failed_row(name, "the normal line after it is not shown"))
        else:
            rows.append(limit_row(name, line["probes_ms"], "ms", target_key="huge line",
                                  label=f"longest probe {max(line['probes_ms']):,.0f} ms",
                                  runs=f"{len(line['probes_ms'])} probes"))
    if len(h["lines"]) < len(HUGE_LINES):
        rows.append(failed_row("huge line", "not every line was sent"))
    return rows


def observation_rows(o):
    rows = []
    for key, name in (("expand", "stored observation: expand"), ("more", "stored observation: one more piece")):
        step = o.get(key)
        if step is None:
            rows.append(failed_row(name, "not reached"))
        elif step["ended"] == "frozen":
            rows.append(failed_row(name, f"the page did not answer a probe within {PROBE_GIVE_UP_S} s"))
        elif step["ended"] != "ended":
            rows.append(failed_row(name, f"not drawn within {TASK_CAP_S} s"))
        else:
            probes = step["probes_ms"]
            rows.append(limit_row(name, probes, "ms", target_key="stored observation",
                                  label=f"longest probe {max(probes):,.0f} ms", runs=f"{len(probes)} probes"))
    return rows


def big_session_rows(b):
    rows = []
    for s in b["sessions"]:
        name = f"big session, {s['bytes'] / 1e6:g} MB"
        if s["ended"] == "frozen":
            rows.append(failed_row(name, f"the page did not answer a probe within {PROBE_GIVE_UP_S} s"))
        elif s["ended"] != "ended":
            rows.append(failed_row(name, f"not drawn within {TASK_CAP_S} s"))
        else:
            rows.append(limit_row(name, s["probes_ms"], "ms", target_key="big session",
                                  label=f"longest probe {max(s['probes_ms']):,.0f} ms",
                                  runs=f"{len(s['probes_ms'])} probes"))
    if len(b["sessions"]) < len(BIG_SESSIONS):
        rows.append(failed_row("big session", "not every session was opened"))
    elif b.get("core_before_mib"):
        after = max(s["core_later_mib"] for s in b["sessions"])
        rows.append(ratio_row("big session: core memory", [after], [b["core_before_mib"]], "MiB",
                              app_label=f"{after:.1f} MiB {SETTLE_S + LATER_S} s after",
                              floor_label=f"{b['core_before_mib']:.1f} MiB at rest"))
    return rows


def closed_rows(c):
    if "after" not in c:
        why = (f"the task in session {c['unfinished_task']} unfinished after {TASK_CAP_S} s"
               if "unfinished_task" in c else "not measured")
        return [failed_row("closed", why)]
    return [ratio_row("closed" + suffix, [c["after"][part]], [c["idle"][part]], "MiB",
                      floor_label=f"{c['idle'][part]:.1f} MiB first idle")
            for part, suffix in (("app", ""), ("web", ", web process"))]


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
                        help="comma-separated subset of: " + ", ".join(BENCHMARKS)
                        + "; or " + ", ".join(f"{g} ({' + '.join(m)})" for g, m in GROUPS.items()))
    args = parser.parse_args()
    wanted = []
    for w in (w.strip() for w in args.only.split(",")):
        if w:
            wanted += GROUPS.get(w, [w])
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
    raw = {"runs": args.runs, "targets": TARGETS, "load_average": {"start": os.getloadavg()}}
    rows, over = [], False

    def add(line_and_flag):
        nonlocal over
        rows.append(line_and_flag[0])
        over |= line_and_flag[1]

    def web(runs):
        return [r["web"] for r in runs]

    def whole(runs):
        return [r["app"] for r in runs]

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
            add(ratio_row("start-up", starts["app"], starts["floor"], "ms"))

        if "memory" in wanted:
            mem = {"app": [], "floor": []}
            for i in range(heavy_runs):
                for name in (["app", "floor"] if i % 2 == 0 else ["floor", "app"]):
                    mem[name].append(idle_memory(*contenders[name], log))
            raw["memory_idle_mib"] = mem
            add(ratio_row("memory idle", whole(mem["app"]), whole(mem["floor"]), "MiB"))
            add(ratio_row("memory idle, web process", web(mem["app"]), web(mem["floor"]), "MiB"))

        if "round trip" in wanted:
            trips = round_trips(app, bare, args.runs)
            raw["round_trip_ms"] = trips
            add(ratio_row("round trip", trips["app"], trips["floor"], "ms"))

        if "events core" in wanted:
            core = events_core(build, args.runs, work)
            raw["events_core_ms"] = core
            add(ratio_row("events core", core["app"], core["floor"], "ms"))
            add(ratio_row("events core, split floor", core["app"], core["split_floor"], "ms"))

        if {"memory", "events e2e", "long session"} & set(wanted):
            sessions = app_sessions(build, app, bare, heavy_runs, work, wanted)
            if "memory stream" in sessions:
                m = sessions["memory stream"]
                raw["memory_stream_mib"] = m
                add(ratio_row("memory stream", whole(m["app"]), whole(m["floor"]), "MiB",
                              floor_label=f"{m['floor'][0]['app']:.1f} MiB idle"))
                add(ratio_row("memory stream, web process", web(m["app"]), web(m["floor"]), "MiB",
                              floor_label=f"{m['floor'][0]['web']:.1f} MiB idle"))
            if "events e2e" in sessions:
                e = sessions["events e2e"]
                raw["events_e2e_ms"] = e
                add(ratio_row("events e2e", e["app"], e["floor"], "ms"))
                add(limit_row("frame gap", e["max_frame_gap_ms"], "ms"))
                add(limit_row("frame gap p99", e["p99_frame_gap_ms"], "ms"))
            if "long session" in sessions:
                s = sessions["long session"]
                raw["long_session_ms"] = s
                add(ratio_row("long session", s["app"], s["floor"], "ms"))

        if "bundle" in wanted:
            b = bundle(build)
            raw["bundle_bytes"] = b
            add(limit_row("bundle", [b["total"]], "B"))

        # Each scale row in its own app; one that breaks is a failed row, and the others still run.
        scale = [("long session of tasks", "long_session_of_tasks", long_session_of_tasks, task_rows),
                 ("huge line", "huge_line", huge_line, huge_line_rows),
                 ("closed", "closed", closed, closed_rows),
                 ("stored observation", "stored_observation", stored_observation, observation_rows),
                 ("big session", "big_session", big_stored_sessions, big_session_rows),
                 ("day of tasks", "day_of_tasks", day_of_tasks, day_rows),
                 ("five sessions", "five_sessions", five_sessions, five_rows),
                 ("rest", "rest", rest, rest_rows)]
        for name, key, measure, to_rows in scale:
            if name not in wanted:
                continue
            try:
                raw[key] = measure(app, work)
            except Exception as e:  # noqa: BLE001 - reported as the row's failure
                traceback.print_exc()
                add(failed_row(name, f"{type(e).__name__}: {e}"[:120]))
                continue
            for row in to_rows(raw[key]):
                add(row)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    raw["load_average"]["end"] = os.getloadavg()
    print_table(rows)
    print(f"(app and floor: medians, the spread of the runs beside each; runs: {args.runs}, {heavy_runs} for "
          f"memory idle and the whole-page streams, one for memory stream and each scale row, whose spread "
          f"is over its tasks; frame gap: the longest pause between animation frames during the "
          f"end-to-end stream, judged on the longest run; huge line: the longest time the page took to "
          f"answer a script call while the line arrived)")
    # Other work on the same cores moves every figure: say how busy the machine was.
    print(f"(load average over 1 minute: {raw['load_average']['start'][0]:.1f} at the start, "
          f"{raw['load_average']['end'][0]:.1f} at the end, on {os.cpu_count()} cores)")

    (build / "bench-results.json").write_text(json.dumps(raw, indent=2) + "\n")
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
