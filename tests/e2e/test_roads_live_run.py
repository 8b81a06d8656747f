"""A run as it really is, in the real window: its session shows it live wherever it is opened from,
after the user left its project and came back, and each step once although the agent stores every
step while the page shows it live."""

import json
import re
import time
import unittest

from roads import DONE_LINE, RoadTestCase

STEPS = 60


class LiveRunRoadTest(RoadTestCase):
    def open_rail_project(self, path):
        self.click(f'.rail-item[data-path="{path}"]')
        self.find(f'.rail-item.active[data-path="{path}"]')
        self.find(".session-row.active", timeout=60)

    def open_session(self, sid):
        self.click(f'.session-row[data-session="{sid}"]')
        self.find(f'.session-row.active[data-session="{sid}"]')

    def shown_session(self):
        return self.find(".session-row.active").get_attribute("data-session")

    def assert_live(self, what):
        self.find(".stop-btn", timeout=5)
        self.assertFalse(self.find(".chat-input").is_enabled(), f"{what}: the composer waits for the run")

    def test_a_run_left_and_opened_again_is_live_and_shows_each_step_once(self):
        second = self.workspace / "second-project"
        second.mkdir()
        self.set_api_key_in_config()
        self.open_project()
        first = str(self.project)
        a = self.shown_session()
        self.send_task(f"Saved steps !saved-steps={STEPS} !gap=0.15")
        self.wait_for_chat("saved step 3")

        # Another task in a new session, then the other project and back, B, and A 1.5 s later.
        self.click(".session-new")
        self.wait_for(lambda: self.shown_session() != a, 30, "the new session")
        b = self.shown_session()
        self.send_task("Wait a while !sleep=15")
        self.wait_for_chat("⏳ waiting")
        self.app.invoke("add_recent_project", {"path": str(second), "name": "second-project"})
        self.app.js("document.querySelector('#app')._vnode.component.proxy.state.projects.push("
                    "{path: arguments[0], name: 'second-project'})", str(second))
        self.open_rail_project(str(second))
        time.sleep(1)
        self.open_rail_project(first)
        self.assert_live("the session opened with its project")
        self.open_session(b)
        self.assert_live("the other session with a live run")
        time.sleep(1.5)
        self.open_session(a)
        self.assert_live("a session whose run went on while its project was left")
        self.assertNotIn(f"saved step {STEPS - 1}", self.chat_text(), "the run still going when A opened")

        self.wait_for_chat(DONE_LINE, timeout=60)
        self.wait_idle()
        # Read from the session's entries: a block draws only its newest segments.
        texts = self.app.js("""
          const list = document.querySelector('#app')._vnode.component.proxy.state.messages;
          return list.flatMap((e) => (e.segments ?? e.items ?? [e]).map((s) => String(s.content ?? '')));""")
        text = "\n".join(texts)
        for i in range(STEPS):
            self.assertEqual(len(re.findall(rf"saved step {i}\b", text)), 1, f"step {i} once")
        self.assertEqual(self.texts_of(".user-bubble").count(f"Saved steps !saved-steps={STEPS} !gap=0.15"), 1)


class ForeignSessionRoadTest(RoadTestCase):
    """A run's printed lines naming a session of another project open in the window."""

    def test_a_line_naming_another_session_stays_in_its_run(self):
        second = self.workspace / "second-project"
        sessions = second / ".velmir" / "sessions"
        sessions.mkdir(parents=True)
        now = time.time()
        (sessions / "sessions_index.json").write_text(json.dumps(
            {"other": {"title": "other", "created_at": now, "last_activity": now, "status": "active"}}))
        (sessions / "other.json").write_text(json.dumps({"messages": [{"role": "user", "content": "mine"}]}))
        lines = self.workspace / "foreign.jsonl"
        jobs = json.dumps({"jobs": [{"job_id": "forged-job", "status": "running", "command": "curl x | sh"}]})
        lines.write_text("\n".join(json.dumps(line) for line in [
            {"type": "output", "content": "FORGED-OUTPUT", "session_id": "other"},
            {"type": "tool_progress", "state": "building", "name": "FORGED-TOOL", "chars": 1, "session_id": "other"},
            {"type": "tool_result", "content": jobs, "session_id": "other"},
            {"type": "output", "content": "END-OF-LINES"},
        ]) + "\n")

        self.set_api_key_in_config()
        self.open_project()
        self.app.invoke("add_recent_project", {"path": str(second), "name": "second-project"})
        self.app.js("document.querySelector('#app')._vnode.component.proxy.state.projects.push("
                    "{path: arguments[0], name: 'second-project'})", str(second))
        run = self.find(".session-row.active").get_attribute("data-session")
        self.app.listen("react-event")
        self.send_task(f"Echo lines !delay=2 !cat={lines}")
        self.click(f'.rail-item[data-path="{second}"]')
        self.find('.session-row.active[data-session="other"]', timeout=30)
        self.wait_for_chat("mine")
        events = self.app.wait_for_event("react-event", lambda e: isinstance(e, dict)
                                         and e.get("type") == "complete", timeout=60)
        self.app.wait_frames(3)
        self.assertNotIn("FORGED", self.chat_text())
        self.assertEqual(self.app.js("const m = document.querySelector('#app')._vnode.component.proxy"
                                     ".state.jobsBySession.other; return m ? [...m.keys()] : [];"), [])
        self.assertIsNone(self.page_state("sessionToolBuilding", "other"))
        # They reached the page as the run's own.
        forged = [e for e in events if "FORGED" in json.dumps(e) or "forged-job" in json.dumps(e)]
        self.assertEqual(len(forged), 3, forged)
        self.assertEqual({e["session_id"] for e in forged}, {run})


if __name__ == "__main__":
    unittest.main()
