"""The user's roads through the settings and skills dialogs, checked in the files they write."""

import unittest

from selenium.webdriver.support.ui import Select

from roads import RoadTestCase


class SettingsRoadsTest(RoadTestCase):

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


if __name__ == "__main__":
    unittest.main()
