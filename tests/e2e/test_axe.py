"""axe-core, an accessibility checker from outside the project, run in the real window on every screen
and dialog, in both themes and both languages. It finds no serious or critical violation, except the contrast of the text
colours of the theme palette (the muted greys and the status colours), which stay as they are."""

import json
import unittest
from pathlib import Path

from roads import DONE_LINE, RoadTestCase
from test_roads_everyday import hidden_model_actions

AXE = Path(__file__).resolve().parents[2] / "ui" / "node_modules" / "axe-core" / "axe.min.js"

# Text colours of the theme palette (both themes): their contrast is the palette's, kept as it is.
PALETTE_TEXT_COLOURS = {
    "#5f5f5f", "#8f8f8f", "#a3a3a3", "#737373",            # secondary and muted text
    "#2dba26", "#ed4831", "#efa72e", "#d24d4d",            # success, error, warning, failed jobs
    "#16a34a", "#4ade80", "#dc2626", "#f87171",            # diff lines
    "#b45309", "#fbbf24", "#a78bfa",                        # cost, thinking label
}


class AxeSteps(RoadTestCase):
    """Runs axe-core in the window (no tests of its own)."""

    def axe(self):
        """The serious and critical violations on the page as it is, as readable lines."""
        # The page's policy lets no script in by address: axe's source goes in through the driver.
        if not AXE.exists():
            self.fail(f"{AXE} is missing: install the front end's packages (cd ui && npm ci)")
        if not self.app.js("return !!window.axe"):
            self.app.js(AXE.read_text(encoding="utf-8") + "\n;window.axe = axe;")
        # Dialogs fade in: axe reads colours as drawn, so the entrance is over first.
        self.app.js_async("""
          const done = arguments[arguments.length - 1];
          const settled = () => document.getAnimations().every((a) => a.playState !== 'running'
            || a.effect.getTiming().iterations === Infinity);
          const tick = () => (settled() ? done(true) : requestAnimationFrame(tick));
          tick();""", what="the page's entrance animations to end")
        self.app.wait_frames(2)
        results = self.app.js_async("""
          const done = arguments[arguments.length - 1];
          axe.run(document, { resultTypes: ['violations'] })
            .then((r) => done(JSON.stringify(r.violations)), (e) => done(JSON.stringify({ error: String(e) })));""",
                                    timeout=60, what="axe to finish")
        violations = json.loads(results)
        if isinstance(violations, dict):
            self.fail(f"axe failed: {violations['error']}")
        found = []
        for v in violations:
            if v["impact"] not in ("serious", "critical"):
                continue
            for node in v["nodes"]:
                if v["id"] == "color-contrast" and self.palette_colour(node):
                    continue
                found.append(f"{v['id']} ({v['impact']}): {' '.join(node['target'])}: "
                             f"{node.get('failureSummary', '').splitlines()[-1:]}")
        return found

    @staticmethod
    def palette_colour(node):
        data = next((c.get("data") for c in node.get("any", []) if c.get("data")), None) or {}
        return str(data.get("fgColor", "")).lower() in PALETTE_TEXT_COLOURS

    def check(self, where):
        found = self.axe()  # once the entrance animations are over: the picture shows what axe read
        self.app.screenshot(f"axe-{self.mode}-{where}")
        self.problems += [f"{self.mode} {where}: {p}" for p in found + self.own_rules()]

    def own_rules(self):
        """What axe does not check: the app's language is the window's, and a control that shows words
        has an accessible name that starts with them (voice control calls it by what it reads)."""
        return self.app.js("""
          const out = [];
          const lang = document.querySelector('.app').lang;
          if (lang !== arguments[0]) out.push(`the app's lang is "${lang}"`);
          for (const el of document.querySelectorAll('button, a[href], [role=button], [role=tab]')) {
            const shown = el.innerText.trim().replace(/\\s+/g, ' ');
            const label = el.getAttribute('aria-label');
            if (!label || !/\\p{L}{2}/u.test(shown) || !el.getClientRects().length) continue;
            if (!label.toLowerCase().startsWith(shown.toLowerCase())) out.push(`"${shown}" is named "${label}"`);
          }
          return out;""", self.language)

    def store_call(self, name, *args):
        self.app.js("document.querySelector('#app')._vnode.component.proxy[arguments[0]](...arguments[1])",
                    name, list(args))

    def set_state(self, name, value):
        self.app.js("document.querySelector('#app')._vnode.component.proxy.state[arguments[0]] = arguments[1]",
                    name, value)

    def set_mode(self, theme, language):
        self.mode = f"{theme}-{language}"
        self.store_call("setTheme", theme)
        self.app.js("document.querySelector('#app')._vnode.component.proxy.state.settings.language = arguments[0]",
                    language)
        self.language = language
        settings = "设置" if language == "zh" else "Settings"
        self.wait_for(lambda: self.app.js("return document.querySelector('.rail-btn[data-action=settings]')"
                                          ".getAttribute('aria-label')") == settings, 5, "the page's language")

    def dialog(self, flag, css, where):
        self.set_state(flag, True)
        self.find(css)
        self.check(where)
        self.set_state(flag, False)
        self.wait_gone(css)


