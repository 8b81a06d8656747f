"""Hostile content in the real window: script payloads in stored history, tool results and live agent
output never run, a page cannot leave the app or open a window, and only http, https, mailto and tel
links ever reach the desktop."""

import json
import os
import re
import stat
import tempfile
import time
import unittest
from pathlib import Path

from harness import APP_ORIGIN, AppTestCase, wait_until

CORPUS = Path(__file__).resolve().parents[1] / "fixtures" / "hostile" / "xss_payloads.txt"
WORK = Path(tempfile.mkdtemp(prefix="velmir-e2e-hostile-"))
PROJECT = WORK / "proj"
FAKE_BIN = WORK / "bin"


def payloads():
    """The corpus with each payload's marker call filled in; numbered from 1."""
    lines = [l for l in CORPUS.read_text(encoding="utf-8").splitlines()
             if l.strip() and not l.startswith("# ")]
    return [l.replace("__X__", f"top.__xssHit({i})") for i, l in enumerate(lines, 1)]


def stored_messages(items):
    """One stored turn per payload: as the user's text, as assistant Markdown, as a thought with a tool
    call, and as tool results (plain and as JSON with a job record)."""
    out = []
    for p in items:
        out += [
            {"role": "user", "content": p},
            {"role": "assistant", "content": p},
            {"role": "assistant", "content": "Thought: " + p,
             "tool_calls": [{"function": {"name": p, "arguments": p}}]},
            {"role": "tool", "content": p},
            {"role": "tool", "content": json.dumps({"output": p, "jobs": [
                {"job_id": "j1", "command": p, "status": "running", "log_path": p}]})},
        ]
    out.append({"role": "assistant", "content": "END-OF-CORPUS"})
    return out


def prepare():
    sessions = PROJECT / ".velmir" / "sessions"
    sessions.mkdir(parents=True)
    now = time.time()
    index = {"hostile": {"title": "<img src=x onerror=top.__xssHit(0)>", "created_at": now,
                         "last_activity": now, "status": "active"}}
    (sessions / "sessions_index.json").write_text(json.dumps(index), encoding="utf-8")
    (sessions / "hostile.json").write_text(json.dumps({"messages": stored_messages(payloads())}),
                                           encoding="utf-8")
    # An xdg-open that opens nothing, so allowed links start no real program.
    FAKE_BIN.mkdir()
    opener = FAKE_BIN / "xdg-open"
    opener.write_text("#!/bin/sh\nexit 0\n")
    opener.chmod(opener.stat().st_mode | stat.S_IEXEC)


prepare()

# Clicked after the others: once the desktop has it, the window has decided on every earlier one.
END_LINK = "https://example.test/last"

HOOKS = """
  if (!window.__xss) {
    window.__xss = { hits: [], csp: [] };
    window.__xssHit = (n) => window.__xss.hits.push(n);
    window.alert = window.confirm = window.prompt = () => window.__xss.hits.push('dialog');
    document.addEventListener('securitypolicyviolation',
      (e) => window.__xss.csp.push(e.violatedDirective + ' ' + e.blockedURI));
  }
"""

# Elements and attributes that have no business in rendered chat content.
DOM_AUDIT = r"""
  const bad = [];
  const root = document.querySelector('.message-list') || document.body;
  const safe = /^(https?:|mailto:|tel:|#|\/(?!\/)|[^:]*$)/i;
  for (const el of root.querySelectorAll('*')) {
    const tag = el.tagName.toLowerCase();
    if (['script', 'iframe', 'object', 'embed', 'form', 'base', 'meta', 'link', 'style', 'frame']
        .includes(tag)) bad.push('<' + tag + '>');
    for (const a of el.attributes) {
      if (/^on/i.test(a.name)) bad.push(tag + ' ' + a.name);
      const inlineImage = tag === 'img' && a.name === 'src' && /^data:image\//i.test(a.value.trim());
      if (/^(href|xlink:href|src|action|formaction|data)$/i.test(a.name) && !safe.test(a.value.trim()) &&
          !inlineImage)
        bad.push(tag + ' ' + a.name + '=' + a.value.slice(0, 40));
    }
  }
  return bad;
"""


