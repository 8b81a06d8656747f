"""The reader's wheel at a slow pace on a loaded machine, in the real window: single wheel clicks up,
300 ms apart, while one busy process per core runs (as a build beside the app does), take the view away
from a stream's bottom, and it stays there while the stream goes on. The test loads every core itself,
so ctest runs it alone (tests/e2e/CMakeLists.txt)."""

import os
import re
import subprocess
import unittest

from roads import RoadTestCase

CHUNK = re.compile(r"📝 chunk (\d+):")


class WheelUnderLoadRoadTest(RoadTestCase):
    def box(self, what):
        return self.app.js("const b = document.querySelector('.chat-messages'); return " + what + ";")

    def from_bottom(self):
        return self.box("b.scrollHeight - b.scrollTop - b.clientHeight")

    def last_chunk(self):
        found = CHUNK.findall(self.chat_text())
        return int(found[-1]) if found else -1

    def wait_chunks(self, more):
        """Waits until `more` further lines of the stream are shown."""
        target = self.last_chunk() + more
        self.wait_for(lambda: self.last_chunk() >= target, 60, f"chunk {target} shown")

    def test_single_clicks_up_leave_the_bottom_with_every_core_busy(self):
        self.set_api_key_in_config()
        self.open_project()
        # Five lines a second for a minute.
        self.send_task("Stream slowly !stream=300 !rate=5")
        self.wait_for(lambda: self.box("b.scrollHeight > b.clientHeight + 800"), 60, "a chat taller than its box")
        self.wait_for(lambda: self.from_bottom() < 2, 10, "the view following the stream")
        busy = [subprocess.Popen(["/usr/bin/python3", "-c", "while True: pass"]) for _ in range(os.cpu_count() or 1)]
        try:
            self.wait_chunks(2)
            # Where each click has left the view a little before the next one comes.
            self.app.js("""
              const box = document.querySelector('.chat-messages');
              const state = document.querySelector('#app')._vnode.component.proxy.state;
              window.__afterClick = [];
              addEventListener('wheel', () => setTimeout(() => window.__afterClick.push(
                [box.scrollHeight - box.scrollTop - box.clientHeight, state.userScrolledUp]), 250), true);""")
            x, y = self.screen_point(".chat-messages")
            self.xdotool("mousemove", str(x), str(y))
            seen = self.app.input_seen("wheel")
            # One notch at a time, 300 ms apart, in one go so the pace holds however loaded the machine.
            clicks = ["click", "4"]
            for _ in range(3):
                clicks += ["sleep", "0.3", "click", "4"]
            self.xdotool(*clicks)
            self.app.wait_input("wheel", seen + 4, timeout=30)
            self.wait_scroll_rest(".chat-messages", timeout=30)
            away = self.from_bottom()
            top = self.box("b.scrollTop")
            after = self.app.js("return window.__afterClick")
            self.assertEqual(len(after), 4, after)
            self.assertTrue(all(shown > 0 and stopped for shown, stopped in after),
                            f"each click stops the following at once: {after}")
            self.assertGreater(away, 150, "four clicks up took the view away from the bottom")
            self.assertTrue(self.page_state("userScrolledUp"))
            # The stream goes on below the reader, who stays where they are.
            self.wait_chunks(10)
            self.assertEqual(self.box("b.scrollTop"), top)
            self.assertGreater(self.from_bottom(), away)
            self.find(".jump-to-bottom")
        finally:
            for process in busy:
                process.kill()
            for process in busy:
                process.wait()
        self.click(".stop-btn")
        self.wait_idle()


if __name__ == "__main__":
    unittest.main()
