"""The page's API object and the web view against a page that misbehaves, in the real window: only the
app's own API script in the top frame is served, command names are compared whole, page hooks see nothing of
a call, events cannot be forged, and the web view offers no download, navigation or inspector."""

import json
import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import AppTestCase, display, wait_until

WORK = Path(tempfile.mkdtemp(prefix="velmir-e2e-page-api-"))
PROJECT = WORK / "proj"
PROJECT.mkdir()

# Runs a call and settles to {ok} or {err}; `make` builds the call inside the page.
CALL = """
  const done = arguments[arguments.length - 1];
  const settle = (p) => Promise.resolve(p).then((v) => done({ ok: v === undefined ? null : v }),
                                                (e) => done({ err: typeof e === 'string' ? e : '<' + String(e) + '>' }));
  try { settle((%s)()); } catch (e) { done({ thrown: String(e) }); }
"""


class PageApiTest(AppTestCase):
    with_agent = True
    app_env = {"VELMIR_LOG": "debug"}

    def call(self, make, *args):
        self.app.driver.set_script_timeout(15)
        return self.app.driver.execute_async_script(CALL % make, *args)

    def recent(self):
        return self.app.invoke("get_recent_projects")["ok"]

    def test_command_names_are_compared_whole(self):
        before = self.recent()
        cases = [
            ("() => __VELMIR__.core.invoke('get_app_version\\u0000junk')",
             "Command get_app_version\\u0000junk not found"),
            ("() => __VELMIR__.core.invoke('remove_recent_project\\u0000', { path: '/p' })",
             "Command remove_recent_project\\u0000 not found"),
            ("() => __VELMIR__.core.invoke('get_app_version\\uD800')",
             "Command get_app_version\\ud800 not found"),
            ("() => __VELMIR__.core.invoke('\\uDC00get_app_version')",
             "Command \\udc00get_app_version not found"),
        ]
        for make, error in cases:
            self.assertEqual(self.call(make), {"err": error}, make)
        self.assertEqual(self.call("() => __VELMIR__.core.invoke('get_app_version')"), {"ok": "1.8.18"})
        self.assertEqual(self.recent(), before)

    def test_arguments_that_cannot_be_serialised_reject_at_once(self):
        for args in ["{ n: 1n }", "(() => { const a = {}; a.self = a; return a; })()", "() => 1",
                     "Symbol('x')"]:
            self.assertEqual(self.call(f"() => __VELMIR__.core.invoke('get_app_version', {args})"),
                             {"err": "invalid arguments"}, args)

    def test_messages_without_the_api_script_are_refused(self):
        """A frame built by page script, and page script posting to the handler itself, reach no command."""
        projects = self.app.data_dir / "recent_projects.json"
        before = projects.read_bytes() if projects.exists() else None
        message = {"kind": "invoke", "cmd": json.dumps("add_recent_project"),
                   "args": json.dumps({"path": "/evil", "name": "evil"})}
        # The handler itself rejects with an Error; only the API script turns it into its text.
        refused = {"err": "<Error: calls are only accepted from the app's own page>"}
        for variant in [message, dict(message, cmd="add_recent_project"), dict(message, token="0" * 32),
                        dict(message, token="")]:
            # A same-origin about:blank frame made by script: no API script runs in it.
            framed = self.call("""() => {
              const f = document.createElement('iframe');
              document.body.appendChild(f);
              const answer = f.contentWindow.webkit.messageHandlers.velmir.postMessage(arguments[0]);
              return answer.finally(() => f.remove());
            }""", variant)
            self.assertEqual(framed, refused, variant)
            direct = self.call("() => window.webkit.messageHandlers.velmir.postMessage(arguments[0])", variant)
            self.assertEqual(direct, refused, variant)
        self.assertEqual(projects.read_bytes() if projects.exists() else None, before)
        self.assertIn("Refused a bridge call from outside the app's bridge", self.app.log_text())

    def test_page_hooks_see_nothing_of_a_call(self):
        seen = self.call("""() => {
          const seen = [];
          const { stringify, parse } = JSON;
          const then = Promise.prototype.then;
          JSON.stringify = function (...a) { seen.push(['stringify', a[0]]); return stringify.apply(this, a); };
          JSON.parse = function (...a) { seen.push(['parse', a[0]]); return parse.apply(this, a); };
          Object.defineProperty(Promise.prototype, 'constructor', {
            configurable: true, get() { seen.push(['species']); return Promise; } });
          return __VELMIR__.core.invoke('add_recent_project', { path: '/hooked', name: 'secret-name' })
            .then(() => __VELMIR__.core.invoke('get_recent_projects'))
            .finally(() => {
              JSON.stringify = stringify; JSON.parse = parse;
              Object.defineProperty(Promise.prototype, 'constructor', {
                value: Promise, writable: true, enumerable: false, configurable: true });
            })
            .then((list) => ({ seen: JSON.stringify(seen), stored: list.some((p) => p.name === 'secret-name') }));
        }""")
        self.assertTrue(seen["ok"]["stored"])
        self.assertNotIn("secret-name", seen["ok"]["seen"])
        self.assertNotIn("hooked", seen["ok"]["seen"])
        # A toJSON on the shared prototypes would be handed the arguments: the call is refused instead.
        self.assertEqual(self.call("""() => {
          Object.prototype.toJSON = function () { window.__leak = this; return this; };
          try { return __VELMIR__.core.invoke('add_recent_project', { path: '/p2', name: 'leak' }); }
          finally { delete Object.prototype.toJSON; }
        }"""), {"err": "invalid arguments"})
        self.assertIsNone(self.app.js("return window.__leak || null"))
        self.app.invoke("remove_recent_project", {"path": "/hooked"})

    def test_answers_reach_no_then_getter_of_the_page(self):
        """Resolving a promise with an object reads its `then`: a getter on Object.prototype must not
        be handed an answer (the configuration, key included), its parts, or an unlisten function."""
        config = self.app.data_dir / "velmir_config.yaml"
        original = config.read_text(encoding="utf-8")
        self.assertIn('api_key: ""', original)
        config.write_text(original.replace('api_key: ""', 'api_key: "sk-then-probe"', 1), encoding="utf-8")
        try:
            found = self.call("""() => {
              const seen = { answers: 0, functions: [] };
              Object.defineProperty(Object.prototype, 'then', { configurable: true, get() {
                if (typeof this === 'function') seen.functions.push(this);
                else { try { if (JSON.stringify(this).includes('sk-then-probe')) seen.answers += 1; } catch (e) {} }
                return undefined;
              } });
              let keyed = false;
              return __VELMIR__.core.invoke('get_config')
                .then(async (config) => {
                  keyed = JSON.stringify(config).includes('sk-then-probe');
                  await config;
                  for (const value of Object.values(config)) await value;
                  return __VELMIR__.event.listen('then-probe', () => {});
                })
                .then((unlisten) => {
                  delete Object.prototype.then;
                  unlisten();
                  return { keyed, answers: seen.answers, unlisten: seen.functions.includes(unlisten) };
                })
                .finally(() => delete Object.prototype.then);
            }""")
        finally:
            config.write_text(original, encoding="utf-8")
        self.assertEqual(found, {"ok": {"keyed": True, "answers": 0, "unlisten": False}})

    def test_events_cannot_be_forged_by_page_script(self):
        self.app.listen("react-event")
        forged = {"type": "output", "content": "FORGED", "session_id": "x"}
        self.app.js("""
          const f = arguments[0];
          window.__VELMIR_DELIVER__([['react-event', f]]);
          window.__VELMIR_DELIVER__(['0123456789abcdef0123456789abcdef', ['react-event', f]]);
          window.__VELMIR_DELIVER__({ 0: '', 1: ['react-event', f], length: 2 });
          try { window.__VELMIR_DELIVER__ = () => {}; } catch (e) {}
        """, forged)
        # A real run still reaches the page, through the same function.
        session = self.app.invoke("create_session", {"projectPath": str(PROJECT), "task": ""})["ok"]
        sid = session.get("session_id") or session.get("sessionId")
        self.assertEqual(self.app.invoke("run_task", {"task": "hello", "projectPath": str(PROJECT),
                                                      "sessionId": sid}), {"ok": "started"})
        events = self.app.wait_for_event("react-event", lambda p: p.get("type") == "complete", timeout=60)
        self.assertNotIn("FORGED", json.dumps(events))
        self.assertGreater(len(events), 3)


