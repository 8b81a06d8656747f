"""Big output in the real window: a block of thousands of segments and a stored observation of 20 MB
keep the page's element count bounded, draw the newest part at once and the rest on request, and
the page keeps answering throughout."""

import concurrent.futures
import json
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains

from roads import RoadTestCase

# Only a guard against a page that stopped answering: speed is measured in bench/.
HANG_S = 20
STEPS = 3_000
OBSERVATION_LINES = 200_000  # 100 characters each: 20 MB
PIECE = 256 * 1024
AFTER_OBSERVATION = "after the big observation"

CHAT_ELEMENTS_JS = "return document.querySelectorAll('.chat-messages *').length"


def observation_line(i):
    return f"{i:09d} " + "o" * 89 + "\n"


class BigOutputTest(RoadTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        sessions = cls.project / ".velmir" / "sessions"
        sessions.mkdir(parents=True)
        now = time.time()
        index = {"big": {"title": "big observation", "created_at": now, "last_activity": now,
                         "status": "active"}}
        (sessions / "sessions_index.json").write_text(json.dumps(index), encoding="utf-8")
        big = "".join(observation_line(i) for i in range(OBSERVATION_LINES))
        messages = [{"role": "user", "content": "read the log", "timestamp": now},
                    {"role": "assistant", "content": "Thought: reading",
                     "tool_calls": [{"function": {"name": "read_file", "arguments": "{}"}}], "timestamp": now},
                    {"role": "tool", "content": big, "timestamp": now},
                    {"role": "assistant", "content": f"Thought: {AFTER_OBSERVATION}", "timestamp": now}]
        (sessions / "big.json").write_text(json.dumps({"messages": messages}), encoding="utf-8")

    def answers(self, script, *args):
        """Runs a script in the page; fails when the page does not answer within HANG_S."""
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=1)
        try:
            return pool.submit(self.app.js, script, *args).result(timeout=HANG_S)
        except concurrent.futures.TimeoutError:
            self.fail(f"the page did not answer for {HANG_S} s")
        finally:
            pool.shutdown(wait=False)

    def open_big_session(self):
        self.set_api_key_in_config()
        self.open_project()
        self.wait_for_chat(AFTER_OBSERVATION)

    def test_1_a_stored_observation_of_20_mb_is_drawn_a_piece_at_a_time(self):
        self.open_big_session()
        self.click(".seg-observation .seg-head")
        self.find(".seg-observation .text-piece")
        drawn = lambda: self.answers(  # noqa: E731
            "return [...document.querySelectorAll('.seg-observation .text-piece')].map((p) => p.textContent)")
        pieces = drawn()
        self.assertEqual(len(pieces), 1)
        self.assertLessEqual(len(pieces[0]), PIECE)
        self.assertTrue(pieces[0].startswith(observation_line(0)), pieces[0][:200])
        self.assertTrue(pieces[0].endswith("\n"))
        self.assertIn("Show more", self.text_of(".seg-observation .show-more"))
        self.click(".seg-observation .show-more")
        self.wait_for(lambda: len(drawn()) == 2, what="a second piece")
        lines = "".join(drawn()).splitlines(keepends=True)
        self.assertEqual(lines, [observation_line(i) for i in range(len(lines))])
        # The whole result reached the page (the core hands it over a piece at a time): what is drawn
        # and what is left make up all of it.
        left = int("".join(c for c in self.text_of(".seg-observation .show-more").split("(")[1] if c.isdigit()))
        self.assertEqual(len("".join(drawn())) + left, OBSERVATION_LINES * 100)
        self.assertLess(self.answers(CHAT_ELEMENTS_JS), 1_000)
        self.app.screenshot("big-observation-pieces")

    def test_2_a_block_of_thousands_of_segments_draws_its_newest(self):
        self.open_big_session()
        self.send_task(f"Many steps !steps={STEPS}")
        self.wait_idle(120)
        self.wait_for_chat(f"step {STEPS - 1}")
        self.assertLess(self.answers(CHAT_ELEMENTS_JS), 2_000)
        block = ".entry-agent:has(.show-earlier)"
        hidden = self.text_of(f"{block} .show-earlier")
        self.assertTrue(hidden.startswith("Show earlier steps ("), hidden)
        count = f"return document.querySelectorAll('{block} .seg').length"
        before = self.answers(count)
        self.click(f"{block} .show-earlier")
        self.wait_for(lambda: self.answers(count) == before + 100, what="100 more steps drawn")
        # A segment's copy button stays for the keyboard; it shows, with the time, under the pointer.
        shown = f"return document.querySelectorAll('{block} .seg-actions-shown .seg-copy svg, {block} .seg-time').length"
        self.assertEqual(self.answers(shown), 0)
        first = self.all(f"{block} .seg")[0]
        self.app.js("arguments[0].scrollIntoView({ block: 'center' })", first)
        ActionChains(self.app.driver).move_to_element(first).perform()
        self.wait_for(lambda: self.answers(shown) == 2, what="the copy button and time under the pointer")
        self.app.screenshot("big-block-earlier-steps")


if __name__ == "__main__":
    unittest.main()
