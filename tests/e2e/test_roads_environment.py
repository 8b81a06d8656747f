"""The dependency banner and an install from it, with real pip in a fresh virtual environment against
a package index served on 127.0.0.1."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from roads import RoadTestCase

FIXTURE = Path(__file__).resolve().parents[1] / "fixtures" / "agent"
SYSTEM_PYTHON = "/usr/bin/python3"


class DependencyRoadTest(RoadTestCase):

    @classmethod
    def setUpClass(cls):
        cls.index_dir = tempfile.TemporaryDirectory(prefix="velmir-road-index-")
        subprocess.run([sys.executable, str(FIXTURE / "build_index.py"), cls.index_dir.name], check=True,
                       stdout=subprocess.DEVNULL)
        cls.index = subprocess.Popen([sys.executable, str(FIXTURE / "index_server.py"), cls.index_dir.name],
                                     stdout=subprocess.PIPE, text=True)
        port = cls.index.stdout.readline().split()[-1]
        # Only the local index: pip's own set-up on this machine stays out of it.
        cls.extra_env = {
            "PIP_INDEX_URL": f"http://127.0.0.1:{port}/simple",
            "PIP_CONFIG_FILE": "/dev/null",
            "PIP_DISABLE_PIP_VERSION_CHECK": "1",
            "PIP_RETRIES": "0",
            "PIP_DEFAULT_TIMEOUT": "20",
            "PIP_NO_CACHE_DIR": "1",
        }
        try:
            super().setUpClass()
        except BaseException:
            cls._stop_index()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls._stop_index()

    @classmethod
    def _stop_index(cls):
        cls.index.terminate()
        cls.index.wait(10)
        cls.index.stdout.close()
        cls.index_dir.cleanup()

    def use_fresh_venv(self):
        """An interpreter without the agent's dependencies, found first as the user's own python3."""
        venv = self.app.home / "venv"
        subprocess.run([SYSTEM_PYTHON, "-m", "venv", str(venv)], check=True)
        wrapper = self.app.home / ".local" / "bin" / "python3"
        wrapper.parent.mkdir(parents=True, exist_ok=True)
        wrapper.write_text(f'#!/bin/sh\nunset PYTHONPATH\nexec "{venv}/bin/python3" "$@"\n')
        wrapper.chmod(0o755)

    def test_the_dependency_banner_installs_from_a_local_index(self):
        self.use_fresh_venv()
        self.reload()
        banner = ".env-banner-deps"
        self.find(banner, timeout=60)
        self.assertIn("Missing Python dependencies", self.text_of(banner))
        self.assertIn("env-dot-yellow", self.find(".env-dot").get_attribute("class"))

        self.click(f'{banner} [data-action="install-deps"]')
        self.wait_for(lambda: "Installing..." in self.text_of(banner), 10, "the install to start")
        self.assertFalse(self.find(f'{banner} [data-action="install-deps"]').is_enabled())
        self.wait_for(lambda: "velmir==1.8.18" in self.text_of(f"{banner} .env-log"), 60, "the install log")

        # Once installed and checked again, the banner goes and the dot turns green.
        self.wait_gone(banner, timeout=240)
        dot = self.find(".env-dot")
        self.assertIn("env-dot-green", dot.get_attribute("class"))
        self.assertTrue(dot.get_attribute("title").startswith("Environment ready (Python 3."),
                        dot.get_attribute("title"))


if __name__ == "__main__":
    unittest.main()
