"""The user's roads through the settings and skills dialogs, checked in the files they write."""

import unittest

from selenium.webdriver.support.ui import Select

from roads import RoadTestCase
from test_roads_everyday import KeySteps


class SettingsRoadsTest(KeySteps):

    def test_2_save_settings_and_find_them_in_the_configuration_file(self):
        self.click('.rail-btn[data-action="settings"]')
        self.find(".settings-modal")
        # A key for the current model, through its Edit dialog.
        self.click('tr.model-row-current [data-action="edit"]')
        self.fill('.model-modal [data-field="apiKey"], [data-field="apiKey"]', "sk-saved-by-road")
        self.click('[data-action="confirm-model"]')
        self.wait_for(lambda: not self.all('[data-action="confirm-model"]'), 10, "the model dialog to close")
        self.fill('[data-field="maxReactIterations"]', "42")
        Select(self.find('[data-field="language"]')).select_by_value("zh")
        # The page follows the language before anything is saved.
        self.wait_for(lambda: self.text_of(".settings-modal .modal-title") == "设置", 5, "the Chinese title")
        self.click('[data-action="save-settings"]')
        self.wait_gone(".settings-modal")

        config = (self.app.data_dir / "velmir_config.yaml").read_text(encoding="utf-8")
        self.assertIn("max_react_iterations: 42", config)
        self.assertIn("sk-saved-by-road", config)
        self.assertRegex(config, r"(?m)^language: zh$")
        # What a restart shows comes from that file.
        self.reload()
        self.wait_for(lambda: "欢迎使用 Velmir" in self.chat_text(), 15, "the page in Chinese")
        # Readers take their voice from the app's language.
        self.assertEqual(self.app.js("return document.querySelector('.app').lang"), "zh")

    def test_1a_a_number_out_of_its_range_is_refused_at_its_field(self):
        config = self.app.data_dir / "velmir_config.yaml"
        before = config.read_text(encoding="utf-8")
        self.click('.rail-btn[data-action="settings"]')
        self.find(".settings-modal")
        self.focus_window()
        self.find('[data-field="maxTokens"]').click()
        self.keys("ctrl+a")
        self.type_text("999999")
        # Save from the keyboard, on through the dialog's fields.
        self.tab_to("btn-primary", key="Tab", presses=60)
        self.keys("Return")

        self.wait_for(lambda: self.focused_field() == "maxTokens", 10, "the refused field to take the focus")
        described = self.app.js("""
            const input = document.activeElement;
            const message = document.getElementById(input.getAttribute('aria-describedby'));
            return [input.getAttribute('aria-invalid'), message && message.innerText,
                    message && message.getAttribute('role')];""")
        self.assertEqual(described, ["true", "Max Tokens: enter a number from 1,000 to 131,072", "alert"])
        self.assertEqual(self.outside_view('[data-field="maxTokens"]'), [])
        self.assertEqual(self.outside_view("#range-error-maxTokens"), [])
        self.app.screenshot("settings-range-refused")
        self.assertTrue(self.all(".settings-modal"), "the dialog stays open")
        self.assertEqual(config.read_text(encoding="utf-8"), before, "nothing is saved")

        self.keys("ctrl+a")
        self.type_text("8000")
        self.wait_for(lambda: not self.all("#range-error-maxTokens"), 5, "the message to go")
        self.click('[data-action="save-settings"]')
        self.wait_gone(".settings-modal")
        self.assertRegex(config.read_text(encoding="utf-8"), r"max_tokens: 8000\b")

    def focused_field(self):
        return self.app.js("return document.activeElement.dataset.field || ''")

    def outside_view(self, css):
        """The scrolling boxes around the element that do not show all of it (with 4 px for a ring)."""
        return self.app.js("""
            const el = document.querySelector(arguments[0]);
            const r = el.getBoundingClientRect();
            const out = [];
            for (let box = el.parentElement; box; box = box.parentElement) {
              const b = box === document.body ? { top: 0, bottom: innerHeight, left: 0, right: innerWidth }
                : box.getBoundingClientRect();
              const scrolls = box === document.body || /(auto|scroll|hidden)/.test(getComputedStyle(box).overflowY);
              if (scrolls && (r.top - 4 < b.top || r.bottom + 4 > b.bottom)) out.push(box.className || box.tagName);
            }
            return out;""", css)

    def test_1_add_edit_and_delete_a_skill(self):
        skills = self.app.data_dir / "skills"
        self.click('.chat-header [data-action="skills"]')
        self.find(".skills-modal")
        self.click('[data-action="add-skill"]')
        self.fill('.skill-form [data-field="name"]', "road_notes")
        self.fill('.skill-form [data-field="description"]', "Keeps notes of the road")
        self.fill('.skill-form [data-field="parameters"]', "- topic: what the note is about")
        self.click('[data-action="save-skill"]')
        self.wait_for(lambda: "road_notes" in self.text_of(".skills-modal table"), 15, "the skill listed")
        skill_md = skills / "road_notes" / "SKILL.md"
        self.assertIn("Keeps notes of the road", skill_md.read_text(encoding="utf-8"))

        self.click('[data-action="edit-skill"]')
        name = self.find('.skill-form [data-field="name"]')
        self.assertFalse(name.is_enabled(), "the name of a saved skill stays as it is")
        self.fill('.skill-form [data-field="description"]', "Keeps better notes")
        self.click('[data-action="save-skill"]')
        self.wait_for(lambda: "Keeps better notes" in self.text_of(".skills-modal table"), 15, "the edit")
        text = skill_md.read_text(encoding="utf-8")
        self.assertIn("Keeps better notes", text)
        self.assertNotIn("Keeps notes of the road", text)

        self.click('[data-action="delete-skill"]')
        self.assertIn("road_notes", self.text_of(".skills-modal"))
        self.click('[data-action="confirm-delete"]')
        self.wait_for(lambda: "No user skills yet" in self.text_of(".skills-modal"), 15, "the empty list")
        self.assertFalse((skills / "road_notes").exists())


class BrokenProjectRoad(RoadTestCase):
    """A project folder whose `.velmir` is a file, so the agent can keep no sessions in it."""

    def test_a_failed_session_says_why_while_python_is_ready(self):
        (self.project / ".velmir").write_text("not a folder", encoding="utf-8")
        self.open_project_without_session()
        notice = self.wait_for(lambda: [t for t in self.texts_of(".chat-messages .entry")
                                        if t.startswith("⚠")], 60, "the failure in the chat")[0]
        self.app.screenshot("session-failure-reason")
        status = self.page_state("envStatus")
        self.assertTrue(status and status["python_ok"] and status["python_version_ok"], status)
        self.assertNotIn("Python 3.10+ is required", notice)
        self.assertTrue(notice.startswith("⚠ The session could not be created: "), notice)
        self.assertIn(".velmir", notice)

    def open_project_without_session(self):
        # The environment is known before the project opens, as after any start-up.
        self.wait_for(lambda: self.page_state("envStatus"), 60, "the environment check")
        self.click(".rail-add")
        self.find(f'.rail-item[data-path="{self.project}"]')


if __name__ == "__main__":
    unittest.main()
