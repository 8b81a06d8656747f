"""One very long line of a task's output, in the real window: it is drawn whole and wrapped, and the page
keeps answering while it arrives and when the task ends (the finished segment is drawn again)."""

import concurrent.futures
import time
import unittest

from roads import RoadTestCase

MIB = 1 << 20
AFTER = "after the long line"
# Only a guard against a page that stopped answering (it took minutes): speed is measured in bench/.
HANG_S = 20

LONG_RUN_JS = """
const [size] = arguments;
const run = 'z'.repeat(size);
const pre = [...document.querySelectorAll('.chat-messages pre')].findLast((p) => p.textContent.includes(run));
if (!pre) return null;
const text = pre.textContent;
const at = text.indexOf(run);
return { cls: pre.className, nodes: pre.childNodes.length, more: text[at + size] === 'z',
         rest: text.slice(at + size, at + size + 60), overflow: pre.scrollWidth - pre.clientWidth };
"""


class LongLineTest(RoadTestCase):

    def probe_until_done(self, before):
        """Calls into the page every 200 ms until the task is over and its next line is shown; each call
        must be answered within HANG_S."""
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=1)
        script = ("return [document.querySelector('.chat-messages').textContent.split(arguments[0]).length - 1,"
                  " !!document.querySelector('.send-btn')]")
        try:
            deadline = time.monotonic() + 120
            probes = 0
            while time.monotonic() < deadline:
                call = pool.submit(self.app.js, script, AFTER)
                try:
                    shown, idle = call.result(timeout=HANG_S)
                except concurrent.futures.TimeoutError:
                    self.fail(f"the page did not answer for {HANG_S} s after {probes} calls")
                probes += 1
                if idle and shown > before:
                    return
                time.sleep(0.2)
            self.fail("the task did not end within 120 s")
        finally:
            pool.shutdown(wait=False)

    def test_1_a_line_of_one_mib_and_a_longer_one_are_drawn_while_the_page_answers(self):
        self.set_api_key_in_config()
        self.open_project()
        cases = [
            (MIB, ""),  # the whole line
            (3_000_000, f"… [{3_000_000 - MIB} bytes not shown]"),  # cut to its first MiB by the core
        ]
        for size, rest in cases:
            with self.subTest(size=size):
                before = self.chat_text().count(AFTER)
                self.send_task(f"One long line !long-output={size}")
                self.probe_until_done(before)
                drawn = self.app.js(LONG_RUN_JS, MIB)
                self.assertIsNotNone(drawn, "the long line is not in the chat")
                self.assertFalse(drawn["more"], drawn)
                self.assertTrue(drawn["rest"].startswith(rest), drawn)
                # Wrapped inside the chat's width, and one run of text: the parser's pieces of a long text
                # made one word across many nodes, which WebKit lays out far slower than the same in one.
                self.assertLessEqual(drawn["overflow"], 0, drawn)
                self.assertEqual(drawn["nodes"], 1, drawn)
                self.app.screenshot(f"long-line-{size}")


if __name__ == "__main__":
    unittest.main()
