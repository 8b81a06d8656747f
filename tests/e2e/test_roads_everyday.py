"""Everyday use in the real window: the keyboard alone (real key presses through the X server), a long
session index, and a screen no larger than the window's minimum size."""

import json
import os
import subprocess
import time
import unittest

from harness import _services, _start_reporting, display
from roads import RoadTestCase


def write_index(project, count, titled=lambda i: f"Session {i:06d}"):
    """A session index of `count` entries; entry 0 has the latest activity, so it is listed first."""
    sessions = project / ".velmir" / "sessions"
    sessions.mkdir(parents=True, exist_ok=True)
    now = time.time()
    index = {f"s{i:06d}": {"title": titled(i), "created_at": now - i, "last_activity": now - i,
                           "status": "active"} for i in range(count)}
    (sessions / "sessions_index.json").write_text(json.dumps(index), encoding="utf-8")


class KeySteps(RoadTestCase):
    """Steps of a user at the keyboard (no tests of its own)."""

    def keys(self, *names):
        """Real key presses, typed by the X server into the window that has the input focus; returns
        once the page has had them."""
        self.press_keys(*names)

    def type_text(self, text):
        seen = self.app.input_seen("keyup")
        subprocess.run(["xdotool", "type", "--delay", "60", text], env=dict(os.environ, DISPLAY=self.x_display()),
                       check=True, timeout=30)
        self.app.wait_input("keyup", seen + len(text))

    def screenshot(self, name):
        """The screen the window is on, as a PNG among the artifacts."""
        path = self.app.artifacts / f"{name}.png"
        subprocess.run(["import", "-window", "root", str(path)], env=dict(os.environ, DISPLAY=self.x_display()),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
        return path

    def focus_window(self):
        found = subprocess.run(["xdotool", "search", "--name", "^Velmir$"],
                               env=dict(os.environ, DISPLAY=self.x_display()),
                               capture_output=True, text=True, timeout=30).stdout.split()
        self.assertTrue(found, "the window is not on the X server")
        subprocess.run(["xdotool", "windowfocus", "--sync", found[-1]], env=dict(os.environ, DISPLAY=self.x_display()),
                       check=True, timeout=30)

    def tab_to(self, wanted, key="shift+Tab", presses=25):
        """Presses Tab (or Shift+Tab) until the focused element's class holds `wanted`."""
        for _ in range(presses):
            if wanted in self.focused()[0]:
                return
            self.keys(key)
        self.fail(f"{key} never reached {wanted!r}; focus is on {self.focused()}")

    def focused(self):
        """What has the keyboard focus: [class, data-session or data-path]."""
        return self.app.js("const e = document.activeElement; "
                           "return [e.className, e.dataset.session || e.dataset.path || ''];")

    def active_session(self):
        return self.app.js("const e = document.querySelector('.session-row.active'); "
                           "return e ? e.dataset.session : '';")



class KeyboardRoad(KeySteps):
    """A user who never touches the mouse after opening the window."""

    def test_sessions_and_projects_switch_by_keyboard(self):
        names = ["alpha", "bravo", "gamma", "delta", "echo"]
        write_index(self.project, len(names), lambda i: names[i])
        other = self.workspace / "other-project"
        other.mkdir()
        self.app.invoke("add_recent_project", {"path": str(other), "name": "other-project"})
        self.reload()
        # Start-up has listed the recent projects before the user opens one.
        self.find(f'.rail-item[data-path="{other}"]')
        self.open_project()
        self.wait_for(lambda: self.active_session() == "s000000", what="the latest session open")

        self.focus_window()
        self.find(".session-search").click()
        self.type_text("gam")
        self.keys("Return")
        self.wait_for(lambda: self.active_session() == "s000002", what="Enter in the search to open gamma")

        # Opening a session hands the focus to the composer; back to the search, cleared, and down.
        self.tab_to("session-search")
        self.keys("ctrl+a", "BackSpace", "Down")
        self.assertEqual(self.focused(), ["session-row active", "s000002"])
        self.keys("Down", "Down")
        self.assertEqual(self.focused()[1], "s000004")
        self.app.screenshot("keyboard-road-session-focus")
        self.keys("Up", "Return")
        self.wait_for(lambda: self.active_session() == "s000003", what="Enter on a row to open it")
        self.assertEqual(self.app.js("return document.querySelector('[data-session=\"s000003\"]')"
                                     ".getAttribute('aria-selected')"), "true")

        # Back through the tab stops to the rail: one stop for the whole project list.
        self.tab_to("rail-item")
        self.assertEqual(self.focused()[1], str(self.project))
        self.app.screenshot("keyboard-road-rail-focus")
        self.keys("Down")
        self.assertEqual(self.focused()[1], str(other))
        self.keys("space")
        self.wait_for(lambda: self.app.js("const e = document.querySelector('.rail-item.active'); "
                                          "return e && e.getAttribute('aria-selected') === 'true' "
                                          "&& e.dataset.path;") == str(other),
                      what="Space on the rail to open the other project")


class FocusRingRoad(KeySteps):
    """Tab through the window: every stop shows where the focus is."""

    def test_every_focused_control_shows_the_ring(self):
        # The ring's colour stands out 3:1 from every background of both themes.
        for background in [(0xF8,) * 3, (0xF3,) * 3, (0xEC,) * 3, (0xFF,) * 3, (0x10,) * 3, (0x16,) * 3,
                           (0x1E,) * 3, (0x18,) * 3]:
            self.assertGreaterEqual(contrast(RING, background), 3, background)
        if not self.all(f'.rail-item[data-path="{self.project}"]'):
            self.open_project()
        self.find(".chat-input")
        self.focus_window()
        self.find(".session-search").click()
        seen, bare = [], []
        for _ in range(40):
            element = self.app.js("return document.activeElement")
            key = self.app.js("const e = arguments[0]; return [...document.querySelectorAll('*')].indexOf(e)",
                              element)
            if key in seen:
                break
            seen.append(key)
            missing = without_focus_ring(self.app, element)
            if missing:
                bare.append(missing)
            self.keys("Tab")
        self.assertGreater(len(seen), 5)
        self.assertEqual(bare, [])


class LongSessionIndex(KeySteps):
    """A repository whose session index holds 100,000 entries."""

    def test_only_visible_rows_are_drawn_and_the_keys_reach_the_end(self):
        write_index(self.project, 100_000)
        self.open_project()
        self.wait_for(lambda: self.active_session() == "s000000", timeout=60, what="the first session open")
        self.assertLess(len(self.all(".session-row")), 80)

        self.focus_window()
        self.find(".session-row.active").click()
        self.keys("End")
        self.wait_for(lambda: self.focused()[1] == "s099999", what="End to reach the last session")
        self.keys("Return")
        self.wait_for(lambda: self.active_session() == "s099999", what="the last session to open")
        self.assertLess(len(self.all(".session-row")), 80)

        # The search filters all 100,000, and Enter opens the first match.
        self.find(".session-search").click()
        self.type_text("054321")
        self.wait_for(lambda: len(self.all(".session-row")) == 1, what="one match")
        self.keys("Return")
        self.wait_for(lambda: self.active_session() == "s054321", what="the match to open")


def small_display(geometry):
    proc, number = _start_reporting(["Xvfb", "-displayfd", "{fd}", "-screen", "0", geometry,
                                     "-nolisten", "tcp"], "Xvfb")
    _services.append(proc)
    return ":" + number


class SmallScreen(RoadTestCase):
    """An 800x600 screen: the window's default 1200x800 does not fit it."""

    @classmethod
    def setUpClass(cls):
        cls.extra_env = {"DISPLAY": small_display("800x600x24")}
        super().setUpClass()

    def test_the_window_opens_within_the_screen(self):
        size = self.app.js("return [window.innerWidth, window.innerHeight]")
        self.assertEqual(size, [800, 600])



RING = (0x41, 0x76, 0xE6)  # the focus ring's colour


def contrast(a, b):
    def lum(c):
        c = [v / 255 for v in c]
        c = [v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4 for v in c]
        return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]
    hi, lo = sorted([lum(a), lum(b)], reverse=True)
    return (hi + 0.05) / (lo + 0.05)