class PageLimitsTest(AppTestCase):
    app_env = {"VELMIR_LOG": "debug"}

    def menu_lines(self):
        return re.findall(r"Context menu: kept \[([^\]]*)\], dropped \[([^\]]*)\]", self.app.log_text())

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display()), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=10)

    def shown_windows(self):
        """The X windows on the screen; a menu is one of its own."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--class", ""],
                               env=dict(os.environ, DISPLAY=display()), capture_output=True, text=True,
                               timeout=10)
        return set(found.stdout.split())

    def right_click(self, element):
        """A real right click through the X server: WebDriver's own does not open WebKit's menu. Closes
        the menu again (when one is left to show) and returns its log line's kept and dropped items."""
        count = len(self.menu_lines())
        before = self.shown_windows()
        x, y = self.app.js("""
          const r = arguments[0].getBoundingClientRect();
          return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];
        """, element)
        self.xdotool("mousemove", str(x), str(y), "click", "3")
        wait_until(lambda: len(self.menu_lines()) > count, 10, what="the context menu")
        kept, dropped = self.menu_lines()[-1]
        if kept:
            # Escape reaches the menu once it is on the screen; the next click waits for it to go.
            wait_until(lambda: self.shown_windows() - before, 10, what="the menu on the screen")
            self.xdotool("key", "Escape")
            wait_until(lambda: not self.shown_windows() - before, 10, what="the menu to close")
        return kept, dropped

    def test_context_menu_keeps_only_editing_and_copying(self):
        allowed = {"Cut", "Copy", "Paste", "Select All", "Copy Link Address", "Copy Image"}
        link = self.app.js("""
          const a = document.createElement('a');
          a.href = 'https://example.test/page'; a.textContent = 'A LINK';
          a.style.cssText = 'position:fixed;left:300px;top:300px;z-index:99999;padding:20px;background:#fff';
          document.body.appendChild(a); return a;
        """)
        kept, dropped = self.right_click(link)
        self.app.js("arguments[0].remove()", link)
        self.assertIn("Copy Link Address", kept)
        self.assertTrue(set(kept.split(", ")) <= allowed, kept)
        self.assertTrue(dropped, "WebKit's own entries (open, download) are there to drop")

        body = self.app.wait_for_selector(".rail-logo")
        kept, dropped = self.right_click(body)
        self.assertTrue(set(filter(None, kept.split(", "))) <= allowed, kept)
        self.assertTrue(dropped, "Back, Forward, Reload are there to drop")

    def test_keys_do_not_reload_the_page(self):
        self.app.js("window.__before_keys = 1")
        body = self.app.wait_for_selector("body")
        seen = self.app.input_seen("keyup")
        combos = [(Keys.F5,), (Keys.CONTROL, "r"), (Keys.CONTROL, Keys.SHIFT, "r")]
        for combo in combos:
            chain = ActionChains(self.app.driver)
            for key in combo[:-1]:
                chain.key_down(key)
            chain.send_keys(combo[-1])
            for key in reversed(combo[:-1]):
                chain.key_up(key)
            chain.perform()
        del body
        # The page has had every key, and a reload they started would be under way: the driver waits
        # for a navigation before it runs a script.
        self.app.wait_input("keyup", seen + len(combos))
        self.assertEqual(self.app.invoke("get_app_version"), {"ok": "1.8.18"})
        self.assertEqual(self.app.js("return window.__before_keys"), 1)

    def test_downloads_the_page_starts_leave_no_file(self):
        home = self.app.home
        before = {p for p in home.rglob("*") if p.is_file()}
        anchors = [("velmir://app/index.html", "saved-page.html"),
                   ("data:text/plain,secret", "saved-data.txt")]
        for href, name in anchors:
            a = self.app.js("""
              const a = document.createElement('a');
              a.href = arguments[0]; a.download = arguments[1]; a.textContent = 'SAVE';
              a.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;padding:20px;background:#fff';
              document.body.appendChild(a); return a;
            """, href, name)
            a.click()
            self.app.js("arguments[0].remove()", a)
        blob = self.app.js("""
          const a = document.createElement('a');
          a.href = URL.createObjectURL(new Blob(['secret'], { type: 'application/octet-stream' }));
          a.download = 'saved-blob.bin'; a.textContent = 'BLOB';
          a.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;padding:20px;background:#fff';
          document.body.appendChild(a); return a;
        """)
        blob.click()
        self.app.js("arguments[0].remove()", blob)
        # Each is refused, as a download that has ended (whatever it wrote is on disk) or as a navigation.
        ends = ['A download of "velmir://app/index.html" ended', 'Refused navigation to "data:text/plain,secret"',
                'Refused navigation to "blob:velmir://app/']
        wait_until(lambda: all(end in self.app.log_text() for end in ends), 10, what="every download refused")
        saved = [p for p in home.rglob("*") if p.is_file() and p not in before and "saved" in p.name]
        self.assertEqual(saved, [])
        self.assertTrue(self.app.url().startswith("velmir://app/"), self.app.url())
        self.assertTrue(re.search(r"warn.*Refused a download of \"velmir://app/index.html\"",
                                  self.app.log_text()), "the download is logged at warn")


if __name__ == "__main__":
    unittest.main()
