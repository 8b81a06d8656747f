"""A run as it really is, in the real window: its session shows it live wherever it is opened from,
after the user left its project and came back, and each step once although the agent stores every
step while the page shows it live."""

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


if __name__ == "__main__":
    unittest.main()