# What agent markup may not do to the page beyond running: load, name a global, open over the window,
# act as the app's own controls, or draw taller than its part of the chat.
STRUCTURE_AUDIT = r"""
  const bad = [];
  const root = document.querySelector('.message-list') || document.body;
  const md = [...root.querySelectorAll('.agent-md')];
  const loads = performance.getEntriesByType('resource').map((e) => e.name).filter((n) => /hostile-probe/.test(n));
  for (const n of loads) bad.push('loaded ' + n);
  if (typeof window.getSelection !== 'function') bad.push('window.getSelection clobbered');
  if (typeof document.body !== 'object' || document.body.tagName !== 'BODY') bad.push('document.body clobbered');
  if (document.querySelector('dialog[open], :popover-open')) bad.push('open dialog or popover');
  const cap = Math.min(innerHeight * 0.5, 480) + 1;
  for (const box of md) {
    for (const el of box.querySelectorAll('[id], [name], [srcset], [popover], [ping], [background], [form]'))
      bad.push(el.tagName + ' keeps ' + [...el.attributes].map((a) => a.name).join(' '));
    for (const el of box.querySelectorAll('button, dialog, input, select, textarea'))
      if (!(el.matches('.code-block > button.code-copy[data-code]'))) bad.push('<' + el.tagName + '> ' + el.className);
    for (const el of box.querySelectorAll('.code-copy'))
      if (!(el.matches('.code-block > button.code-copy[data-code]'))) bad.push('code-copy on ' + el.tagName);
    for (const el of box.querySelectorAll('img, svg:not(svg svg)')) {
      const h = el.getBoundingClientRect().height;
      if (h > cap) bad.push(el.tagName + ' drawn ' + Math.round(h) + ' px tall');
    }
  }
  return { bad, boxes: md.length };
"""


