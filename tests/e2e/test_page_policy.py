"""The page cannot turn text into code: every template is compiled when the front end is built, so the
page's policy leaves out 'unsafe-eval' and each way of evaluating a string throws, while the page itself
runs."""

import unittest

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


if __name__ == "__main__":
    unittest.main()
