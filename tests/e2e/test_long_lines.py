"""One very long line of a task's output, in the real window: it is drawn wrapped, a piece at a time (the
rest on request), and the page keeps answering while it arrives and when the task ends (the finished
segment is drawn again)."""

import concurrent.futures
import time
import unittest

from roads import RoadTestCase

MIB = 1 << 20
# The run's end: its line after the long one lands in the long text's last piece, drawn on request.
DONE = "✅ Done in"
# Only a guard against a page that stopped answering (it took minutes): speed is measured in bench/.
HANG_S = 20

PIECE = 256 * 1024

# The pieces of the newest long text holding a run of `size` "z"s once all are drawn.
LONG_RUN_JS = """
const [size] = arguments;
const box = [...document.querySelectorAll('.chat-messages .text-pieces')]
  .findLast((b) => b.textContent.includes('z'.repeat(1000)));
if (!box) return null;
const pieces = [...box.querySelectorAll('.text-piece')];
const text = pieces.map((p) => p.textContent).join('');
const run = 'z'.repeat(size);
const at = text.indexOf(run);
return { pieces: pieces.length, longest: Math.max(...pieces.map((p) => p.textContent.length)),
         nodes: Math.max(...pieces.map((p) => p.childNodes.length)), found: at >= 0,
         more: at >= 0 && text[at + size] === 'z', rest: at >= 0 ? text.slice(at + size, at + size + 60) : '',
         overflow: Math.max(...pieces.map((p) => p.scrollWidth - p.clientWidth)),
         showMore: !!box.querySelector('.show-more') };
"""


class LongLineTest(RoadTestCase):

    def probe_until_done(self, before):
        """Calls into the page every 200 ms until the task is over and its end is shown; each call
        must be answered within HANG_S."""
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=1)
        script = ("return [document.querySelector('.chat-messages').textContent.split(arguments[0]).length - 1,"
                  " !!document.querySelector('.send-btn')]")
        try:
            deadline = time.monotonic() + 120
            probes = 0
            while time.monotonic() < deadline:
                call = pool.submit(self.app.js, script, DONE)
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
                before = self.chat_text().count(DONE)
                self.send_task(f"One long line !long-output={size}")
                self.probe_until_done(before)
                # The first piece is drawn; each further one on a click on "Show more".
                drawn = self.app.js(LONG_RUN_JS, 1000)
                self.assertIsNotNone(drawn, "the long line is not in the chat")
                self.assertEqual((drawn["pieces"], drawn["showMore"]), (1, True), drawn)
                for _ in range(8):
                    if not self.app.js(LONG_RUN_JS, 1000)["showMore"]:
                        break
                    self.click(".chat-messages .text-pieces .show-more")
                    self.wait_for(lambda n=drawn["pieces"]: self.app.js(LONG_RUN_JS, 1000)["pieces"] > n,
                                  what="one more piece")
                    drawn = self.app.js(LONG_RUN_JS, 1000)
                drawn = self.app.js(LONG_RUN_JS, MIB)
                self.assertTrue(drawn["found"], drawn)
                self.assertFalse(drawn["more"], drawn)
                self.assertTrue(drawn["rest"].startswith(rest), drawn)
                self.assertLessEqual(drawn["longest"], PIECE, drawn)
                # Wrapped inside the chat's width, and each piece one run of text: the parser's pieces of
                # a long text made one word across many nodes, which WebKit lays out far slower.
                self.assertLessEqual(drawn["overflow"], 0, drawn)
                self.assertEqual(drawn["nodes"], 1, drawn)
                self.app.screenshot(f"long-line-{size}")


if __name__ == "__main__":
    unittest.main()