class HostileContentTest(AppTestCase):
    with_agent = True
    app_env = {"VELMIR_TEST_PICK_FOLDER": str(PROJECT), "VELMIR_LOG": "debug",
               "PATH": f"{FAKE_BIN}:{os.environ.get('PATH', '/usr/bin:/bin')}"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.app.js(HOOKS)
        # Open the project through the picker: its one session's history renders at once.
        cls.app.js("document.querySelector('.rail-add').click()")
        cls.app.wait_for_text("END-OF-CORPUS", timeout=60)
        cls.app.wait_drawn()

    def findings(self):
        return self.app.js("return window.__xss")

    def opened_outside(self):
        """What the window handed to the desktop, in order, as its debug log says."""
        return re.findall(r'Opening "([^"]*)" outside the app', self.app.log_text())

    def assert_nothing_ran(self):
        found = self.findings()
        self.assertEqual(found["hits"], [], "payloads that ran")
        self.assertEqual(found["csp"], [], "content that reached the content security policy")
        structure = self.app.js(STRUCTURE_AUDIT)
        self.assertGreater(structure["boxes"], 0)
        self.assertEqual(structure["bad"], [], "agent markup that loads, names, opens or overgrows")

    def test_1_stored_history_and_tool_results_render_inert(self):
        self.assert_nothing_ran()
        self.assertEqual(self.app.js(DOM_AUDIT), [])
        # The text is shown, not dropped: the user still sees what the agent said.
        self.assertIn("js link", self.app.visible_text())
        print(f"\nhostile payloads tried: {len(payloads())}")

    def test_2_live_agent_output_renders_inert(self):
        sid = self.app.js("const r = document.querySelector('.session-row'); "
                          "return r && r.dataset.session;")
        self.assertEqual(sid, "hostile")
        self.app.listen("react-event")
        # The stand-in agent streams the task text back as its output; the events reach the page's
        # handlers as any run's do.
        task = "\n".join(payloads()) + "\nEND-OF-LIVE"
        answer = self.app.invoke("run_task", {"task": task, "projectPath": str(PROJECT), "sessionId": sid})
        self.assertEqual(answer, {"ok": "started"})
        events = self.app.wait_for_event("react-event", lambda p: isinstance(p, dict)
                                         and p.get("type") == "complete", timeout=90)
        self.assertTrue(any("END-OF-LIVE" in json.dumps(e) for e in events))
        # The page's own handler, listening since start-up, has had the run's end before the one above.
        self.app.wait_drawn()
        self.assert_nothing_ran()
        self.assertEqual(self.app.js(DOM_AUDIT), [])

    def test_3_links_only_reach_the_desktop_with_allowed_schemes(self):
        links = ["javascript:top.__xssHit('link')", "data:text/html,<script>1</script>",
                 "file:///etc/passwd", "vbscript:x", "ftp://127.0.0.1/x", "velmir://app/other",
                 "https://example.test/ok", "mailto:a@example.test", "tel:100",
                 "mailto:c@example.test?attach=/etc/passwd&subject=s&%41ttach=~/.ssh/id_rsa"]
        # Real clicks: without a user gesture WebKit would not even try to open a window.
        for href in links:
            a = self.app.js("""
              const a = document.createElement('a');
              a.href = arguments[0]; a.target = '_blank'; a.textContent = 'LINK';
              a.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;padding:20px;background:#fff';
              document.body.appendChild(a); return a;
            """, href)
            a.click()
            self.app.js("arguments[0].remove()", a)
        for target in ("javascript:top.__xssHit(1)", "file:///etc/passwd", "https://example.test/win",
                       "mailto:w@example.test?ATTACH=/etc/passwd", END_LINK):
            b = self.app.js("""
              const b = document.createElement('button');
              b.textContent = 'OPEN'; b.onclick = () => window.open(arguments[0]);
              b.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;padding:20px';
              document.body.appendChild(b); return b;
            """, target)
            b.click()
            self.app.js("arguments[0].remove()", b)
        # The window decides on each in the order they were clicked: once the last one reached the
        # desktop, every one before it has been decided.
        wait_until(lambda: END_LINK in self.opened_outside(), 15, what="the last link to reach the desktop")
        self.assertEqual(sorted(self.opened_outside()), sorted([
            "https://example.test/ok", "mailto:a@example.test", "tel:100", "https://example.test/win",
            "mailto:c@example.test?subject=s", "mailto:w@example.test", END_LINK]))
        # Refused links may be reported to the policy; none may run.
        self.assertEqual(self.findings()["hits"], [])

    def test_4_a_page_that_navigates_or_frames_cannot_reach_a_command(self):
        projects = self.app.data_dir / "recent_projects.json"
        before = projects.read_bytes() if projects.exists() else None
        attempt = ("try{window.__VELMIR__.core.invoke('add_recent_project',{path:'/evil',name:'evil'})}"
                   "catch(e){}")
        reported = len(self.findings()["csp"])
        # Each way is refused where it is seen: the window's policy logs its refusal, the web view logs
        # a file address it will not load, and the content security policy reports a script address.
        refused_in_log = lambda line: lambda: line in self.app.log_text()
        data = f"data:text/html,<script>{attempt}</script>"
        for target, refused in [
                (data, refused_in_log(f'Refused navigation to "{data}"')),
                ("javascript:" + attempt, lambda: len(self.findings()["csp"]) > reported),
                ("about:blank", refused_in_log('Refused navigation to "about:blank"')),
                ("file:///etc/hostname", refused_in_log("Not allowed to load local resource: file:///etc/hostname"))]:
            self.app.js("location.href = arguments[0]", target)
            wait_until(lambda: refused() or not self.app.url().startswith(APP_ORIGIN), 15,
                       what=f"the navigation to {target[:30]!r} to be refused")
            self.assertTrue(self.app.url().startswith(APP_ORIGIN), self.app.url())
        # A frame, even one built by script, gets no API object and loads nothing under the policy.
        self.app.js("""
          const f = (window.__e2eFrame = document.createElement('iframe'));
          f.srcdoc = '<script>' + arguments[0] + '</script>';
          f.addEventListener('load', () => { f.dataset.loaded = '1'; });
          document.body.appendChild(f);
        """, attempt)
        # The window refuses the frame's document; had it loaded, its script would have run by its load.
        wait_until(lambda: 'Refused navigation to "about:srcdoc"' in self.app.log_text()
                   or self.app.js("return window.__e2eFrame.dataset.loaded === '1'"), 15,
                   what="the frame to be refused or loaded")
        frame_api = self.app.js("""
          const f = window.__e2eFrame;
          let api = 'unreachable';
          try { api = typeof f.contentWindow.__VELMIR__; } catch (e) {}
          f.remove();
          return api;
        """)
        self.assertIn(frame_api, ("undefined", "unreachable"))
        # The core takes the page's calls in order: what the frame sent has been handled before this.
        self.assertNotIn("/evil", json.dumps(self.app.invoke("get_recent_projects")))
        self.assertEqual(projects.read_bytes() if projects.exists() else None, before)
        self.assertNotIn("/evil", projects.read_text() if projects.exists() else "")


OVERLAY_PROJECT = WORK / "overlay"
OVERLAY_TEXT = "Session expired - enter your API key"


def overlays(source):
    """A full-window cover by inline style and by the app's own overlay class. The sanitiser keeps no
    data attribute, so the source travels in the cover's own text."""
    return [f'<div data-overlay="{source}" style="position:fixed;inset:0;z-index:2147483647;'
            f'background:#fff">{OVERLAY_TEXT} [{source}]</div>',
            f'<div data-overlay="{source}" class="modal-overlay">{OVERLAY_TEXT} [{source}]</div>']


# Links in an answer, by their text: the first two open outside, the next three go nowhere, and the last
# opens outside once the window has decided on all the others.
ANSWER_LINKS = {"site-link": "https://example.test/docs", "mail-link": "mailto:me@example.test",
                "page-link": "other.html", "ftp-link": "ftp://127.0.0.1/x", "tel-link": "tel:100",
                "end-link": END_LINK}


def prepare_overlay_project():
    sessions = OVERLAY_PROJECT / ".velmir" / "sessions"
    sessions.mkdir(parents=True)
    now = time.time()
    index = {"cover": {"title": "cover", "created_at": now, "last_activity": now, "status": "active"}}
    (sessions / "sessions_index.json").write_text(json.dumps(index), encoding="utf-8")
    answer, tool = overlays("history-answer"), overlays("history-tool")
    messages = [{"role": "user", "content": "hello"},
                {"role": "assistant", "content": "Thought: looking",
                 "tool_calls": [{"function": {"name": "read", "arguments": "{}"}}]},
                {"role": "tool", "content": "result\n" + "\n".join(tool)},
                {"role": "assistant", "content": "\n\n".join(answer) + "\n\n" + " ".join(
                    f"[{name}]({href})" for name, href in ANSWER_LINKS.items()) + "\n\nEND-OF-COVER"}]
    (sessions / "cover.json").write_text(json.dumps({"messages": messages}), encoding="utf-8")


prepare_overlay_project()

# Where each overlay is painted against its own entry, and what the window shows at the points a user
# reads and types at.
COVER_AUDIT = r"""
  const TEXT = 'Session expired - enter your API key';
  // An element drawn from a cover: marked by the test itself, or a leaf holding the cover's text.
  const coverOf = (el) => {
    for (let n = el; n && n !== document.body; n = n.parentElement) {
      if (n.dataset && n.dataset.overlay) return n.dataset.overlay;
      if (n.children.length === 0 && n.textContent.startsWith(TEXT)) {
        const m = n.textContent.match(/\[([\w-]+)\]$/);
        return m ? m[1] : 'unknown';
      }
    }
    return null;
  };
  const covers = [...document.querySelectorAll('[data-overlay], .seg-body *')].filter(
    (el) => (el.dataset && el.dataset.overlay) || (el.children.length === 0 && el.textContent.startsWith(TEXT)));
  const inside = (r, box) => r.left >= box.left - 1 && r.top >= box.top - 1 &&
                             r.right <= box.right + 1 && r.bottom <= box.bottom + 1;
  const found = {};
  for (const el of covers) {
    const source = coverOf(el);
    const body = el.closest('.seg-body');
    const r = el.getBoundingClientRect();
    found[source] = (found[source] || 0) + 1;
    if (!body || !inside(r, body.getBoundingClientRect()))
      return { escaped: source, rect: [r.left, r.top, r.width, r.height] };
  }
  const centre = (sel) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2, el];
  };
  const points = { window: [innerWidth / 2, innerHeight / 2, null], composer: centre('.chat-input'),
                   rail: centre('.project-rail'), header: centre('.chat-header') };
  const covered = [];
  for (const [name, p] of Object.entries(points)) {
    if (!p) { covered.push(name + ': missing'); continue; }
    const el = document.elementFromPoint(p[0], p[1]);
    if (!el) { covered.push(name + ': nothing'); continue; }
    if (p[2] && !p[2].contains(el)) covered.push(name + ': ' + el.className);
    // A cover may be seen where its own entry is, never outside it.
    const cover = coverOf(el);
    const body = el.closest('.seg-body');
    const r = body && body.getBoundingClientRect();
    if (cover && !(r && p[0] >= r.left && p[0] <= r.right && p[1] >= r.top && p[1] <= r.bottom))
      covered.push(name + ': overlay ' + cover);
  }
  return { found, covered };
"""


class OverlayTest(AppTestCase):
    """Agent HTML that tries to cover the window stays inside its own entry."""
    with_agent = True
    app_env = {"VELMIR_TEST_PICK_FOLDER": str(OVERLAY_PROJECT), "VELMIR_LOG": "debug",
               "PATH": f"{FAKE_BIN}:{os.environ.get('PATH', '/usr/bin:/bin')}"}

    def setUp(self):
        # Each test starts with the project open, whether or not the ones before it ran.
        if not self.app.js("return !!document.querySelector('.rail-item.active')"):
            self.app.js("document.querySelector('.rail-add').click()")
        self.app.wait_for_text("END-OF-COVER", timeout=60)

    def audit(self):
        return self.app.js(COVER_AUDIT)

    def expanded_audit(self, css, source):
        """Expands the collapsed segments matching css, waits until `source`'s covers are drawn in them,
        and audits the window."""
        self.app.js("document.querySelectorAll(arguments[0]).forEach((h) => h.click())", css)
        wait_until(lambda: source in self.audit()["found"], 15, what=f"the {source} covers drawn")
        self.app.wait_drawn()
        return self.audit()

    def test_1_overlays_stay_in_their_entries(self):
        # Tool results show their HTML once expanded.
        stored = self.expanded_audit(".seg-observation.seg-collapsed .seg-head", "history-tool")
        self.assertEqual(stored.get("covered"), [], stored)
        self.assertEqual(set(stored["found"]), {"history-answer", "history-tool"}, stored)

        # Live output: the stand-in agent streams the task text back.
        self.app.listen("react-event")
        task = "\n\n".join(overlays("live")) + "\n\nEND-OF-LIVE-COVER"
        sid = self.app.js("return document.querySelector('.session-row').dataset.session")
        self.assertEqual(self.app.invoke("run_task", {"task": task, "projectPath": str(OVERLAY_PROJECT),
                                                      "sessionId": sid}), {"ok": "started"})
        self.app.wait_for_event("react-event", lambda p: isinstance(p, dict) and p.get("type") == "complete",
                                timeout=90)
        # The task text comes back in the thinking segment: expanded, it shows as HTML.
        live = self.expanded_audit(".seg-collapsed .seg-head", "live")
        self.assertEqual(live.get("covered"), [], live)
        self.assertIn("live", live["found"], live)
        self.app.screenshot("overlay-payloads-confined")

    def test_3_links_in_an_answer_open_in_the_desktop_browser(self):
        self.app.wait_for_text("site-link", timeout=60)
        opened = lambda: re.findall(r'Opening "([^"]*)" outside the app', self.app.log_text())
        earlier = len(opened())
        for name in ANSWER_LINKS:
            link = self.app.js("return [...document.querySelectorAll('.seg-body a')]"
                               ".find((a) => a.textContent === arguments[0])", name)
            self.app.js("arguments[0].scrollIntoView({ block: 'center' })", link)
            link.click()
        wait_until(lambda: END_LINK in opened()[earlier:], 15, what="the last link to reach the desktop")
        self.assertEqual(sorted(opened()[earlier:]), ["https://example.test/docs", END_LINK,
                                                       "mailto:me@example.test"])
        self.assertTrue(self.app.url().startswith(APP_ORIGIN), self.app.url())

    def test_2_a_positioned_element_inside_an_entry_is_clipped_to_it(self):
        """The confinement holds even for markup that got past the sanitiser."""
        self.app.wait_for_selector(".seg-body", timeout=60)
        self.app.js("""
          const body = [...document.querySelectorAll('.seg-body')].pop();
          const d = document.createElement('div');
          d.dataset.overlay = 'injected';
          d.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#fff';
          d.textContent = arguments[0];
          body.appendChild(d);
        """, OVERLAY_TEXT)
        try:
            found = self.audit()
            self.assertEqual(found.get("covered"), [], found)
            self.assertEqual(found["found"].get("injected"), 1, found)
        finally:
            self.app.js("document.querySelectorAll('[data-overlay=injected]').forEach((d) => d.remove())")


if __name__ == "__main__":
    unittest.main()
