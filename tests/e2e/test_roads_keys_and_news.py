"""A user who hears the page instead of seeing it and never touches the mouse: real key presses through
the X server, the focus read from document.activeElement after each one, and what the page announces
read from its live regions and from the accessibility tree a screen reader reads (AT-SPI, through
python3-gi). The roads run in name order on one app."""

import json
import os
import subprocess
import unittest

from harness import display, session_bus


def atspi():
    """The AT-SPI client library, talking to the accessibility bus of the app's session bus."""
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = session_bus()
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    Atspi.init()
    return Atspi


def tree_nodes(wanted):
    """[role, name, description, text, attributes, states] of every node of the app's tree for which
    wanted(role, attributes) holds."""
    lib = atspi()
    desktop = lib.get_desktop(0)
    found = []

    def walk(node, depth):
        if node is None or depth > 60:
            return
        role, attrs = node.get_role_name(), node.get_attributes() or {}
        if wanted(role, attrs):
            text_iface = node.get_text_iface()
            text = text_iface.get_text(0, text_iface.get_character_count()) if text_iface else ""
            states = node.get_state_set().get_states()
            found.append([role, node.get_name(), node.get_description(), text, attrs,
                          {lib.StateType(s).value_nick for s in states}])
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), depth + 1)

    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "com.velmir.desktop":
            walk(app, 0)
    return found
from test_roads_everyday import KeySteps, write_index

# Every text the status and alert regions showed, in order, from before the keys that start a run.
START_NEWS_RECORDER = """
const rec = (window.__news = { status: [], alert: [] });
for (const kind of ['status', 'alert']) {
  const region = document.querySelector(`[data-announce="${kind}"]`);
  new MutationObserver(() => rec[kind].push([Math.round(performance.now()), region.textContent.trim()]))
    .observe(region, { childList: true, characterData: true, subtree: true });
}
"""


