"""The window asks the web process to collect its garbage after a run, and the web process's extension
answers: a big task's garbage does not wait for a rare full collection."""

import unittest

from roads import DONE_LINE, RoadTestCase


class WebCollectorTest(RoadTestCase):
    extra_env = {"VELMIR_LOG": "debug"}

    def test_a_finished_run_is_followed_by_a_collection_in_the_web_process(self):
        self.given_a_ready_session()
        asked = "Asking the web process to collect garbage (a run's end)"
        before = self.app.log_text().count(asked)
        self.send_task("Collect after me !iterations=2")
        self.wait_for_chat(DONE_LINE)
        self.wait_for(lambda: self.app.log_text().count(asked) > before, 15, "a request after the run's end")
        # The extension was loaded into the web process and answered.
        self.wait_for(lambda: "Web process collected garbage" in self.app.log_text(), 15, "the extension's answer")
        self.assertNotIn("Garbage collection not done", self.app.log_text())


if __name__ == "__main__":
    unittest.main()