def without_focus_ring(app, element):
    """'' when the focused element, the box around it (the composer's) or its drawn part (a rail item's
    icon) shows the ring colour in an outline, border or shadow; else what it is."""
    return app.js("""
        const el = arguments[0], ring = 'rgb(65, 118, 230)';
        const near = [el, el.parentElement, el.parentElement?.parentElement, ...el.children];
        const shows = (e) => { const s = getComputedStyle(e);
          return [s.boxShadow, s.outlineStyle !== 'none' ? s.outlineColor : '', s.borderTopColor,
                  s.borderBottomColor].some((v) => v && v.includes(ring)); };
        return near.some((e) => e && shows(e)) ? '' : (el.dataset.field || el.dataset.action || el.className);""",
                  element)


def hidden_model_actions(app):
    """The model table's Delete buttons not wholly inside the table's box."""
    return app.js("""
        return [...document.querySelectorAll('.model-table [data-action="delete"]')].filter((b) => {
          const r = b.getBoundingClientRect(), box = b.closest('.model-table-wrap').getBoundingClientRect();
          return r.left < box.left || r.right > box.right + 0.5;
        }).map((b) => b.closest('tr').dataset.modelKey);""")


def outside_view(app, element):
    """The boxes around the element that cut it or its focus ring (4 px around it) off."""
    return app.js("""
        const el = arguments[0];
        const r = el.getBoundingClientRect();
        const out = [];
        for (let box = el.parentElement; box; box = box.parentElement) {
          const root = box === document.body;
          const b = root ? { top: 0, bottom: innerHeight, left: 0, right: innerWidth } : box.getBoundingClientRect();
          const clips = root || getComputedStyle(box).overflow !== 'visible';
          if (clips && (r.top - 4 < b.top || r.bottom + 4 > b.bottom || r.left - 4 < b.left || r.right + 4 > b.right))
            out.push(box.className || box.tagName);
        }
        return out;""", element)


