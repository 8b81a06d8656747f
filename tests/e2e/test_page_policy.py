"""The page cannot turn text into code: every template is compiled when the front end is built, so the
page's policy leaves out 'unsafe-eval' and each way of evaluating a string throws, while the page itself
runs. The parts it loads on first use come as its own scripts; no other script loads."""

import unittest

from selenium.webdriver.common.by import By

from harness import AppTestCase, wait_until

# Each case evaluates a string that would set window.__evalRan; answers the error's name and message,
# or "ran" when the string was evaluated.
ATTEMPTS = {
    "eval": "eval('window.__evalRan = 1')",
    "indirect eval": "(0, eval)('window.__evalRan = 1')",
    "new Function": "new Function('window.__evalRan = 1')()",
    "Function constructor by reference": "(function () {}).constructor('window.__evalRan = 1')()",
    "async Function constructor": "(async () => {}).constructor('window.__evalRan = 1')",
}

TRY_JS = """
const [code] = arguments;
window.__evalRan = 0;
try {
  (0, window.__tryCase)(code);
} catch (e) {
  return { name: e.name, message: String(e.message), ran: window.__evalRan };
}
return { name: 'ran', ran: window.__evalRan };
"""

# The cases run through a function the page holds, built from plain code (no string evaluation).
DEFINE_JS = """
window.__tryCase = (which) => {
  switch (which) {
""" + "".join(f"    case {name!r}: return {code};\n" for name, code in ATTEMPTS.items()) + """
  }
  throw new Error('unknown case ' + which);
};
"""


# Scripts from anywhere but the page's own build, each imported as a chunk would be.
FOREIGN_SCRIPTS = {
    "a data: URL": "data:text/javascript,window.__imported = 1",
    "loopback HTTP": "http://127.0.0.1:9/chunk.js",
    "a file the build does not have": "./assets/Nothing-00000000.js",
}
IMPORT_JS = "return import(arguments[0]).then(() => 'loaded', (e) => 'refused: ' + e);"
# The names of the components mounted in the page.
MOUNTED_JS = """
const names = [];
const walk = (vnode) => {
  if (!vnode) return;
  if (vnode.component) {
    names.push(vnode.component.type.name);
    walk(vnode.component.subTree);
  } else if (Array.isArray(vnode.children)) vnode.children.forEach(walk);
};
walk(document.querySelector('#app')._vnode);
return names;
"""
WATCH_REFUSALS = """
window.__refused = [];
document.addEventListener('securitypolicyviolation', (e) => window.__refused.push(e.blockedURI));
"""


class PagePolicyTest(AppTestCase):
    def test_strings_are_never_evaluated(self):
        self.app.wait_for_selector(".open-project", 30)
        self.app.js(DEFINE_JS)
        for name in ATTEMPTS:
            with self.subTest(name):
                result = self.app.js(TRY_JS, name)
                self.assertEqual(result["name"], "EvalError", result)
                self.assertIn("unsafe-eval", result["message"])
                self.assertEqual(result["ran"], 0, result)

    def test_a_timer_given_a_string_does_not_run_it(self):
        self.app.js("window.__timerRan = 0; setTimeout('window.__timerRan = 1', 0);"
                    "setTimeout(() => { window.__timerDone = true; }, 50);")
        wait_until(lambda: self.app.js("return window.__timerDone === true"), 10, what="the plain timer")
        self.assertEqual(self.app.js("return window.__timerRan"), 0)

    def test_the_page_still_draws_and_answers(self):
        # The root view is a compiled render function now: it must still mount and reach the core.
        self.app.wait_for_text("Welcome to Velmir", 30)
        self.assertEqual(self.app.invoke("get_app_version"), {"ok": "1.8.18"})

    def test_a_part_loaded_on_first_use_comes_as_the_pages_own_and_no_other_script_does(self):
        self.app.wait_for_selector(".open-project", 30)
        self.app.js(WATCH_REFUSALS)
        # Settings is not in the welcome page: the first click loads it, and it opens.
        self.assertIn("ProjectRail", self.app.js(MOUNTED_JS))
        self.assertNotIn("SettingsDialog", self.app.js(MOUNTED_JS))
        self.app.driver.find_element(By.CSS_SELECTOR, '.project-rail [data-action="settings"]').click()
        try:
            self.app.wait_for_selector(".settings-overlay", 10)
        except TimeoutError:
            # Once in some thirty runs Settings did not open; say whether the click arrived and what the
            # page and the window logged, so the next one tells why.
            state = self.app.js("const s = document.querySelector('#app')._vnode?.component?.proxy?.state;"
                                "return { showSettings: s?.showSettings ?? null };")
            logged = [line for line in self.app.log_text().splitlines()
                      if "CONSOLE" in line]
            self.fail(f"Settings did not open: {state}, the log: {logged[-20:]}")
        self.assertIn("SettingsDialog", self.app.js(MOUNTED_JS))
        wait_until(lambda: self.app.js("return !!document.activeElement.closest('.settings-overlay')"), 5,
                   what="the focus in Settings")
        self.assertEqual(self.app.js("return window.__refused"), [])
        for name, url in FOREIGN_SCRIPTS.items():
            with self.subTest(name):
                self.assertTrue(self.app.js(IMPORT_JS, url).startswith("refused"))
        self.assertIsNone(self.app.js("return window.__imported ?? null"))
        # The policy, not only the missing file, keeps out the foreign ones.
        self.assertEqual(sorted(self.app.js("return window.__refused")), ["data", "http://127.0.0.1:9/chunk.js"])


if __name__ == "__main__":
    unittest.main()
