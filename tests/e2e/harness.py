"""Drives the real velmir-desktop window through WebKitWebDriver under Xvfb.

One `App` is one WebKitWebDriver process, one session and one application process with its own fake
HOME: the driver hands its environment to the application it starts, so per-app settings (HOME, the
folder-picker answer, automation) are the driver's environment.

Environment:
  VELMIR_APP_BINARY      the application to drive (required unless given to App)
  VELMIR_E2E_ARTIFACTS   where screenshots and driver logs go (default: a temporary folder)
  DISPLAY                used when set; otherwise a private Xvfb is started on a free display
"""

import atexit
import ctypes
import errno
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.webkitgtk.options import Options

REPO = Path(__file__).resolve().parents[2]
AGENT_FIXTURE = REPO / "tests" / "fixtures" / "agent" / "velmir"
AGENT_DEPS = REPO / "tests" / "fixtures" / "agent" / "deps"
DRIVER = "/usr/bin/WebKitWebDriver"
APP_ORIGIN = "velmir://app/"
READY_LINE = "velmir: page ready"

# Environment that would let the app or WebKit write outside the fake home.
_ESCAPING_VARS = ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME")


class HarnessError(RuntimeError):
    pass


class VelmirOptions(Options):
    """WebKitGTK options naming the app; the driver matches browserName against the app's name, and
    Selenium's defaults ("MiniBrowser", the legacy "platform" key) only get in the way."""

    @property
    def default_capabilities(self):
        return {"browserName": "Velmir"}


def become_subreaper():
    """Adopt orphaned descendants (WebKit's helper processes of an app that died) so they can be reaped
    here; in a container whose first process does not reap they would otherwise stay zombies."""
    PR_SET_CHILD_SUBREAPER = 36
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except OSError:
        pass


become_subreaper()


def _die_with_harness():
    """Run in a service child: if the harness is killed, the service goes too (the app then loses its
    display and bus and ends)."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def artifacts_dir():
    path = os.environ.get("VELMIR_E2E_ARTIFACTS")
    if not path:
        path = os.environ["VELMIR_E2E_ARTIFACTS"] = tempfile.mkdtemp(prefix="velmir-e2e-")
    Path(path).mkdir(parents=True, exist_ok=True)
    return Path(path)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


# ---------------------------------------------------------------- processes

def _proc_status(pid):
    """(state letter, parent pid) or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name is in parentheses and may itself hold blanks and parentheses.
    fields = stat[stat.rindex(")") + 2:].split()
    return fields[0], int(fields[1])


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            status = _proc_status(int(entry))
            if status:
                children.setdefault(status[1], []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def run_trees(pids):
    """Of `pids`, the runs' supervisors and every process below one."""
    parents = {p: status[1] for p in pids if (status := _proc_status(p))}
    runs = {p for p in parents if process_name(p) == "velmir-supervis"}
    grown = True
    while grown:
        below = {p for p, parent in parents.items() if parent in runs} - runs
        grown = bool(below)
        runs |= below
    return runs


def process_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def reap_adopted(keep=()):
    """Reaps zombies that were reparented to this process, leaving our own Popen children alone."""
    me = os.getpid()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in keep:
            continue
        status = _proc_status(int(entry))
        if status and status[0] == "Z" and status[1] == me:
            try:
                os.waitpid(int(entry), os.WNOHANG)
            except ChildProcessError:
                pass


def alive(pid):
    status = _proc_status(pid)
    return status is not None and status[0] != "Z"


def wait_gone(pids, timeout, keep=()):
    """Waits for the processes to end (reaping the adopted ones); returns those still alive."""
    deadline = time.monotonic() + timeout
    while True:
        reap_adopted(keep)
        left = [p for p in pids if alive(p)]
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.05)


def stop_process(proc, timeout=5):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# ---------------------------------------------------------------- display and session bus

def _read_line_from(proc, read_end, what, timeout=20):
    """The first line a child writes to the pipe it was given (its display number or bus address)."""
    data = b""
    deadline = time.monotonic() + timeout
    try:
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                raise HarnessError(f"{what} did not start")
            chunk = os.read(read_end, 256)
            if not chunk:
                raise HarnessError(f"{what} exited at start")
            data += chunk
    except BaseException:
        stop_process(proc)
        raise
    finally:
        os.close(read_end)
    return data.decode().strip()