class KeysAndNewsRoad(KeySteps):

    def focus_window(self):
        # Only the shown one: GTK leaves unmapped windows of the same name behind (a tooltip's, a popup's).
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Velmir$"],
                               env=dict(os.environ, DISPLAY=display()), capture_output=True, text=True,
                               timeout=30).stdout.split()
        self.assertTrue(found, "the window is not on the X server")
        self.xdotool("windowfocus", "--sync", found[-1])

    def active(self, css):
        return self.app.js("return document.activeElement.matches(arguments[0])", css)

    def wait_active(self, css, what):
        self.wait_for(lambda: self.active(css), 15, f"{what}; focus on {self.focused()}")
        self.assertFalse(self.app.js("return document.activeElement === document.body"))

    def tab_until(self, css, key="Tab", presses=40):
        for _ in range(presses):
            if self.active(css):
                return
            self.keys(key)
        self.fail(f"{key} never reached {css!r}; focus is on {self.focused()}")

    def active_attr(self, name, text=None):
        """An attribute of the focused element; with text, the text of the element it names."""
        return self.app.js("const v = document.activeElement.getAttribute(arguments[0]);"
                           "return arguments[1] ? document.getElementById(v).textContent : v;", name, text)

    def news(self):
        return self.app.js("return window.__news")

    def attrs(self, css, *names):
        return self.app.js("const e = document.querySelector(arguments[0]);"
                           "return arguments[1].map((n) => e && e.getAttribute(n));", css, list(names))

    def send_by_keys(self, text):
        self.wait_for(lambda: self.app.js("return !document.querySelector('.chat-input').disabled"), 60,
                      "the composer enabled")
        self.app.js("document.querySelector('.chat-input').focus()")
        self.type_text(text)
        self.keys("Return")

    def test_1_a_fast_run_tells_its_state_and_enter_leaves_the_focus_on_stop(self):
        self.given_a_ready_session()
        self.focus_window()
        self.assertEqual(self.attrs('[data-announce="status"]', "role", "aria-live", "aria-atomic"),
                         ["status", "polite", "true"])
        self.assertEqual(self.attrs('[data-announce="alert"]', "role"), ["alert"])
        self.app.js(START_NEWS_RECORDER)
        started = self.app.js("return performance.now()")
        self.send_by_keys("stream !stream=4500 !rate=1500")
        self.wait_active(".stop-btn", "Enter sends and leaves the focus on Stop")
        self.app.screenshot("keys-news-stop-focused")
        self.wait_idle(120)
        self.wait_for(lambda: any(t.startswith("✅ Done in") for _, t in self.news()["status"]), 15, "done told")
        ended = self.app.js("return performance.now()")
        news = self.news()
        # The environment check may still be told first.
        texts = [t for _, t in news["status"]]
        texts = texts[texts.index("Task started"):]
        self.assertTrue(texts[-1].startswith("✅ Done in"), texts)
        # The lines are not told: at most one text a second, however fast the output comes.
        self.assertLessEqual(len(texts), (ended - started) / 1000 + 2, news["status"])
        self.assertNotIn("chunk", " ".join(texts))
        self.assertEqual(news["alert"], [])
        # Stop left when the run ended: the composer has the focus again.
        self.wait_active(".chat-input", "the composer after the run")
        # What a screen reader finds: a polite status holding the run's end, and an assertive alert.
        regions = tree_nodes(lambda role, attrs: attrs.get("container-live-role") in ("status", "alert")
                             and attrs.get("xml-roles") in ("status", "alert"))
        status = [n for n in regions if n[4]["xml-roles"] == "status"]
        self.assertEqual([(n[0], n[4]["live"]) for n in status], [("status bar", "polite")])
        self.assertTrue(status[0][3].startswith("✅ Done in"), status)
        self.assertEqual([(n[0], n[4]["live"]) for n in regions if n[4]["xml-roles"] == "alert"],
                         [("notification", "assertive")])

    def test_2_tool_output_opens_by_keys_and_copy_shows_with_the_focus(self):
        self.given_a_ready_session()
        self.focus_window()
        self.send_by_keys("tools !steps=3")
        self.wait_idle()
        x, y = self.screen_point(".session-head")
        self.xdotool("mousemove", str(x), str(y))
        # From the Copy of the segment before the run's last observation, Tab goes to its header.
        self.app.js("const heads = document.querySelectorAll('.seg-observation .seg-head');"
                    "heads[heads.length - 1].closest('.seg').previousElementSibling.querySelector('.seg-copy').focus()")
        self.keys("Tab")
        self.assertTrue(self.active(".seg-observation .seg-head"), self.focused())
        self.assertEqual(self.active_attr("aria-expanded"), "false")
        self.keys("Return")
        self.wait_for(lambda: self.active_attr("aria-expanded") == "true", 5, "Enter to expand")
        self.assertFalse(self.app.js("return document.activeElement.closest('.seg').matches('.seg-collapsed')"))
        # In the tree: a button whose state says it is expanded.
        buttons = tree_nodes(lambda role, attrs: role in ("push button", "toggle button"))
        heads = [n for n in buttons if n[1].upper().startswith("OBSERVATION")]
        self.assertEqual(len([n for n in heads if "expanded" in n[5]]), 1, [(n[1], n[5]) for n in heads])
        self.keys("space")
        self.wait_for(lambda: self.active_attr("aria-expanded") == "false", 5, "Space to collapse")
        # The next stop is the segment's Copy, shown while it has the focus though the pointer is away.
        self.keys("Tab")
        self.assertTrue(self.active(".seg-observation .seg-copy"))
        opacity = self.app.js("return getComputedStyle(document.activeElement.parentElement).opacity")
        self.assertEqual(opacity, "1")
        self.app.screenshot("keys-news-copy-focused")

    def test_3_failures_go_to_the_alert_with_their_text(self):
        self.given_a_ready_session()
        self.focus_window()
        self.app.js(START_NEWS_RECORDER)
        self.send_by_keys("break !raise=road-boom")
        self.wait_idle()
        self.wait_for(lambda: any("road-boom" in t for _, t in self.news()["alert"]), 15, "the failure told")
        self.assertEqual(self.attrs(".error-block", "role", "aria-label"), ["group", "Error"])
        alert = tree_nodes(lambda role, attrs: attrs.get("xml-roles") == "alert")
        self.assertEqual(len(alert), 1, alert)
        self.assertIn("road-boom", alert[0][3])
        self.assertIn(["panel", "Error"], [n[:2] for n in tree_nodes(lambda r, a: r == "panel")])

    def test_4_delete_hides_a_session_and_the_focus_stays_in_the_list(self):
        write_index(self.project, 4, lambda i: f"road {i}")
        self.reload()
        self.given_a_ready_session()
        self.focus_window()
        self.app.js("document.querySelector('.session-search').focus()")
        self.keys("Down")
        first = self.focused()[1]
        ids = self.app.js("return [...document.querySelectorAll('.session-row')].map((e) => e.dataset.session)")
        after = ids[ids.index(first) + 1] if ids.index(first) + 1 < len(ids) else ids[ids.index(first) - 1]
        hint = self.app.js("const e = document.activeElement; "
                           "return document.getElementById(e.getAttribute('aria-describedby')).textContent")
        self.assertEqual(hint, "Press Delete to hide this session.")
        rows = tree_nodes(lambda role, attrs: role == "list item" and attrs.get("xml-roles") == "option")
        described = {n[2] for n in rows if n[1].startswith("road ")}
        self.assertEqual(described, {"Press Delete to hide this session."}, rows[:3])
        self.keys("Delete")
        self.wait_for(lambda: self.focused()[1] == after, 10, f"the focus on the next row {after}")
        self.assertNotIn(first, self.app.js(
            "return [...document.querySelectorAll('.session-row')].map((e) => e.dataset.session)"))

    def test_5_jobs_kill_dismiss_and_close_keep_the_focus(self):
        self.given_a_ready_session()
        jobs = self.project / ".velmir" / "jobs"
        jobs.mkdir(parents=True, exist_ok=True)
        for i in range(8):
            (jobs / f"road_gone_{i}.json").write_text(json.dumps(
                {"job_id": f"road_gone_{i}", "status": "interrupted", "command": "make",
                 "started_at": f"2026-12-13T07:0{i}:00"}), encoding="utf-8")
        self.focus_window()
        self.send_by_keys("job !job=120")
        self.wait_idle()
        self.find(".jobs-toggle")
        self.app.js("document.querySelector('.jobs-toggle').focus()")
        self.keys("Return")
        self.find('.job-row [data-action="job-kill"]', 20)
        self.find('.job-row[data-job="road_gone_7"]', 20)
        self.app.js("document.querySelector('[data-action=\"job-kill\"]').closest('.job-row')"
                    ".querySelector('button').focus()")
        self.tab_until('[data-action="job-kill"]', "Tab")
        killed = self.app.js("return document.activeElement.closest('.job-row').dataset.job")
        self.wait_for(lambda: self.page_state("_jobStatuses", killed) == "running", 15, "a poll to see the job")
        self.keys("Return")
        pid = json.loads((jobs / f"{killed}.json").read_text(encoding="utf-8"))["pid"]
        self.wait_process_ended(pid)
        self.wait_for(lambda: self.app.js("return !document.querySelector(arguments[0])",
                                          f'.job-row[data-job="{killed}"] [data-action="job-kill"]'), 30,
                      "Kill to leave at the next poll")
        self.wait_active(f'.job-row[data-job="{killed}"] button', "the focus in the killed job's row")

        rows = self.app.js("return [...document.querySelectorAll('.job-row')].map((e) => e.dataset.job)")
        gone = [r for r in rows if r.startswith("road_gone_")]
        self.app.js("document.querySelector(arguments[0]).focus()", f'[data-job="{gone[0]}"] [data-action="job-dismiss"]')
        self.keys("Return")
        self.wait_active(f'[data-job="{gone[1]}"] [data-action="job-dismiss"]', "Dismiss to the next job")

        # Up through the rows from the last one: the sticky head never covers the focused control.
        self.app.js("const rows = document.querySelectorAll('.job-row');"
                    "rows[rows.length - 1].querySelector('button').focus()")
        covered = []
        for _ in range(40):
            if self.active('[data-action="close-jobs"]'):
                break
            head, top = self.app.js("return [document.querySelector('.jobs-head').getBoundingClientRect().bottom,"
                                    " document.activeElement.getBoundingClientRect().top]")
            if top < head - 1:
                covered.append((self.focused(), head, top))
            self.keys("shift+Tab")
        self.assertTrue(self.active('[data-action="close-jobs"]'), self.focused())
        self.assertEqual(covered, [])
        self.app.screenshot("keys-news-jobs-panel")
        self.keys("Return")
        self.wait_active(".jobs-toggle", "the jobs panel's × to the jobs toggle")

    def test_6_help_and_disclaimer_scroll_by_keys(self):
        self.focus_window()
        for opener, box in (('.rail-btn[data-action="help"]', ".help-modal .doc-body"),
                            ('.chat-header [data-action="disclaimer"]', ".disclaimer-modal .doc-body")):
            self.click(opener)
            self.wait_active(box, f"{box} to take the focus")
            top = lambda: self.app.js("return document.querySelector(arguments[0]).scrollTop", box)  # noqa: E731
            if self.app.js("const b = document.querySelector(arguments[0]);"
                           "return b.scrollHeight <= b.clientHeight;", box):
                self.keys("Escape")  # all of it in view at this size
                self.wait_gone(box)
                continue
            self.keys("Down", "Down", "Next")
            self.wait_for(lambda: top() > 0, 5, f"{box} scrolled by keys")
            self.keys("End")
            self.wait_for(lambda: self.app.js("const b = document.querySelector(arguments[0]);"
                                              "return b.scrollHeight - b.scrollTop - b.clientHeight < 2;", box),
                          5, f"{box} at its end")
            self.app.screenshot(f"keys-news-{box.split()[0][1:]}-end")
            self.keys("Escape")
            self.wait_gone(box)

    def test_7_the_palette_is_a_combobox(self):
        self.given_a_ready_session()
        self.focus_window()
        self.keys("ctrl+k")
        self.wait_active(".palette-input", "the palette's field")
        self.assertEqual(self.attrs(".palette-input", "role", "aria-controls", "aria-label"),
                         ["combobox", "palette-list", "Command Palette"])
        first = self.attrs(".palette-input", "aria-activedescendant")[0]
        self.keys("Down")
        now = self.attrs(".palette-input", "aria-activedescendant")[0]
        self.assertNotEqual(first, now)
        self.assertEqual(self.attrs(f"#{now}", "role", "aria-selected"), ["option", "true"])
        self.app.screenshot("keys-news-palette")
        combo = tree_nodes(lambda role, attrs: role == "combo box")
        self.assertEqual([n[1] for n in combo], ["Command Palette"])
        self.assertTrue({"expanded", "has-popup"} <= combo[0][5], combo)
        lists = tree_nodes(lambda role, attrs: role == "list box" and attrs.get("tag") == "ul")
        self.assertIn("Commands", [n[1] for n in lists])
        self.keys("Escape")

    def test_8_skills_by_keys(self):
        self.focus_window()
        self.click('.chat-header [data-action="skills"]')
        self.wait_active('[data-action="add-skill"]', "the skills dialog")
        self.keys("Return")
        self.wait_active('.skill-form [data-field="name"]', "+ Add Skill into the form")
        self.type_text("Bad-Name")
        self.keys("Return")
        self.wait_for(lambda: self.text_of('.skills-modal [role="alert"]').startswith("Error: "), 15,
                      "the save error in the dialog")
        self.app.screenshot("keys-news-skill-error")
        self.assertTrue(self.active('.skill-form [data-field="name"]'))
        self.keys("ctrl+a")
        self.type_text("road_keys")
        self.keys("Return")
        self.wait_active('[data-action="add-skill"]', "Save back to + Add Skill")
        self.tab_until('[data-skill="road_keys"] [data-action="edit-skill"]')
        self.keys("Return")
        self.wait_active('.skill-form [data-field="description"]', "Edit into its first field")
        self.tab_until('[data-action="save-skill"]')
        self.keys("Return")
        self.wait_active('[data-skill="road_keys"] [data-action="edit-skill"]', "Save back to Edit")
        self.keys("Tab")
        self.assertTrue(self.active('[data-skill="road_keys"] [data-action="delete-skill"]'))
        self.keys("Return")
        self.wait_active('[data-action="cancel-delete"]', "the confirmation")
        confirm = self.attrs(".skill-delete-confirm", "role", "aria-labelledby")
        self.assertEqual(confirm[0], "alertdialog")
        self.assertTrue(self.text_of(f"#{confirm[1]}"))
        self.keys("Tab", "Return")
        self.wait_active('[data-action="add-skill"]', "Delete back to + Add Skill")
        self.wait_for(lambda: not self.all('[data-skill="road_keys"]'), 15, "the skill deleted")
        self.keys("Escape")

    def test_9_settings_theme_radios_and_model_select(self):
        self.focus_window()
        self.keys("ctrl+comma")
        self.find(".settings-modal")
        self.tab_until('[role="radio"]', presses=80)
        checked = self.active_attr("data-theme-value")
        # One tab stop: the next Tab leaves the group.
        self.keys("Tab")
        self.assertFalse(self.active('[role="radio"]'))
        self.keys("shift+Tab", "Right")
        self.wait_for(lambda: self.active_attr("aria-checked") == "true", 5, "Right to check the next")
        self.assertNotEqual(self.active_attr("data-theme-value"), checked)
        self.app.js("document.querySelector('.model-table [data-action=\"select\"]').focus()")
        picked = self.app.js("return document.activeElement.closest('tr').dataset.modelKey")
        self.keys("Return")
        self.wait_active(f'tr.model-row-current[data-model-key="{picked}"] [data-action="edit"]',
                         "Select to the new current row")
        self.app.screenshot("keys-news-settings")
        self.keys("Escape")

    def test_a_closing_a_project_keeps_the_focus_on_the_rail(self):
        for name in ("other-road", "third-road"):
            (self.workspace / name).mkdir(exist_ok=True)
            self.app.invoke("add_recent_project", {"path": str(self.workspace / name), "name": name})
        self.reload()
        self.given_a_ready_session()
        self.focus_window()
        # The session opened hands the focus to the composer first.
        self.wait_active(".chat-input", "the composer after the session opened")
        paths = self.app.js("return [...document.querySelectorAll('.rail-item')].map((e) => e.dataset.path)")
        current = self.app.js("return document.querySelector('.rail-item.active').dataset.path")
        closed = next(p for p in paths if p != current)
        self.app.js("document.querySelector(arguments[0]).focus()", f'.rail-item[data-path="{closed}"]')
        self.assertEqual(self.active_attr("aria-describedby", "text"), "Press Delete to close this project.")
        self.keys("Delete")
        self.wait_active(".rail-item", "the focus on the rail")
        self.assertNotIn(closed, self.app.js(
            "return [...document.querySelectorAll('.rail-item')].map((e) => e.dataset.path)"))

    def test_b_jump_to_latest_gives_the_focus_to_the_messages(self):
        self.given_a_ready_session()
        self.focus_window()
        self.send_by_keys("stream !stream=6000 !rate=300")
        self.find(".stop-btn")
        self.wait_for(lambda: "chunk 200" in self.chat_text(), 60, "output to scroll")
        self.wheel(".chat-messages", 10)
        self.find(".jump-to-bottom", 15)
        self.app.js("document.querySelector('.jump-to-bottom').focus()")
        self.keys("Return")
        self.wait_active(".chat-messages", "Jump to latest to the messages")
        self.app.js("document.querySelector('.stop-btn').click()")
        self.wait_idle()


if __name__ == "__main__":
    unittest.main()
