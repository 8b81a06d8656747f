"""The user's roads through projects, sessions and the chat, in the real window with the stand-in agent.

The tests of a class share one app and run in name order; each sets up what it needs, so one can run alone."""

import json
import os
import signal
import subprocess
import unittest

from harness import alive, process_name
from roads import DONE_LINE, RoadTestCase


class ChatRoadsTest(RoadTestCase):

    def test_1_open_a_project_through_the_folder_picker(self):
        self.app.wait_for_text("Welcome to Velmir")
        self.click(".open-project")
        item = self.find(f'.rail-item[data-path="{self.project}"]')
        self.assertEqual(item.text.strip().splitlines()[0], "R")
        # An empty project gets its first session at once; the header names project and session.
        row = self.find(".session-row.active", timeout=60)
        session_id = row.get_attribute("data-session")
        self.assertTrue(session_id)
        self.assertEqual(self.text_of(".chat-title"), f"road-project — {session_id}")
        self.assertIn("Start a conversation", self.chat_text())
        self.assertTrue(self.find(".chat-input").is_enabled())

    def test_2_new_session(self):
        self.given_a_ready_session()
        before = {r.get_attribute("data-session") for r in self.all(".session-row")}
        self.click_text(".session-new", "New")
        self.wait_for(lambda: len(self.all(".session-row")) == len(before) + 1, 60, "a new row")
        current = self.find(".session-row.active").get_attribute("data-session")
        self.assertNotIn(current, before)
        self.assertTrue(self.text_of(".chat-title").endswith(current))
        self.assertIn("Start a conversation", self.chat_text())

    def test_3_send_a_task_and_watch_it_stream_and_finish(self):
        self.given_a_ready_session()
        self.send_task("Write the road report !iterations=2")
        self.find(".user-bubble")
        self.assertEqual(self.text_of(".user-bubble"), "Write the road report !iterations=2")
        # While it runs: Stop instead of Send, and the progress bar.
        self.find(".agent-block")
        self.wait_for_chat(DONE_LINE)
        self.wait_idle()
        text = self.chat_text()
        self.assertEqual(len(DONE_LINE.findall(text)), 1, text)
        self.assertTrue(self.all(".seg"), "the agent's output shows as segments")
        self.assertFalse(self.all(".progress-bar"))
        self.assertEqual(self.find(".chat-input").get_attribute("value"), "")

    def test_4_stop_a_running_task(self):
        self.given_a_ready_session()
        self.send_task("Wait for me !sleep=30")
        self.wait_for_chat("⏳ waiting 30 s")
        self.click(".stop-btn")
        self.wait_for_chat("⏹ Task stopped", timeout=10)
        self.wait_idle(10)
        self.assertNotIn("Wait for me", self.text_of(".session-row.running"))
        done_before = len(DONE_LINE.findall(self.chat_text()))
        self.wait_for(lambda: not self.processes_running("Wait for me"), 15, "the stopped agent to exit")
        # Whatever the stopped run might still send would arrive before the next run's end.
        self.send_task("After the stop")
        self.wait_for(lambda: len(DONE_LINE.findall(self.chat_text())) == done_before + 1, 60, "the next run")
        between = self.chat_text().split("⏹ Task stopped")[-1].split("After the stop")[0]
        self.assertFalse(DONE_LINE.search(between), between)

    def test_5_reopen_a_session_and_see_its_history_rebuilt(self):
        self.given_a_ready_session()
        self.send_task("Remember the lighthouse")
        self.wait_for_chat(DONE_LINE)
        self.wait_idle()
        session_id = self.find(".session-row.active").get_attribute("data-session")
        # A restarted page has nothing in memory: everything shown comes from the session's files.
        self.reload()
        row = self.find(f'.session-row[data-session="{session_id}"]', timeout=60)
        row.click()
        self.wait_for_chat("Remember the lighthouse")
        self.assertIn("Remember the lighthouse", self.texts_of(".user-bubble"))
        self.assertTrue(self.all(".agent-block"), "the agent's turn is rebuilt as a block")
        self.assertNotIn("Start a conversation", self.chat_text())

    def test_6_see_a_background_job_read_its_log_and_kill_it(self):
        self.given_a_ready_session()
        self.send_task("Start the dev server !job=120")
        self.wait_for_chat(DONE_LINE)
        toggle = self.find(".jobs-toggle", timeout=30)
        self.assertEqual(toggle.text.strip(), "Jobs 1")
        chip = self.text_of(".job-chip")
        job_id, _, status = chip.partition(" · ")
        self.assertTrue(job_id.startswith("job_"), chip)
        self.assertEqual(status, "running")
        record = self.project / ".velmir" / "jobs" / f"{job_id}.json"
        pid = json.loads(record.read_text(encoding="utf-8"))["pid"]

        toggle.click()
        row = f'.job-row[data-job="{job_id}"]'
        self.find(row)
        self.assertIn("sleep 120", self.text_of(f"{row} .job-command"))
        self.click(f'{row} [data-action="job-log"]')
        self.wait_for(lambda: "job started" in self.text_of(f"{row} .job-log"), 15, "the job's log")

        # The jobs are polled every 5 s; one poll sees the job running before it goes.
        self.wait_for(lambda: self.page_state("_jobStatuses", job_id) == "running", 15, "a poll to see the job")
        self.click(f'{row} [data-action="job-kill"]')
        self.wait_process_ended(pid)
        # The next poll finds the job gone: its row says so and the chat announces it once.
        self.wait_for(lambda: self.text_of(f"{row} .job-status") == "interrupted", 30, "the new status")
        self.assertFalse(self.all(f'{row} [data-action="job-kill"]'))
        self.assertIn("Interrupted by app/process stop", self.text_of(row))
        self.wait_for_chat(f"Job {job_id}: interrupted", timeout=15)
        self.assertEqual(self.chat_text().count(f"Job {job_id}: interrupted"), 1)

    def test_7_kill_never_touches_the_apps_own_processes_and_asks_for_any_other(self):
        self.given_a_ready_session()
        jobs = self.project / ".velmir" / "jobs"
        before = {p.name for p in jobs.glob("*.json")}
        self.send_task("Start another server !job=120")
        self.wait_for_chat(DONE_LINE)
        self.wait_for(lambda: {p.name for p in jobs.glob("*.json")} - before, 30, "the new record")
        record = jobs / ({p.name for p in jobs.glob("*.json")} - before).pop()
        job = json.loads(record.read_text(encoding="utf-8"))
        job_id, job_pid = job["job_id"], job["pid"]
        row = f'.job-row[data-job="{job_id}"]'
        if not self.all(".job-row"):  # the panel is closed (this road ran alone)
            self.click(".jobs-toggle", timeout=30)
        self.find(f'{row} [data-action="job-kill"]', timeout=30)
        web = [p for p in self.app.processes() if process_name(p).startswith("WebKitWebProc")]
        self.assertTrue(web, "the window has a web process")
        # A process outside the app's tree, as a job left from an earlier start of the app would be.
        out = subprocess.run(["setsid", "sh", "-c", "sleep 600 >/dev/null 2>&1 & echo $!"],
                             capture_output=True, text=True, check=True).stdout
        stranger = int(out)
        try:
            # The record names the window's own web process: refused whatever it says, the page lives on.
            job["pid"] = web[0]
            record.write_text(json.dumps(job), encoding="utf-8")
            self.click(f'{row} [data-action="job-kill"]')
            self.wait_for_chat(f"Kill {job_id}: pid {web[0]} is not job {job_id}'s process: it is this app's own",
                               timeout=15)
            self.assertTrue(alive(web[0]), "the web process was signalled")
            # Another process: shown as /proc has it, killed only once confirmed in the panel.
            job["pid"] = stranger
            record.write_text(json.dumps(job), encoding="utf-8")
            self.click(f'{row} [data-action="job-kill"]')
            self.find(f"{row} .job-confirm", timeout=15)
            self.assertEqual(self.text_of(f"{row} .job-confirm-command"), "sleep 600")
            self.assertTrue(alive(stranger), "killed before the user confirmed")
            self.click(f'{row} [data-action="job-kill-confirm"]')
            self.wait_process_ended(stranger)
            self.assertFalse(self.all(f"{row} .job-confirm"))
        finally:
            for pid in (stranger, job_pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

if __name__ == "__main__":
    unittest.main()