class AxeRoad(AxeSteps):

    def test_every_screen_and_dialog(self):
        self.problems = []
        for theme, language in [("light", "en"), ("dark", "zh")]:
            self.reload()
            self.set_mode(theme, language)
            self.walk()
        self.assertEqual(self.problems, [], "\n".join(self.problems))

    def walk(self):
        if not self.all(".rail-item"):
            self.check("welcome")
            self.given_a_ready_session()
        self.set_mode(*self.mode.split("-"))
        # A session of its own for each pass: it opens empty.
        self.click(".session-new")
        self.wait_for(lambda: "💬" in self.chat_text(), 30, "an empty session")
        self.check("empty-session")

        # Tool output while it comes: the run waits after its steps, until Stop.
        self.send_task("Show the steps !steps=6 !sleep=60")
        self.wait_for_chat("⏳ waiting 60 s")
        self.find(".seg")
        self.check("live-session")
        self.click(".stop-btn")
        self.wait_idle()

        self.send_task("Start the dev server !job=60")
        self.wait_for_chat(DONE_LINE)
        self.wait_idle()
        self.click(".jobs-toggle", timeout=30)
        self.find(".jobs-panel .job-row")
        self.click('.job-row [data-action="job-log"]')
        self.check("jobs-panel")
        self.set_state("showJobs", False)

        # The same session, stored: rebuilt from its files after a restart.
        session = self.find(".session-row.active").get_attribute("data-session")
        self.reload()
        self.set_mode(*self.mode.split("-"))
        self.find(f'.session-row[data-session="{session}"]', timeout=60).click()
        self.wait_for_chat("Start the dev server")
        self.wait_for(lambda: self.all(".agent-block .seg"), 30, "the stored tool output")
        self.check("stored-session")

        self.dialog("showSettings", ".settings-modal", "settings")
        self.set_state("showSettings", True)
        self.find('.model-table [data-action="delete"]')
        self.assertEqual(hidden_model_actions(self.app), [], "Delete buttons out of the model table's view")
        self.set_state("showSettings", False)
        self.set_state("showSettings", True)
        self.click('tr.model-row-current [data-action="edit"]')
        self.find(".model-dialog")
        self.check("model-dialog")
        self.store_call("closeModelDialog")
        self.set_state("showSettings", False)
        self.dialog("showHelp", ".help-modal", "help")
        self.dialog("showDisclaimer", ".disclaimer-modal", "disclaimer")
        self.set_state("showSkills", True)
        self.find(".skills-modal")
        self.check("skills")
        self.click('[data-action="add-skill"]')
        self.find(".skill-form")
        self.check("skill-form")
        self.set_state("showSkills", False)
        self.dialog("showCommandPalette", ".command-palette", "palette")
        self.dialog("showUsage", ".usage-modal", "usage")


if __name__ == "__main__":
    unittest.main()
