"""The update notice in the real window, fed by a local update server: the quiet check after start-up
finds a newer version, Download fetches the disk image into the fake home's Downloads folder with
progress, and the notice offers to open it."""

import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from roads import RoadTestCase

SOURCE_DIR = Path(__file__).resolve().parents[2]
SERVER = SOURCE_DIR / "tests" / "fixtures" / "update_server.py"
IMAGE_SIZE = 5 * 1024 * 1024
TOKEN = "road"


class UpdateRoadTest(RoadTestCase):
    with_agent = False

    @classmethod
    def setUpClass(cls):
        cls.docs = tempfile.TemporaryDirectory(prefix="velmir-update-docs-")
        index = {"info": {"version": "9.9.9"},
                 "releases": {"9.9.9": [{"upload_time": "2026-11-30T08:00:00"}]}}
        Path(cls.docs.name, f"{TOKEN}.json").write_text(json.dumps(index))
        cls.server = subprocess.Popen([sys.executable, str(SERVER), cls.docs.name], stdout=subprocess.PIPE, text=True)
        base = f"http://127.0.0.1:{cls.server.stdout.readline().strip()}/{TOKEN}"
        cls.extra_env = {"VELMIR_TEST_UPDATE_INDEX": base,
                         "VELMIR_TEST_UPDATE_SOURCE": f"{base}/size={IMAGE_SIZE},slow=5"}
        try:
            super().setUpClass()
        except BaseException:
            cls._stop_server()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls._stop_server()

    @classmethod
    def _stop_server(cls):
        cls.server.terminate()
        cls.server.wait(timeout=10)
        cls.docs.cleanup()

    def test_a_found_update_downloads_into_downloads_and_can_be_opened(self):
        self.find(".update-toast", timeout=30)  # the check runs a few seconds after start-up
        self.assertIn("Velmir 9.9.9 available", self.text_of(".update-toast"))
        self.find('.rail-btn[data-action="settings"] .update-badge')

        self.app.listen("download-progress")
        self.click('.update-toast [data-action="download"]')
        self.find(".update-toast .update-percent")  # the progress shows while the body arrives
        self.find('.update-toast [data-action="install"]', timeout=60)
        image = Path(self.app.home) / "Downloads" / "Velmir_9.9.9_aarch64.dmg"
        self.assertEqual(image.stat().st_size, IMAGE_SIZE)
        progress = self.app.events("download-progress")
        self.assertTrue(progress and progress[-1].get("done") is True, progress[-1:])
        self.assertEqual(progress[-1]["path"], str(image))

        self.click('.update-toast [data-action="dismiss"]')
        self.wait_gone(".update-toast")
        self.assertFalse(self.all(".update-badge"))


if __name__ == "__main__":
    unittest.main()
