"""The window, the page and the command bridge of the real application."""

import json
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from selenium.common.exceptions import NoAlertPresentException

from harness import AGENT_FIXTURE, APP_ORIGIN, App, AppTestCase, alive, process_name, wait_until


def unique_colours(png):
    out = subprocess.run(["convert", str(png), "-format", "%k", "info:"], check=True,
                         capture_output=True, text=True).stdout
    return int(out.strip())


class ShellTest(AppTestCase):
    pick_folder = Path(tempfile.mkdtemp(prefix="velmir-e2e-pick-"))
    app_env = {"VELMIR_TEST_PICK_FOLDER": str(pick_folder)}

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            shutil.rmtree(cls.pick_folder, ignore_errors=True)

    def test_window_shows_the_page(self):
        self.assertTrue(self.app.url().startswith(APP_ORIGIN), self.app.url())
        self.app.wait_for_text("Velmir")
        if "1.8.18" not in self.app.visible_text():
            # The full front end shows the version in the settings' About row.
            self.app.js("window.dispatchEvent(new KeyboardEvent('keydown', {key: ',', ctrlKey: true}))")
            self.app.wait_for_text("Velmir v1.8.18")
        shot = self.app.screenshot("shell-window")
        # A page that renders nothing leaves the screen in two or three flat colours.
        self.assertGreater(unique_colours(shot), 20, shot)

    def test_get_app_version(self):
        for args in ({}, {"ignored": [1, 2]}, None):
            with self.subTest(args=args):
                self.assertEqual(self.app.invoke("get_app_version", args), {"ok": "1.8.18"})

    def test_names_outside_the_table_are_not_found(self):
        for name in ("get_app_versio", "GET_APP_VERSION", "get_app_version ", ""):
            with self.subTest(name=name):
                self.assertEqual(self.app.invoke(name, {}),
                                 {"err": f"Command {name} not found"})

    def test_bad_arguments_get_the_command_bridge_error_and_touch_nothing(self):
        projects = self.app.data_dir / "recent_projects.json"
        before = projects.read_bytes() if projects.exists() else None
        cases = [
            ({"path": 5, "name": "x"},
             "invalid args `path` for command `add_recent_project`: "
             "invalid type: integer `5`, expected a string"),
            ({"name": "x"},
             "invalid args `path` for command `add_recent_project`: "
             "command add_recent_project missing required key path"),
            ({"path": "/p", "name": None},
             "invalid args `name` for command `add_recent_project`: "
             "invalid type: null, expected a string"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                self.assertEqual(self.app.invoke("add_recent_project", args), {"err": error})
        # An asynchronous command reads its arguments on its worker and answers the same way.
        self.assertEqual(self.app.invoke("open_url", {"url": True}),
                         {"err": "invalid args `url` for command `open_url`: "
                                 "invalid type: boolean `true`, expected a string"})
        self.assertEqual(projects.read_bytes() if projects.exists() else None, before)

    def test_recent_projects_round_trip_through_the_file(self):
        folder = self.app.home / "项目 \"α\""
        folder.mkdir()
        entry = {"path": str(folder), "name": "项目 \"α\""}
        self.assertEqual(self.app.invoke("add_recent_project", entry), {"ok": None})
        self.assertEqual(self.app.invoke("add_recent_project", {"path": "/other", "name": "o"}),
                         {"ok": None})
        self.assertEqual(self.app.invoke("add_recent_project", entry), {"ok": None})

        answer = self.app.invoke("get_recent_projects")
        self.assertEqual(answer["ok"][:2], [entry, {"path": "/other", "name": "o"}])
        stored = json.loads((self.app.data_dir / "recent_projects.json").read_text(encoding="utf-8"))
        self.assertEqual(stored, answer["ok"])

        self.assertEqual(self.app.invoke("remove_recent_project", {"path": "/other"}), {"ok": None})
        self.assertNotIn({"path": "/other", "name": "o"}, self.app.invoke("get_recent_projects")["ok"])

    def test_folder_picker_answers_through_the_test_seam(self):
        self.assertEqual(self.app.invoke("open_project_dialog"), {"ok": str(self.pick_folder)})


class PageConfinementTest(AppTestCase):
    app_env = {"VELMIR_LOG": "debug"}

    def test_navigation_away_stays_on_the_app_origin(self):
        self.app.js('location.href = "https://example.invalid/"')
        wait_until(lambda: 'Refused navigation to "https://example.invalid/"' in self.app.log_text()
                   or not self.app.url().startswith(APP_ORIGIN), 15, what="the navigation to be refused")
        self.assertTrue(self.app.url().startswith(APP_ORIGIN), self.app.url())
        # The page is still the app's and still served.
        self.assertEqual(self.app.invoke("get_app_version"), {"ok": "1.8.18"})

    def test_window_open_with_a_script_address_opens_nothing(self):
        handles = self.app.driver.window_handles
        opened = self.app.js('return window.open("javascript:alert(1)")')
        # The window is made or refused within the call; a round trip through the core comes after
        # anything it started.
        self.assertIsNone(opened)
        self.assertEqual(self.app.invoke("get_app_version"), {"ok": "1.8.18"})
        self.assertEqual(self.app.driver.window_handles, handles)
        with self.assertRaises(NoAlertPresentException):
            self.app.driver.switch_to.alert.text


class StartupWithAgentTest(AppTestCase):
    with_agent = True

    def test_start_up_finds_the_agent_and_copies_its_default_configuration(self):
        log = self.app.log_text()
        markers = ["Starting Velmir Desktop Client",
                   f'Found velmir at: "{self.app.home / "velmir"}"',
                   "Copied default config to",
                   "Velmir Desktop setup complete"]
        positions = [log.find(m) for m in markers]
        self.assertNotIn(-1, positions, log)
        self.assertEqual(positions, sorted(positions), log)
        self.assertEqual((self.app.data_dir / "velmir_config.yaml").read_bytes(),
                         (AGENT_FIXTURE / "velmir_config.yaml").read_bytes())


class ShutdownTest(unittest.TestCase):
    def test_ending_the_session_ends_the_app_and_its_webkit_processes(self):
        app = App(name="shutdown")
        try:
            app.wait_page_ready()
            pids = app.processes()
            names = {process_name(p) for p in pids}
            self.assertIn("velmir-desktop", names)
            self.assertTrue(any(n.startswith("WebKitWebProces") for n in names), names)
        finally:
            killed = app.quit()
        self.assertEqual(killed, [])
        self.assertFalse([p for p in pids if alive(p)])


if __name__ == "__main__":
    unittest.main()
