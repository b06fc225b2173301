"""desktop_settings_set from a real portal page: desktop_info reports the
change, and settings.json and the autostart entry on disk match it."""

import json
import os
import unittest

from harness import BINARY, E2ETestCase

ENTRY = ("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Korvane Ops\nComment=Korvane Ops startup script\n"
         "Exec=%s --hidden\nStartupNotify=false\nTerminal=false")


class SettingsTest(E2ETestCase):
    def call(self, command, args="{}"):
        return self.portal.value("return await kvCall(%s, %s)" % (json.dumps(command), args))

    def info(self):
        answer = self.call("desktop_info")
        self.assertTrue(answer["ok"], answer)
        return answer["value"]["closeAction"], answer["value"]["autostart"]

    def read(self, path):
        with open(path) as f:
            return f.read()

    def test_settings_set_is_reported_by_info_and_written_to_disk(self):
        home = self.desktop.env["HOME"]
        data_home = self.desktop.path("data")
        settings = os.path.join(data_home, "org.korvane.ops", "settings.json")
        entry_dir = os.path.join(home, ".config", "autostart")
        entry = os.path.join(entry_dir, "Korvane Ops.desktop")
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w") as f:
            f.write('{"theme": "dark", "closeAction": 1}')

        # XDG_CONFIG_HOME elsewhere does not move the entry out of HOME.
        config_home = self.desktop.path("config-elsewhere")
        self.app(env={"XDG_DATA_HOME": data_home, "XDG_CONFIG_HOME": config_home})
        self.portal.wait_page("/operator")
        self.assertEqual(self.info(), ("tray", False))

        self.assertEqual(self.call("desktop_settings_set", "{closeAction: 'quit', autostart: true}"),
                         {"ok": True, "value": None})
        self.assertEqual(self.info(), ("quit", True))
        self.assertEqual(self.read(settings), '{\n  "theme": "dark",\n  "closeAction": "quit"\n}\n')
        self.assertEqual(self.read(entry), ENTRY % os.path.realpath(BINARY))
        self.assertFalse(os.path.exists(os.path.join(config_home, "autostart")))

        # Near misses change nothing.
        for value in ("'Quit'", "'minimize'"):
            self.assertEqual(self.call("desktop_settings_set", "{closeAction: %s}" % value),
                             {"ok": True, "value": None})
        self.assertEqual(self.info(), ("quit", True))

        self.assertEqual(self.call("desktop_settings_set", "{autostart: false}"), {"ok": True, "value": None})
        self.assertFalse(os.path.exists(entry))
        self.assertEqual(self.info(), ("quit", False))

        # An autostart directory that cannot hold the entry: the call is
        # rejected with the system's text after the close behaviour took effect.
        os.rmdir(entry_dir)
        with open(entry_dir, "w") as f:
            f.write("in the way")
        self.assertEqual(self.call("desktop_settings_set", "{closeAction: 'tray', autostart: true}"),
                         {"ok": False, "error": "Not a directory"})
        self.assertEqual(self.info(), ("tray", False))
        self.assertEqual(json.loads(self.read(settings)), {"theme": "dark", "closeAction": "tray"})


if __name__ == "__main__":
    unittest.main()