class SmallScreenLargeText(KeySteps):
    """The smallest window with 1.5x text: the page is 533x400 CSS pixels."""

    @classmethod
    def setUpClass(cls):
        cls.extra_env = {"DISPLAY": small_display("800x600x24"), "GDK_DPI_SCALE": "1.5"}
        super().setUpClass()

    def overlaps(self, css):
        """In each row matching css: neighbouring cells drawn over each other, and cells narrower than 40
        pixels."""
        return self.app.js("""
            const bad = [];
            document.querySelectorAll(arguments[0]).forEach((row, r) => {
              const boxes = [...row.children].map((e) => e.getBoundingClientRect());
              // A sticky cell slides over its neighbour when the row scrolls sideways, by design.
              const sticky = [...row.children].map((e) => getComputedStyle(e).position === 'sticky');
              boxes.forEach((b, i) => { if (b.width < 40) bad.push(['narrow', r, i]);
                if (i && !sticky[i] && boxes[i - 1].right > b.left + 1) bad.push(['over', r, i]); });
            });
            return bad;""", css)

    def press(self, css):
        # The driver's clicks miss at a text scale other than 1 (it places them unscaled); this test is
        # about the layout, so the buttons are pressed from the page.
        self.find(css)
        self.app.js("document.querySelector(arguments[0]).click()", css)

    def test_tables_chips_and_composer_hold(self):
        write_index(self.project, 3)
        jobs = self.project / ".velmir" / "jobs"
        jobs.mkdir(parents=True)
        for i, status in enumerate(["completed", "failed", "interrupted"]):
            (jobs / f"job_{i}.json").write_text(json.dumps(
                {"job_id": f"job_{i}", "status": status, "command": "npm run build -- --watch",
                 "started_at": f"2026-12-13T07:0{i}:00"}), encoding="utf-8")
        self.press(".rail-add")
        self.find(".session-row.active", timeout=60)
        self.find(".job-chip", timeout=20)
        clipped = self.app.js("return [...document.querySelectorAll('.job-chip-id')]"
                              ".filter((e) => e.scrollWidth > e.clientWidth + 1).length")  # +1: sub-pixel text widths
        self.assertEqual(clipped, 0, "a chip shortened its job id")

        self.press(".jobs-toggle")
        self.find(".jobs-panel")
        composer = self.app.js("const r = document.querySelector('.chat-input').getBoundingClientRect(); "
                               "return [r.top, r.bottom, innerHeight];")
        # The chat keeps two fifths of the window with the panel open.
        chat = self.app.js("return document.querySelector('.chat-messages').clientHeight")
        self.assertGreaterEqual(chat, 0.4 * composer[2], "the jobs panel leaves the chat no room")
        self.assertLessEqual(composer[1], composer[2], "the composer is pushed out of the window")

        self.press('[data-action="settings"]')
        self.find(".model-table th")
        self.assertEqual(self.overlaps(".model-table thead tr"), [])
        self.assertEqual(hidden_model_actions(self.app), [])

    def test_every_control_is_in_view_when_it_has_the_focus(self):
        if not self.all(".session-row.active"):
            self.press(".rail-add")
            self.find(".session-row.active", timeout=60)
        cut = []
        for theme, language in [("light", "en"), ("dark", "zh")]:
            self.app.js("const app = document.querySelector('#app')._vnode.component.proxy;"
                        "app.setTheme(arguments[0]); app.state.settings.language = arguments[1];", theme, language)
            cut += [[theme, *c] for c in self.focus_stops_cut_off(f"{theme}-{language}")]
        self.assertEqual(cut, [])

    def focus_stops_cut_off(self, mode):
        """Tabs through the Settings dialog; the stops cut off with their ring."""
        self.app.js("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))")
        self.wait_gone(".settings-modal")
        # The composer's hint shows whole, also once a sent task has emptied it: no scroll bar.
        self.wait_for(lambda: self.find(".chat-input").is_enabled(), 30, "the composer")
        for text in ["a task", ""]:
            self.app.js("document.querySelector('#app')._vnode.component.proxy.state.inputMessage = arguments[0]",
                        text)
            self.app.wait_frames(2)
        fits = self.app.js("const e = document.querySelector('.chat-input'); "
                           "return [e.scrollHeight, e.clientHeight];")
        self.assertLessEqual(fits[0], fits[1] + 1, f"the composer's placeholder is cut off ({mode})")
        self.screenshot(f"small-large-text-session-{mode}")

        self.press('.rail-btn[data-action="settings"]')
        self.find(".settings-modal")
        if mode.startswith("light"):
            self.focus_window()
        self.app.js("document.querySelector('.settings-modal .model-search').focus()")
        self.app.wait_frames(10)
        self.screenshot(f"small-large-text-settings-{mode}")
        seen, cut = [], []
        for _ in range(80):
            element = self.app.js("return document.activeElement")
            key = self.app.js("const e = arguments[0]; return [...document.querySelectorAll('*')].indexOf(e) "
                              "+ ' ' + (e.dataset.field || e.dataset.action || e.className)", element)
            if key in seen:
                break
            seen.append(key)
            # The view follows the focus when it next draws.
            self.app.wait_frames(2)
            where = outside_view(self.app, element)
            if where:
                cut.append([key, where])
            missing = without_focus_ring(self.app, element)
            if missing:
                cut.append([key, "no ring", self.app.js("const e = arguments[0]; return [e.matches(':focus-visible'), getComputedStyle(e).boxShadow, getComputedStyle(e).outlineStyle, getComputedStyle(e).appearance]", element)])
            self.keys("Tab")
        self.assertGreater(len(seen), 20, seen)
        return cut

if __name__ == "__main__":
    unittest.main()
