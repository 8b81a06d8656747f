"""What the road tests share: an app with the stand-in agent and a project folder the picker answers,
and small steps a user takes in the window (clicks, typing, reading what is shown)."""

import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import AppTestCase, _proc_status, display, reap_adopted, wait_until

DONE_LINE = re.compile(r"✅ Done in [\d.]+s")


class RoadTestCase(AppTestCase):
    """One app per class, with the stand-in agent, whose folder picker answers `cls.project`."""

    with_agent = True
    extra_env = {}

    @classmethod
    def setUpClass(cls):
        cls.workspace = Path(tempfile.mkdtemp(prefix="velmir-road-"))
        cls.project = cls.workspace / "road-project"
        cls.project.mkdir()
        cls.app_env = {"VELMIR_TEST_PICK_FOLDER": str(cls.project), **cls.extra_env}
        try:
            super().setUpClass()
        except BaseException:
            shutil.rmtree(cls.workspace, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            shutil.rmtree(cls.workspace, ignore_errors=True)

    def setUp(self):
        # Each road starts at the window, with no dialog left open by the one before.
        self.app.js("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))")

    # -- finding and clicking

    def find(self, css, timeout=15):
        return self.app.wait_for_selector(css, timeout)

    def all(self, css):
        return self.app.driver.find_elements(By.CSS_SELECTOR, css)

    def click(self, css, timeout=15):
        """Clicks the first visible, enabled element that matches, retrying while the view re-renders."""
        def attempt():
            for element in self.all(css):
                try:
                    if element.is_displayed() and element.is_enabled():
                        element.click()
                        return True
                except (StaleElementReferenceException, WebDriverException):
                    return False
            return False
        wait_until(attempt, timeout, 0.1, what=f"a clickable {css!r}")

    def click_text(self, css, text, timeout=15):
        """Clicks the element matching css whose shown text is exactly `text`."""
        def attempt():
            for element in self.all(css):
                try:
                    if element.is_displayed() and element.text.strip() == text and element.is_enabled():
                        element.click()
                        return True
                except (StaleElementReferenceException, WebDriverException):
                    return False
            return False
        wait_until(attempt, timeout, 0.1, what=f"{css!r} reading {text!r}")

    def text_of(self, css):
        """The shown text of the first match ("" when none)."""
        return self.app.js("const e = document.querySelector(arguments[0]); return e ? e.innerText : ''",
                           css) or ""

    def texts_of(self, css):
        return self.app.js("return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText)",
                           css) or []

    def wait_gone(self, css, timeout=15):
        def gone():
            try:
                return not any(e.is_displayed() for e in self.all(css))
            except StaleElementReferenceException:
                return False  # changed between the query and the check: look again
        wait_until(gone, timeout, 0.1, what=f"{css!r} to go")

    def wait_for(self, predicate, timeout=30, what="condition"):
        return wait_until(predicate, timeout, 0.1, what=what)

    def fill(self, css, text):
        element = self.find(css)
        element.clear()
        element.send_keys(text)
        return element

    # -- the user's steps

    def open_project(self):
        """The rail's "+" with the picker answering the class's project; waits for its first session."""
        self.click(".rail-add")
        self.find(f'.rail-item[data-path="{self.project}"]')
        self.find(".session-row.active", timeout=60)

    def given_a_ready_session(self):
        """What a road past the first needs, whether or not the ones before it ran: the class's project
        open with a session, and an API key on the default model."""
        config = self.app.data_dir / "velmir_config.yaml"
        if 'api_key: ""' in config.read_text(encoding="utf-8"):
            self.set_api_key_in_config()
        if not self.all(f'.rail-item[data-path="{self.project}"]'):
            self.open_project()
        self.find(".session-row.active", timeout=60)
        self.wait_idle()

    def send_task(self, text):
        box = self.find(".chat-input")
        self.wait_for(box.is_enabled, what="the composer to be enabled")
        box.send_keys(text)
        box.send_keys(Keys.ENTER)

    def chat_text(self):
        return self.text_of(".chat-messages")

    def wait_for_chat(self, pattern, timeout=60):
        """Waits until the chat's shown text holds the text or matches the regular expression."""
        if isinstance(pattern, str):
            return self.wait_for(lambda: pattern in self.chat_text(), timeout, f"{pattern!r} in the chat")
        return self.wait_for(lambda: pattern.search(self.chat_text()), timeout,
                             f"{pattern.pattern!r} in the chat")

    def wait_idle(self, timeout=60):
        """The task is over when the composer offers Send again."""
        self.find(".send-btn", timeout)

    def set_api_key_in_config(self, key="sk-road"):
        """Puts an API key on the default model in the configuration file and reloads the page, as a
        user who configured the client earlier would start it."""
        config = self.app.data_dir / "velmir_config.yaml"
        text = config.read_text(encoding="utf-8")
        config.write_text(text.replace('api_key: ""', f'api_key: "{key}"', 1), encoding="utf-8")
        self.reload()

    def reload(self):
        """Reloads the page and returns once its start-up has ended."""
        self.app.js("window.__e2eOldPage = true")
        self.app.driver.refresh()
        self.find(".project-rail")
        # Start-up asks for the version just before it subscribes to the core's events, which takes no
        # round trip: once the answer is in, the page listens.
        self.wait_for(lambda: self.app.js(
            "return !window.__e2eOldPage && !!document.querySelector('#app')._vnode?.component?.proxy"
            "?.state?.appVersion"), 30, "the reloaded page's start-up to end")

    def page_state(self, name, key=None):
        """A member of the page store's state (an entry of it when key is given, Map or object)."""
        return self.app.js(
            "const s = document.querySelector('#app')._vnode.component.proxy.state[arguments[0]];"
            "if (arguments[1] === null) return s ?? null;"
            "return (s instanceof Map ? s.get(arguments[1]) : s?.[arguments[1]]) ?? null;", name, key)

    @staticmethod
    def processes_running(text):
        """Pids whose command line holds the text (a task's text is in its runner's command line)."""
        reap_adopted()
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                cmdline = (entry / "cmdline").read_bytes()
            except OSError:
                continue
            status = _proc_status(int(entry.name))
            if text.encode() in cmdline and status and status[0] != "Z":
                found.append(int(entry.name))
        return found

    # -- real input through the X server

    def x_display(self):
        """The X server the window is on (a class may give the app a screen of its own)."""
        return self.app_env.get("DISPLAY") or display()

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.x_display()), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)

    def screen_point(self, css, fx=0.5, fy=0.5):
        """The point at fractions (fx, fy) of the first match's box, on the screen."""
        return self.app.js("""
          const r = document.querySelector(arguments[0]).getBoundingClientRect();
          return [Math.round(window.screenX + r.left + r.width * arguments[1]),
                  Math.round(window.screenY + r.top + r.height * arguments[2])];""", css, fx, fy)

    def wheel(self, css, clicks, up=True):
        """Wheel clicks with the pointer over the element, as a mouse wheel sends them; returns once the
        page has had them and the smooth scroll they started has come to rest."""
        x, y = self.screen_point(css)
        self.xdotool("mousemove", str(x), str(y))
        seen = self.app.input_seen("wheel")
        self.xdotool("click", "--repeat", str(clicks), "--delay", "60", "4" if up else "5")
        self.app.wait_input("wheel", seen + clicks)
        self.wait_scroll_rest(css)

    def press_keys(self, *keys):
        """Keys as the keyboard sends them (X key names: Prior, Next, Home, End, Up, Down); returns once
        the page has had them all."""
        seen = self.app.input_seen("keyup")
        self.xdotool("key", "--delay", "80", *keys)
        self.app.wait_input("keyup", seen + len(keys))

    def wait_scroll_rest(self, css, frames=10, timeout=15):
        """Waits until the box's scroll position has stayed put for `frames` frames drawn in a row: the
        end of a smooth scroll, which this web view announces with no event. Returns the position."""
        return self.app.js_async("""
          const [css, frames, done] = arguments;
          const box = document.querySelector(css);
          let last = box.scrollTop, still = 0;
          const tick = () => {
            if (box.scrollTop === last) still += 1;
            else [last, still] = [box.scrollTop, 0];
            if (still >= frames) done(last);
            else requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);""", css, frames, timeout=timeout, what=f"{css!r} to stop scrolling")

    def drag_scrollbar(self, css, dy, hold=0.0):
        """Presses the scrollbar's thumb of a scrolling box, moves it by dy px in steps, holds it still
        for `hold` seconds and lets go."""
        x, y = self.app.js("""
          const b = document.querySelector(arguments[0]);
          const r = b.getBoundingClientRect();
          const bar = r.width - b.clientWidth;
          const thumb = b.clientHeight * b.clientHeight / b.scrollHeight;
          const at = r.top + b.scrollTop / b.scrollHeight * b.clientHeight + thumb / 2;
          return [Math.round(window.screenX + r.right - Math.max(2, bar / 2)), Math.round(window.screenY + at)];""",
                           css)
        # The pointer comes onto the thumb from beside the box, so the page sees it arrive there.
        self.xdotool("mousemove", str(x - 40), str(y))
        seen = self.app.input_seen("mousemove")
        self.xdotool("mousemove", str(x), str(y))
        self.app.wait_input("mousemove", seen + 1)
        # Press, a hand's pace down the track, still for `hold` and release, in one go: the pauses are
        # the gesture itself, not waits, and on a loaded machine one xdotool keeps them as given.
        steps = 8
        gesture = ["mousedown", "1"]
        for i in range(1, steps + 1):
            gesture += ["mousemove", str(x), str(round(y + dy * i / steps)), "sleep", "0.03"]
        gesture += ["sleep", str(hold), "mouseup", "1"]
        seen = self.app.input_seen("mouseup")
        self.xdotool(*gesture)
        self.app.wait_input("mouseup", seen + 1)

    def wait_process_ended(self, pid, timeout=15):
        """Processes the window's tasks leave behind are adopted by the test process: a killed one stays
        a zombie, which `kill -0` still finds, until it is reaped here."""
        def ended():
            reap_adopted()
            return _proc_status(pid) is None
        self.wait_for(ended, timeout, f"process {pid} to end")