def _start_reporting(argv, what):
    read_end, write_end = os.pipe()
    argv = [a.replace("{fd}", str(write_end)) for a in argv]
    proc = subprocess.Popen(argv, pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, preexec_fn=_die_with_harness)
    os.close(write_end)
    return proc, _read_line_from(proc, read_end, what)


_display = None
_bus = None
_services = []


def display():
    """DISPLAY when set, else one private Xvfb on a free display (-displayfd) for this process."""
    global _display
    if os.environ.get("DISPLAY"):
        return os.environ["DISPLAY"]
    if _display is None:
        proc, number = _start_reporting(
            ["Xvfb", "-displayfd", "{fd}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], "Xvfb")
        _services.append(proc)
        _display = ":" + number
    return _display


def session_bus():
    """DBUS_SESSION_BUS_ADDRESS when set, else a private bus for this process. Without one GLib
    autolaunches a bus (and the accessibility bus behind it) that outlives every test."""
    global _bus
    if os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        return os.environ["DBUS_SESSION_BUS_ADDRESS"]
    if _bus is None:
        proc, _bus = _start_reporting(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"],
            "dbus-daemon")
        _services.append(proc)
    return _bus


@atexit.register
def _stop_services():
    # The bus first: what it activated ends with it; the display last.
    for proc in reversed(_services):
        stop_process(proc)
        left = wait_gone([p for p in descendants(os.getpid()) if p not in
                          {s.pid for s in _services}], 5)
        for pid in left:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        wait_gone(left, 5)


# ---------------------------------------------------------------- the application

class App:
    """The application under WebKitWebDriver with a fake HOME.

    env: extra environment for the app (for example VELMIR_TEST_PICK_FOLDER).
    agent: make the stand-in agent findable as $HOME/velmir, with its stub dependencies importable.
    """

    def __init__(self, binary=None, env=None, agent=False, name="app", startup_timeout=60):
        self.binary = binary or os.environ.get("VELMIR_APP_BINARY")
        if not self.binary or not os.access(self.binary, os.X_OK):
            raise HarnessError(f"no application binary (VELMIR_APP_BINARY={self.binary!r})")
        self.name = name
        self.artifacts = artifacts_dir()
        self.home = Path(tempfile.mkdtemp(prefix="velmir-e2e-home-"))
        if agent:
            if not AGENT_FIXTURE.is_dir():
                raise HarnessError(f"the stand-in agent is missing: {AGENT_FIXTURE}")
            (self.home / "velmir").symlink_to(AGENT_FIXTURE)
        self.log_path = self.artifacts / f"{name}-driver.log"
        self.port = free_port()

        child_env = {k: v for k, v in os.environ.items() if k not in _ESCAPING_VARS}
        child_env.update(HOME=str(self.home), DISPLAY=display(),
                         DBUS_SESSION_BUS_ADDRESS=session_bus(), VELMIR_AUTOMATION="1",
                         VELMIR_REPORT_READY="1")
        if agent:
            child_env["PYTHONPATH"] = str(AGENT_DEPS)
        child_env.update(env or {})
        self._log = open(self.log_path, "wb")
        # The app inherits the driver's standard streams, so its log and the ready line land here too.
        self.driver_proc = subprocess.Popen([DRIVER, f"--port={self.port}", "--host=127.0.0.1"],
                                            env=child_env, stdout=self._log, stderr=subprocess.STDOUT,
                                            preexec_fn=_die_with_harness)
        self.driver = None
        try:
            wait_until(self._driver_ready, 20, what="WebKitWebDriver to listen")
            options = VelmirOptions()
            options.binary_location = self.binary
            self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}",
                                           options=options)
            self.driver.set_script_timeout(startup_timeout)
        except BaseException:
            self.quit()
            raise

    def _driver_ready(self):
        if self.driver_proc.poll() is not None:
            raise HarnessError(f"WebKitWebDriver exited with {self.driver_proc.returncode}; "
                               f"see {self.log_path}")
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/status", timeout=1) as r:
                return json.load(r)["value"]["ready"]
        except (OSError, ValueError, KeyError):
            return False

    # -- paths

    @property
    def data_dir(self):
        return self.home / ".local" / "share" / "com.velmir"

    # -- the page's API object

    def invoke(self, command, args=None, timeout=30):
        """Calls a command through the page's API object: {"ok": value} or {"err": text}.

        args=None sends no argument object at all. A rejection that is not a text comes back as
        {"err": "<not a string: ...>"} so that a comparison with the expected text fails loudly."""
        self.driver.set_script_timeout(timeout)
        return self.driver.execute_async_script(
            """
            const [command, args, done] = arguments;
            const call = args === null ? window.__VELMIR__.core.invoke(command)
                                       : window.__VELMIR__.core.invoke(command, args);
            call.then(
              (value) => done({ ok: value === undefined ? null : value }),
              (error) => done({ err: typeof error === 'string'
                                  ? error : '<not a string: ' + String(error) + '>' }));
            """, command, args)

    def listen(self, event):
        """Starts recording the payloads of an event in the page (once per event name)."""
        self.driver.execute_script(
            """
            const [name] = arguments;
            const store = (window.__e2eEvents = window.__e2eEvents || {});
            if (store[name]) return null;
            store[name] = [];
            return window.__VELMIR__.event.listen(name, (e) => store[name].push(e.payload))
              .then(() => null);
            """, event)

    def events(self, event):
        return self.js("const s = window.__e2eEvents || {}; return s[arguments[0]] || [];", event)

    def wait_for_event(self, event, predicate, timeout=30):
        """Waits until a recorded payload satisfies predicate; returns every payload recorded so far."""
        def seen():
            payloads = self.events(event)
            return payloads if any(predicate(p) for p in payloads) else None
        return wait_until(seen, timeout, 0.1, what=f"a matching {event!r} event")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def js_async(self, script, *args, timeout=15, what="the page"):
        """Runs a script that calls its last argument when done; a clear error when it never does."""
        self.driver.set_script_timeout(timeout)
        try:
            return self.driver.execute_async_script(script, *args)
        except TimeoutException:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}") from None

    def wait_frames(self, count=2, timeout=15):
        """Returns once the page has drawn `count` more frames: what was laid out before is painted."""
        self.js_async("""
          const [count, done] = arguments;
          let left = count;
          const tick = () => (--left > 0 ? requestAnimationFrame(tick) : setTimeout(done, 0));
          requestAnimationFrame(tick);""", count, timeout=timeout, what=f"{count} frames drawn")

    def wait_drawn(self, timeout=30):
        """Waits until the chat has drawn all the entries it shows (a long list is drawn over several
        frames, newest first) and every image and media element has loaded or failed, then for two
        frames: by then their load and error events have fired, animations have started and autofocus
        has moved."""
        wait_until(lambda: self.js("""
          const list = document.querySelector('.message-list');
          const shown = document.querySelector('#app')._vnode?.component?.proxy?.visibleMessages;
          return (!list || !shown || list.querySelectorAll(':scope > .entry').length === shown.length) &&
                 [...document.images].every((i) => i.complete) &&
                 [...document.querySelectorAll('audio, video')].every((m) => m.networkState !== 2);"""),
                   timeout, 0.1, what="the chat's entries, images and media to be drawn, loaded or failed")
        self.wait_frames(2, timeout)

    def input_seen(self, kind):
        """How many events of a kind ("keyup" of keys other than modifiers, "wheel", "mouseup",
        "mousemove") the page has received since it was loaded; starts counting at the first call."""
        return self.js("""
          if (!window.__e2eInput) {
            const seen = (window.__e2eInput = { keyup: 0, wheel: 0, mouseup: 0, mousemove: 0 });
            const modifiers = ['Control', 'Shift', 'Alt', 'Meta', 'AltGraph'];
            addEventListener('keyup', (e) => { if (!modifiers.includes(e.key)) seen.keyup += 1; }, true);
            for (const name of ['wheel', 'mouseup', 'mousemove'])
              addEventListener(name, () => { seen[name] += 1; }, { capture: true, passive: true });
          }
          return window.__e2eInput[arguments[0]];""", kind)

    def wait_input(self, kind, count, timeout=10):
        """Waits until the page has received `count` events of the kind (see input_seen)."""
        return wait_until(lambda: self.input_seen(kind) >= count, timeout, 0.05,
                          what=f"the page to receive {count} {kind} events")

    # -- the page

    def url(self):
        return self.driver.current_url

    def visible_text(self):
        return self.js("return document.body ? document.body.innerText : ''") or ""

    def wait_for_text(self, text, timeout=15):
        return wait_until(lambda: text in self.visible_text(), timeout, 0.1,
                          what=f"text {text!r} in the page")

    def wait_for_selector(self, css, timeout=15):
        def find():
            found = self.driver.find_elements(By.CSS_SELECTOR, css)
            return found[0] if found else None
        return wait_until(find, timeout, 0.1, what=f"selector {css!r}")

    def log_text(self):
        self._log.flush()
        return self.log_path.read_text(errors="replace")

    def wait_page_ready(self, timeout=30):
        """Waits for the app's "velmir: page ready" line (the page mounted and painted)."""
        return wait_until(lambda: READY_LINE in self.log_text(), timeout, 0.1, what="page ready")

    def screenshot(self, name):
        """The whole X screen as a PNG in the artifacts folder; returns its path.

        Taken with ImageMagick rather than the driver: WebDriver's screenshot never answers when the
        view renders without hardware acceleration, as the app's does."""
        if not shutil.which("import"):
            raise HarnessError("ImageMagick's import is needed for screenshots")
        path = self.artifacts / f"{name}.png"
        subprocess.run(["import", "-window", "root", str(path)], env=dict(os.environ, DISPLAY=display()),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
        return path

    # -- processes

    def processes(self):
        """The app and its WebKit helpers (everything below the driver)."""
        return descendants(self.driver_proc.pid)

    def quit(self, timeout=15):
        """Ends the session through the driver (the app closes its window and exits), stops the driver
        and waits for every process below it. Returns the processes that had to be killed, as
        "pid name" texts; empty after a clean shutdown."""
        if self.driver_proc is None:
            return []
        tracked = set(self.processes())
        if self.driver is not None:
            try:
                self.driver.quit()
            except WebDriverException:
                pass
            self.driver = None
        tracked |= set(self.processes())
        # A run's processes (its supervisor and what is left below it, a job the agent started) outlive
        # the app by design; they are the test's to end, not a process the app failed to end.
        runs = run_trees(tracked)
        for pid in runs:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError as e:
                if e.errno != errno.ESRCH:
                    raise
        wait_gone(runs, 5, keep={self.driver_proc.pid})
        left = wait_gone(tracked - runs, timeout, keep={self.driver_proc.pid})
        stop_process(self.driver_proc)
        killed = []
        for pid in left:
            killed.append(f"{pid} {process_name(pid)}")
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError as e:
                if e.errno != errno.ESRCH:
                    raise
        wait_gone(left, 5)
        self.driver_proc = None
        self._log.close()
        shutil.rmtree(self.home, ignore_errors=True)
        return killed


class AppTestCase(unittest.TestCase):
    """One app for the whole class; override app_env / with_agent to change how it starts."""

    app_env = {}
    with_agent = False

    @classmethod
    def setUpClass(cls):
        cls.app = App(env=cls.app_env, agent=cls.with_agent, name=cls.__name__)
        try:
            cls.app.wait_page_ready()
        except BaseException:
            cls.app.quit()
            raise

    def tearDown(self):
        # A picture of the window for every failed test (failures are recorded before tearDown).
        result = getattr(getattr(self, "_outcome", None), "result", None)
        failed = result and any(test is self or getattr(test, "test_case", None) is self
                                for test, _ in result.failures + result.errors)
        if failed:
            try:
                self.app.screenshot(f"failed-{self.id()}")
            except Exception:  # the picture is a help, never the failure
                pass

    @classmethod
    def tearDownClass(cls):
        left = cls.app.quit()
        if left:
            raise AssertionError(f"processes left after the session ended: {left}")
