"""The window asks the web process to give memory back after a run and once it has been quiet, and the
web process's extension answers: a big task's garbage does not wait for a rare full collection, and the
page's own calls (the job list it polls) do not keep the quiet release from coming."""

import unittest

from roads import DONE_LINE, RoadTestCase

RUN_END = "Asking the web process to give memory back (a run's end)"
QUIET = "Asking the web process to give memory back (quiet after use)"


class WebCollectorTest(RoadTestCase):
    extra_env = {"VELMIR_LOG": "debug"}

    def test_a_run_is_followed_by_a_release_then_one_more_after_quiet(self):
        self.given_a_ready_session()
        before = self.app.log_text().count(RUN_END)
        quiet_before = self.app.log_text().count(QUIET)
        self.send_task("Collect after me !iterations=2")
        self.wait_for_chat(DONE_LINE)
        self.wait_for(lambda: self.app.log_text().count(RUN_END) > before, 15, "a request after the run's end")
        # The extension was loaded into the web process and answered.
        self.wait_for(lambda: "Web process gave memory back" in self.app.log_text(), 15, "the extension's answer")
        # Bridge calls go on (the page lists its jobs), yet 10 s after the run's last event the quiet
        # release comes.
        self.app.invoke("get_app_version")
        self.wait_for(lambda: self.app.log_text().count(QUIET) > quiet_before, 40, "the release after quiet")
        self.assertNotIn("Memory not given back", self.app.log_text())


if __name__ == "__main__":
    unittest.main()
