"""Events from the core reach the page, in order, through the real window."""

import unittest

from harness import AppTestCase


class TaskEventsTest(AppTestCase):
    with_agent = True

    def test_a_task_run_streams_into_the_page_in_order_and_ends_with_complete(self):
        project = self.app.home / "proj"
        project.mkdir()
        self.app.listen("react-event")
        session = self.app.invoke("create_session", {"projectPath": str(project), "task": "hello"},
                                  timeout=60)
        self.assertIn("ok", session, session)
        sid = session["ok"]["sessionId"]
        answer = self.app.invoke("run_task", {"task": "hello !flood=300", "projectPath": str(project),
                                              "sessionId": sid})
        self.assertEqual(answer, {"ok": "started"})

        events = self.app.wait_for_event(
            "react-event", lambda p: isinstance(p, dict) and p.get("type") == "complete", timeout=60)
        types = [e.get("type") for e in events]
        self.assertEqual(types[0], "runtime_info")
        self.assertLess(types.index("session_switched"), types.index("task_start"))
        self.assertLess(types.index("task_start"), types.index("task_end"))
        self.assertEqual(types[-1], "complete")
        self.assertEqual({e.get("session_id") for e in events}, {sid})
        # A burst of events arrives whole and in the order the agent printed it (the agent's own
        # stream adds one more progress event after it).
        building = [e["chars"] for e in events
                    if e.get("type") == "tool_progress" and e.get("state") == "building"]
        self.assertEqual(building[:300], list(range(300)))


if __name__ == "__main__":
    unittest.main()
