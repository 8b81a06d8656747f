"""The chat as a user lives in it, in the real window: a fast stream the view follows, a reader who
scrolled up and stays where they are, dialogs that keep the keyboard, job chips that keep their status,
and a failed install that says why. Each class runs its roads in name order on one app."""

import subprocess
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from roads import DONE_LINE, RoadTestCase

SYSTEM_PYTHON = "/usr/bin/python3"

# Records how far the chat is from its bottom as each frame is drawn, and whether "New messages" shows.
# The distance is read by a resize observer, whose callbacks run after the frame's own callbacks and
# layout, just before painting: a frame callback would see the frame before the page's follow ran.
START_BOTTOM_SAMPLER = """
const box = document.querySelector('.chat-messages');
const rec = (window.__bottom = { max: 0, frames: 0, draws: 0, jump: 0, stop: false, far: [] });
const measure = () => {
  const d = box.scrollHeight - box.scrollTop - box.clientHeight;
  if (d > 60 && rec.far.length < 20) rec.far.push([Math.round(performance.now()), d, box.scrollHeight]);
  rec.max = Math.max(rec.max, d);
  rec.draws += 1;
};
const observer = new ResizeObserver(measure);
let watched = null;
const tick = () => {
  const content = box.querySelector('.message-list') || box.firstElementChild;
  if (content !== watched) {
    if (watched) observer.unobserve(watched);
    if (content) observer.observe(content);
    watched = content;
  }
  rec.frames += 1;
  if (document.querySelector('.jump-to-bottom')) rec.jump += 1;
  if (!rec.stop) requestAnimationFrame(tick);
  else observer.disconnect();
};
requestAnimationFrame(tick);
"""

# Picks the first entry visible at the top of the chat (a line or more of it) and records how far it
# moved in every frame drawn; window.__changed() names the entries above it whose height changed (on a
# failure). Like the bottom sampler, it measures in a resize observer, after the page's own (observers
# run in the order they were made) and just before painting: a frame callback measures the layout as the
# frame's events left it, before the page keeps the reader's entry in place, which is never drawn.
START_ANCHOR_SAMPLER = """
const box = document.querySelector('.chat-messages');
const top = box.getBoundingClientRect().top;
const entry = [...box.querySelectorAll('.entry')].find((e) => e.getBoundingClientRect().bottom >= top + 20);
const rec = (window.__anchor = { start: entry.getBoundingClientRect().top, drift: 0, lost: false,
                                 frames: 0, draws: 0, stop: false, text: entry.innerText.slice(0, 60) });
const above = [...box.querySelectorAll('.entry')];
const heights = new Map(above.slice(0, above.indexOf(entry)).map((e) => [e, e.getBoundingClientRect().height]));
window.__changed = () => [...heights].filter(([e, h]) => !e.isConnected || e.getBoundingClientRect().height !== h)
  .slice(0, 8).map(([e, h]) => [h, e.isConnected ? e.getBoundingClientRect().height : -1, e.className, e.innerText.slice(0, 50)]);
const measure = () => {
  if (!entry.isConnected) rec.lost = true;
  else rec.drift = Math.max(rec.drift, Math.abs(entry.getBoundingClientRect().top - rec.start));
  rec.draws += 1;
};
const observer = new ResizeObserver(measure);
observer.observe(box);
observer.observe(box.querySelector('.message-list'));
const tick = () => {
  rec.frames += 1;
  if (!rec.stop) requestAnimationFrame(tick);
  else observer.disconnect();
};
requestAnimationFrame(tick);
"""


