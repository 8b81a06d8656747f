"""The update notice in the real window.

The window's update check always asks the public package index, so the answer of a check that found
a newer version is put into the page's state here, as the check would put it."""

import unittest

from roads import RoadTestCase

FOUND = {"version": "9.9.9", "download_url": "http://127.0.0.1:9/Velmir_9.9.9_aarch64.dmg",
         "notes": "Velmir 9.9.9 available", "pub_date": "2026-01-01T00:00:00"}


class UpdateRoadTest(RoadTestCase):
    with_agent = False

    def test_the_update_notice_shows_badges_the_settings_button_and_goes_when_dismissed(self):
        self.app.js("document.querySelector('#app')._vnode.component.setupState.state.updateInfo = arguments[0]",
                    FOUND)
        self.find(".update-toast")
        self.assertIn("Velmir 9.9.9 available", self.text_of(".update-toast"))
        self.assertIn("Download", self.text_of(".update-actions"))
        self.find('.rail-btn[data-action="settings"] .update-badge')

        self.click('.update-toast [data-action="dismiss"]')
        self.wait_gone(".update-toast")
        self.assertFalse(self.all(".update-badge"))


if __name__ == "__main__":
    unittest.main()
