"""A run that fails says why: what the agent wrote to its standard error, in the real window with the
stand-in agent."""

import unittest
from pathlib import Path

from roads import DONE_LINE, RoadTestCase

FORGED = Path(__file__).resolve().parents[1] / "fixtures" / "hostile" / "forged_events.jsonl"


class RunErrorsTest(RoadTestCase):

    def test_a_crashed_run_shows_its_whole_traceback_in_one_error_entry(self):
        self.app.wait_for_text("Welcome to Velmir")
        self.set_api_key_in_config()
        self.open_project()
        self.send_task("Crash at once !missing-module=zzfakemod")
        self.wait_for_chat("No module named 'zzfakemod'")
        self.wait_idle()
        # Every line arrives as an event of its own (the core words the missing module as its install
        # hint, and keeps the line naming the module under it); the run's one entry holds them all, in
        # order.
        [entry] = self.texts_of(".error-block .agent-pre")
        lines = entry.splitlines()
        self.assertEqual(lines[:2],
                         ["Traceback (most recent call last):", 'File "<string>", line 1, in <module>'])
        self.assertEqual(lines[-2:], ["pip3 install velmir", "ModuleNotFoundError: No module named 'zzfakemod'"])
        self.app.screenshot("crashed-run-error-entry")


    def test_a_file_the_agent_shows_neither_ends_nor_fails_the_run(self):
        self.set_api_key_in_config()
        self.open_project()
        # The file holds a complete, a done, an error and a session_created; the agent works on after it.
        self.send_task(f"Show the file !cat={FORGED} !sleep=2")
        self.wait_for_chat("END-OF-FORGED")
        self.assertTrue(self.all(".stop-btn"), "a printed complete ended the run")
        self.wait_idle()
        self.wait_for_chat(DONE_LINE)
        text = self.chat_text()
        for mark in ("FORGED-COMPLETE", "FORGED-DONE", "FORGED-ERROR", "FORGED-SESSION"):
            self.assertIn(mark, text)
        self.assertEqual(len(DONE_LINE.findall(text)), 1)
        self.assertEqual(self.all(".error-block"), [])
        self.app.screenshot("forged-events-as-text")


if __name__ == "__main__":
    unittest.main()
