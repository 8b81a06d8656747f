"""Every event of a run lands in its own session, whatever the user opens meanwhile, and no value the
agent prints chooses the page's structure: real clicks on the session rows, the stand-in agent."""

import json
import time
import unittest
from pathlib import Path

from roads import DONE_LINE, RoadTestCase

KINDS = Path(__file__).resolve().parents[1] / "fixtures" / "hostile" / "segment_kinds.jsonl"


def store_sessions(project, sessions):
    """Stored sessions as the agent keeps them; the first given is the most recently active."""
    folder = project / ".velmir" / "sessions"
    folder.mkdir(parents=True)
    now = time.time()
    index = {}
    for age, (sid, messages) in enumerate(sessions):
        index[sid] = {"title": sid, "created_at": now - 100, "last_activity": now - 10 * age,
                      "status": "active"}
        (folder / f"{sid}.json").write_text(json.dumps({"messages": messages}), encoding="utf-8")
    (folder / "sessions_index.json").write_text(json.dumps(index), encoding="utf-8")


def turns(name, count):
    out = []
    for i in range(1, count + 1):
        out += [{"role": "user", "content": f"question {name}{i}"},
                {"role": "assistant", "content": f"answer {name}{i}"}]
    return out


class SessionSwitchRoadTest(RoadTestCase):
    """Stored sessions A and B; a run in A that prints five lines a second; B opened during it."""

    LINES = 75

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        store_sessions(cls.project, [("sess-a", turns("A", 1)), ("sess-b", turns("B", 3))])

    def open_session(self, sid):
        self.click(f'.session-row[data-session="{sid}"]')
        self.find(f'.session-row.active[data-session="{sid}"]')

    def assert_shows_b(self):
        self.wait_for_chat("answer B3")
        self.assertEqual(self.texts_of(".user-bubble"), ["question B1", "question B2", "question B3"])
        text = self.chat_text()
        for i in (1, 2, 3):
            self.assertIn(f"answer B{i}", text)
        self.assertNotIn("chunk", text)
        self.assertNotIn("Slow lines", text)

    def test_a_switch_during_a_run_keeps_each_session_whole(self):
        self.set_api_key_in_config()
        self.open_project()
        self.assertEqual(self.find(".session-row.active").get_attribute("data-session"), "sess-a")
        self.wait_for_chat("answer A1")
        self.app.listen("react-event")
        self.send_task(f"Slow lines !stream={self.LINES} !rate=5")
        self.wait_for_chat("📝 chunk 8:")

        # B, never opened before, then back and forth while A's lines arrive, at every phase of a line's
        # way from its arrival to its frame: B shows only its own stored messages.
        self.open_session("sess-b")
        self.assert_shows_b()
        for pause in (0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5):
            self.open_session("sess-a")
            self.wait_for_chat("Slow lines")
            time.sleep(pause)
            self.open_session("sess-b")
            self.assert_shows_b()
        self.app.wait_for_event("react-event", lambda e: isinstance(e, dict)
                                and e.get("type") == "complete", timeout=60)
        self.assert_shows_b()
        self.assertFalse(self.all(".stop-btn"), "B runs nothing")

        self.open_session("sess-a")
        self.wait_for_chat(DONE_LINE)
        text = self.chat_text()
        self.assertEqual(self.texts_of(".user-bubble")[:1], ["question A1"])
        self.assertIn("Slow lines", self.texts_of(".user-bubble")[-1])
        for i in range(1, self.LINES):
            if i % 20:
                self.assertEqual(text.count(f"📝 chunk {i}:"), 1, f"chunk {i} once in A")
        self.assertEqual(len(DONE_LINE.findall(text)), 1)


class AgentOutputRoadTest(RoadTestCase):
    """What an agent prints decides nothing about the page's structure or a run's outcome."""

    def test_a_segment_kind_never_draws_an_overlay_or_a_notice(self):
        self.set_api_key_in_config()
        self.open_project()
        self.send_task(f"Show the file !cat={KINDS}")
        self.wait_for_chat("END-OF-KINDS")
        self.wait_idle()
        text = self.chat_text()
        for mark in ("KIND-OVERLAY", "KIND-TOAST", "KIND-BLOCK", "KIND-PROTO", "KIND-CONSTRUCTOR"):
            self.assertIn(mark, text)
        self.assertEqual(self.app.js(
            "return [...document.querySelectorAll('.modal-overlay, .update-toast, .error-block')]"
            ".map((e) => e.className)"), [])
        self.assertEqual(len(self.all(".seg-other")), 5)
        # The window takes real clicks and keys: the composer is not covered.
        box = self.find(".chat-input")
        box.click()
        box.send_keys("still mine")
        self.assertEqual(box.get_attribute("value"), "still mine")
        self.app.screenshot("segment-kinds")

    def test_warnings_after_done_leave_a_successful_run_a_success(self):
        self.set_api_key_in_config()
        self.open_project()
        self.app.listen("react-event")
        # The stand-in writes its warnings to standard error, which the core reads after the done.
        self.send_task("Finish with warnings !stderr=odd")
        events = self.app.wait_for_event("react-event", lambda e: isinstance(e, dict)
                                         and e.get("type") == "complete", timeout=60)
        types = [e.get("type") for e in events if isinstance(e, dict)]
        self.assertLess(types.index("done"), types.index("error"), "a warning arrives after the done")
        self.wait_idle()
        self.wait_for_chat(DONE_LINE)
        self.assertEqual(self.all(".error-block"), [])
        self.assertNotIn("stand-in warning", self.chat_text())


if __name__ == "__main__":
    unittest.main()