class ChatViewRoadTest(RoadTestCase):
    theme = "light"
    language = "en"

    def shot(self, name):
        self.app.screenshot(f"chat-view-{name}-{self.theme}-{self.language}")

    def active_matches(self, css):
        return self.app.js("const a = document.activeElement; return !!a && !!a.closest(arguments[0]);", css)

    def from_bottom(self):
        return self.app.js("const b = document.querySelector('.chat-messages');"
                           "return b.scrollHeight - b.scrollTop - b.clientHeight;")

    def done_count(self):
        return len(DONE_LINE.findall(self.chat_text()))

    LAST_ENTRY = "const m = document.querySelector('#app')._vnode.component.proxy.state.messages;" \
                 "const last = m[m.length - 1];"

    def watch_run_end(self):
        """Notes the run's end line that was the last entry when the session list last came in: the end
        of a run shows its line, then reloads the list. Call before the run starts."""
        self.app.js("""
          if (window.__e2eListedAfter !== undefined) return;
          window.__e2eListedAfter = null;
          const root = document.querySelector('#app')._vnode.component.proxy;
          root.$watch(() => root.state.sessions, () => {
            %s
            if (last && last.role === 'done-info') window.__e2eListedAfter = last.id;
          });""" % self.LAST_ENTRY)

    def wait_run_settled(self):
        """After the run's end line is shown: the composer offers Send again, the session list has come
        back after that line, and the frames in which the end's follow and layout are drawn have been
        measured."""
        self.wait_idle()
        self.wait_for(lambda: self.app.js(self.LAST_ENTRY + "return !!last && last.role === 'done-info' &&"
                                          " window.__e2eListedAfter === last.id;"), 15,
                      "the session list reloaded after the run's end line")
        self.app.wait_frames(3)

    def parts_since_sent(self):
        """Iterations shown after the newest message (older ones may have left the shown window)."""
        return self.app.js("""
          let n = 0;
          for (const e of document.querySelectorAll('.user-bubble, .iter-label')) n = e.matches('.iter-label') ? n + 1 : 0;
          return n;""")

    def test_1_a_fast_stream_is_followed_to_its_end(self):
        self.set_api_key_in_config()
        config = self.app.data_dir / "velmir_config.yaml"
        config.write_text(config.read_text(encoding="utf-8").replace(
            "language: en", f"language: {self.language}", 1), encoding="utf-8")
        self.app.js("localStorage.setItem('velmir-theme', arguments[0])", self.theme)
        self.reload()
        self.open_project()
        # A new session gives the composer the focus: typing goes straight in.
        self.wait_for(lambda: self.active_matches(".chat-input"), 10, "the composer to have the focus")
        before = self.done_count()
        self.app.js(START_BOTTOM_SAMPLER)
        # 100 lines a second for 5 s.
        self.send_task("Stream a long answer !stream=500")
        self.wait_for(lambda: self.done_count() > before, 60, "the stream to end")
        # The view follows the run's end line down, and the sampler measures the frames that show it.
        self.wait_for(lambda: self.from_bottom() < 2, 5, "the view to follow the run's end")
        self.app.wait_frames(2)
        rec = self.app.js("window.__bottom.stop = true; return window.__bottom;")
        self.assertGreater(rec["draws"], 50, rec)
        self.assertLess(rec["max"], 120, rec)
        self.assertEqual(rec["jump"], 0, "New messages showed though the user never scrolled")
        self.assertIn("chunk 499", self.chat_text())
        self.assertTrue(self.active_matches(".chat-input"), "the composer has the focus after the task")
        self.shot("stream-followed")

    def test_2_a_reader_scrolled_up_stays_where_they_read(self):
        self.given_a_ready_session()
        before = self.done_count()
        self.watch_run_end()
        self.send_task("Stream another answer !stream=500")
        # 20 lines an iteration: a third of the way in.
        self.wait_for(lambda: self.parts_since_sent() >= 8, 30, "the stream under way")
        # Four wheel clicks up over the chat (some 340 px): the stream never takes the view back.
        self.wheel(".chat-messages", 4)
        self.assertGreater(self.from_bottom(), 300)
        self.app.js(START_ANCHOR_SAMPLER)
        self.wait_for(lambda: self.parts_since_sent() >= 16, 30, "more of the stream")
        self.find(".jump-to-bottom")
        self.shot("reader-scrolled-up")
        self.wait_for(lambda: self.done_count() > before, 60, "the stream to end")
        self.wait_run_settled()
        # A slow machine draws few frames in a run: the sampler goes on until it has seen enough.
        self.wait_for(lambda: self.app.js("return window.__anchor.frames") > 50, 30, "50 frames sampled")
        rec = self.app.js("window.__anchor.stop = true; return window.__anchor;")
        self.assertFalse(rec["lost"], rec)
        self.assertGreater(rec["frames"], 50, rec)
        self.assertGreater(rec["draws"], 20, rec)
        self.assertLessEqual(rec["drift"], 2, rec)
        # The end of the run leaves the reader there, and "New messages" brings them down.
        self.assertGreater(self.from_bottom(), 500)
        self.click(".jump-to-bottom")
        self.wait_for(lambda: self.from_bottom() < 2, 5, "the view at the bottom")
        self.wait_gone(".jump-to-bottom")

    def test_2b_a_reader_scrolled_up_stays_through_a_flood(self):
        self.given_a_ready_session()
        # 1,500 lines a second: new blocks arrive several to a frame, for 10 s, so even a loaded machine
        # draws many frames of it after the reader has let go.
        self.watch_run_end()
        self.send_task("Flood the chat !stream=15000 !rate=1500")
        self.wait_for(lambda: self.parts_since_sent() >= 20, 30, "the flood under way")
        # The reader drags the scrollbar's thumb up and holds it there a while (longer than a wheel's
        # scroll lasts) before letting go.
        self.drag_scrollbar(".chat-messages", -60, hold=1.5)
        self.assertGreater(self.from_bottom(), 600)
        self.app.js(START_ANCHOR_SAMPLER)
        self.wait_run_settled()
        # A slow machine draws few frames in a run: the sampler goes on until it has seen enough.
        self.wait_for(lambda: self.app.js("return window.__anchor.frames") > 50, 30, "50 frames sampled")
        rec = self.app.js("window.__anchor.stop = true; return window.__anchor;")
        rec["changed"] = self.app.js("return window.__changed()")
        self.assertFalse(rec["lost"], rec)
        self.assertGreater(rec["frames"], 50, rec)
        self.assertGreater(rec["draws"], 20, rec)
        self.assertLessEqual(rec["drift"], 2, rec)
        self.click(".jump-to-bottom")
        self.wait_for(lambda: self.from_bottom() < 2, 5, "the view at the bottom")

    def test_2c_page_keys_scroll_the_chat_as_the_reader_s_own(self):
        self.given_a_ready_session()
        before = self.done_count()
        self.send_task("Stream for the keys !stream=600")
        self.wait_for(lambda: self.parts_since_sent() >= 6, 30, "the stream under way")
        # The composer is disabled while the task runs: the keys reach the page.
        self.assertFalse(self.active_matches(".chat-input"))
        x, y = self.screen_point(".chat-messages")
        self.xdotool("mousemove", str(x), str(y))
        self.press_keys("Prior", "Prior")
        top = self.wait_scroll_rest(".chat-messages")
        self.find(".jump-to-bottom")
        # The stream goes on below the reader; five more of its parts drawn, the view has not moved.
        parts = self.parts_since_sent()
        self.wait_for(lambda: self.parts_since_sent() >= parts + 5, 30, "more of the stream")
        self.app.wait_frames(2)
        self.assertEqual(self.app.js("return document.querySelector('.chat-messages').scrollTop"), top)
        self.assertGreater(self.from_bottom(), 600)
        # End goes back down, and the stream is followed again.
        self.press_keys("End")
        self.wait_gone(".jump-to-bottom")
        self.app.js(START_BOTTOM_SAMPLER)
        parts = self.parts_since_sent()
        self.wait_for(lambda: self.parts_since_sent() >= parts + 5, 30, "more of the stream, followed")
        self.app.wait_frames(2)
        rec = self.app.js("window.__bottom.stop = true; return window.__bottom;")
        self.assertGreater(rec["draws"], 5, rec)
        self.assertLess(rec["max"], 120, rec)
        # Home goes to the top of the shown entries (which then loads earlier ones above, in place).
        self.press_keys("Home")
        self.find(".jump-to-bottom")
        self.assertGreater(self.from_bottom(), 5000)
        self.press_keys("End")
        self.wait_for(lambda: self.done_count() > before, 60, "the stream to end")
        self.wait_idle()
        self.wait_for(lambda: self.from_bottom() < 2, 5, "the view at the bottom")

        # The list takes the focus with a click, and with Tab from the header's last button.
        self.xdotool("mousemove", str(x), str(y), "click", "1")
        self.wait_for(lambda: self.active_matches(".chat-messages"), 5, "the focus in the chat")
        self.app.js("const b = document.querySelectorAll('.chat-header button'); b[b.length - 1].focus();")
        self.press_keys("Tab")
        self.wait_for(lambda: self.app.js("return document.activeElement.matches('.chat-messages:focus-visible')"),
                      5, "the chat focused from the keyboard, with its ring")
        self.shot("chat-list-focus")
        self.press_keys("End")
        self.wait_for(lambda: self.from_bottom() < 2, 5, "the view at the bottom")
        top = self.app.js("return document.querySelector('.chat-messages').scrollTop")
        self.press_keys(*["Up"] * 5)
        self.wait_for(lambda: self.app.js("return document.querySelector('.chat-messages').scrollTop") == top - 200,
                      5, "the view 200 px up")
        self.press_keys(*["Down"] * 5)
        self.wait_for(lambda: self.from_bottom() < 2, 5, "the view at the bottom")

    def test_2d_sending_while_scrolled_up_shows_the_message_and_the_output(self):
        self.given_a_ready_session()
        if self.app.js("const b = document.querySelector('.chat-messages');"
                       "return b.scrollHeight < 4 * b.clientHeight"):
            self.send_task("Fill the chat !stream=200 !rate=1000")
            self.wait_idle()
        self.wheel(".chat-messages", 15)
        self.assertGreater(self.from_bottom(), 600)
        bubbles = len(self.all(".user-bubble"))
        self.send_task("Answer briefly !stream=40")
        self.wait_for(lambda: len(self.all(".user-bubble")) > bubbles, 10, "the message in the chat")
        in_view = """
          const box = document.querySelector('.chat-messages').getBoundingClientRect();
          const all = document.querySelectorAll(arguments[0]);
          const r = all[all.length - 1].getBoundingClientRect();
          return r.bottom > box.top && r.top < box.bottom;"""
        self.wait_for(lambda: self.app.js(in_view, ".user-bubble"), 5, "the message in view")
        self.wait_for(lambda: self.parts_since_sent() >= 1, 10, "the first output")
        self.wait_for(lambda: self.app.js(in_view, ".iter-label"), 5, "the first output in view")
        self.wait_idle()

    def test_3_a_dialog_keeps_the_keys_and_gives_the_focus_back(self):
        self.given_a_ready_session()
        box = self.find(".chat-input")
        box.click()
        box.send_keys("my draft")
        bubbles = len(self.all(".user-bubble"))
        keys = ActionChains(self.app.driver)
        keys.key_down(Keys.CONTROL).send_keys(",").key_up(Keys.CONTROL).perform()
        self.find(".settings-overlay")
        self.wait_for(lambda: self.active_matches(".settings-overlay"), 5, "the focus in Settings")
        seen = self.app.input_seen("keyup")
        ActionChains(self.app.driver).send_keys("typed").send_keys(Keys.ENTER).perform()
        # The page has handled the six keys, then a round trip through the core and a frame: a send
        # started by the Enter would have cleared the draft and shown its message by then.
        self.app.wait_input("keyup", seen + 6)
        self.assertEqual(self.app.invoke("get_app_version"), {"ok": "1.8.18"})
        self.app.wait_frames(2)
        self.assertEqual(self.app.js("return document.querySelector('.chat-input').value"), "my draft")
        self.assertEqual(len(self.all(".user-bubble")), bubbles, "Enter behind Settings sent the draft")
        ActionChains(self.app.driver).send_keys(Keys.ESCAPE).perform()
        self.wait_gone(".settings-overlay")
        self.wait_for(lambda: self.active_matches(".chat-input"), 5, "the focus back in the composer")
        # The palette the same way.
        keys = ActionChains(self.app.driver)
        keys.key_down(Keys.CONTROL).send_keys("k").key_up(Keys.CONTROL).perform()
        self.wait_for(lambda: self.active_matches(".palette-overlay"), 5, "the focus in the palette")
        ActionChains(self.app.driver).send_keys(Keys.ESCAPE).perform()
        self.wait_gone(".palette-overlay")
        self.wait_for(lambda: self.active_matches(".chat-input"), 5, "the focus back in the composer")
        self.app.js("const b = document.querySelector('.chat-input'); b.value = '';"
                    "b.dispatchEvent(new Event('input'));")

    def test_4_a_narrow_job_chip_shortens_its_id_never_its_status(self):
        self.given_a_ready_session()
        self.send_task("Start the dev server !job=120")
        chip = ".job-chip"
        self.find(chip, timeout=30)
        self.wait_idle()
        self.app.js("document.querySelector('.jobs-strip').style.width = '190px'")
        geometry = self.app.js("""
            const chip = document.querySelector('.job-chip');
            const id = chip.querySelector('.job-chip-id');
            const status = chip.querySelector('.job-chip-status');
            const c = chip.getBoundingClientRect(), s = status.getBoundingClientRect();
            return { chipRight: c.right, statusRight: s.right, statusLeft: s.left, chipLeft: c.left,
                     statusText: status.textContent, idClipped: id.scrollWidth > id.clientWidth,
                     statusClipped: status.scrollWidth > status.clientWidth };""")
        self.assertEqual(geometry["statusText"], " · running", geometry)
        self.assertTrue(geometry["idClipped"], geometry)
        self.assertFalse(geometry["statusClipped"], geometry)
        self.assertLessEqual(geometry["statusRight"], geometry["chipRight"], geometry)
        self.assertGreaterEqual(geometry["statusLeft"], geometry["chipLeft"], geometry)
        self.app.wait_frames(2)  # drawn before the picture is taken
        self.shot("job-chip-narrow")
        self.app.js("document.querySelector('.jobs-strip').style.width = ''")

    def test_5_a_failed_install_says_why(self):
        self.given_a_ready_session()
        # An interpreter without pip: every attempt fails at once, without the network.
        venv = self.app.home / "venv-nopip"
        subprocess.run([SYSTEM_PYTHON, "-m", "venv", "--without-pip", str(venv)], check=True)
        wrapper = self.app.home / ".local" / "bin" / "python3"
        wrapper.parent.mkdir(parents=True, exist_ok=True)
        wrapper.write_text(f'#!/bin/sh\nunset PYTHONPATH\nexec "{venv}/bin/python3" "$@"\n')
        wrapper.chmod(0o755)
        try:
            self.reload()
            banner = ".env-banner-deps"
            self.find(banner, timeout=60)
            # The notice makes the chat shorter: its end stays in view.
            self.wait_for(lambda: self.from_bottom() < 2, 10, "the chat at its end under the notice")
            self.click(f'{banner} [data-action="install-deps"]')
            log = f"{banner} .env-log"
            self.wait_for(lambda: "依赖安装失败" in self.text_of(log), 120, "the failure in the log")
            lines = self.texts_of(f"{log} .env-log-line")
            self.assertTrue(any(line.startswith("✖ 依赖安装失败，请手动执行：pip3 install velmir==")
                                for line in lines), lines)
            self.assertIn("✖ pip install 失败", lines)
            self.find(f'{banner} [data-action="install-deps"]:not([disabled])', timeout=60)
            self.shot("install-failed")
        finally:
            wrapper.unlink()
            self.reload()


class ChatViewDarkChineseRoadTest(ChatViewRoadTest):
    theme = "dark"
    language = "zh"


if __name__ == "__main__":
    unittest.main()
