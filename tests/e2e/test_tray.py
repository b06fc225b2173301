"""The tray menu as a desktop's tray host sees it over D-Bus: its entries,
and what choosing each one does to the program and the user's files."""

import json
import os
import unittest

from harness import E2ETestCase, wait_for
from trayhost import TrayHost

OPEN = "Korvane Ops öffnen"
CONNECTING = "Verbinde \u2026"
KEEP = "Beim Schließen in der Menüleiste bleiben"
AUTOSTART = "Mit dem Rechner starten"
UPDATE = "Nach Updates suchen"
QUIT = "Korvane Ops beenden"


class TrayTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.host = TrayHost(self.desktop)
        self.host.start_watcher()
        self.settings_file = os.path.join(self.desktop.env["XDG_DATA_HOME"], "org.korvane.ops", "settings.json")
        self.autostart_file = os.path.join(self.desktop.home, ".config", "autostart", "Korvane Ops.desktop")
        self.window_state_file = os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "org.korvane.ops",
                                              ".window-state.json")

    def start_hidden(self):
        """Starts with the window in the tray: "--hidden" after a run that ended hidden."""
        os.makedirs(os.path.dirname(self.window_state_file), exist_ok=True)
        entry = {"width": 1440, "height": 900, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
                 "maximized": False, "visible": False, "decorated": True, "fullscreen": False}
        with open(self.window_state_file, "w") as f:
            json.dump({"main": entry}, f, separators=(",", ":"))
        app = self.app(["--hidden"])
        menu = self.host.menu(app.process.pid)
        return app, menu

    def close_action(self):
        try:
            with open(self.settings_file) as f:
                return json.load(f).get("closeAction")
        except FileNotFoundError:
            return None

    def test_menu_entries_and_what_each_choice_does(self):
        # Only the exact text "quit" means quit; other keys survive a write.
        os.makedirs(os.path.dirname(self.settings_file))
        with open(self.settings_file, "w") as f:
            json.dump({"closeAction": "QUIT", "zoom": 1.5}, f)
        app, menu = self.start_hidden()
        # The item id is fixed: tray hosts keep their per-item settings under it.
        self.assertEqual(self.host.registrations()[-1], "/org/ayatana/NotificationItem/korvane_ops_main")

        entries = [{k: v for k, v in e.items() if k != "id"} for e in menu.entries()]
        plain = {"type": "standard", "enabled": True, "toggle-type": None, "toggle-state": None}
        separator = {"type": "separator", "label": None, "enabled": True, "toggle-type": None, "toggle-state": None}
        expected = [
            dict(plain, label=OPEN),
            dict(plain, label=CONNECTING, enabled=False),
            separator,
            dict(plain, **{"label": KEEP, "toggle-type": "checkmark", "toggle-state": 1}),
            dict(plain, **{"label": AUTOSTART, "toggle-type": "checkmark", "toggle-state": 0}),
            dict(plain, label=UPDATE),
            separator,
            dict(plain, label=QUIT),
        ]
        self.assertEqual(entries, expected)

        # The status line cannot be chosen: clicking it changes nothing. The
        # menu's events are handled in order, so once the keep click shows,
        # the status click has been handled too.
        menu.click(CONNECTING)
        menu.click(KEEP)
        menu.wait_entry(KEEP, "keep unchecked", toggle_state=0)
        wait_for(lambda: self.close_action() == "quit", what='closeAction "quit" in settings.json')
        with open(self.settings_file) as f:
            self.assertEqual(json.load(f).get("zoom"), 1.5)
        self.assertEqual(menu.entries()[1]["label"], CONNECTING)
        self.assertFalse(os.path.exists(self.autostart_file))
        app.assert_stays_hidden()

        menu.click(KEEP)
        menu.wait_entry(KEEP, "keep checked again", toggle_state=1)
        wait_for(lambda: self.close_action() == "tray", what='closeAction "tray" in settings.json')

        menu.click(AUTOSTART)
        menu.wait_entry(AUTOSTART, "autostart checked", toggle_state=1)
        self.assertTrue(os.path.exists(self.autostart_file))
        menu.click(AUTOSTART)
        menu.wait_entry(AUTOSTART, "autostart unchecked", toggle_state=0)
        self.assertFalse(os.path.exists(self.autostart_file))

        # Quit works with the window hidden, whatever the close action says,
        # and the window state is written on the way out (in the program's
        # indented form, not the compact one the test wrote).
        self.assertEqual(app.windows(), [])
        menu.click(QUIT)
        self.assertEqual(app.wait_exit(), 0)
        with open(self.window_state_file) as f:
            text = f.read()
        self.assertIn('\n  "main": {', text)
        self.assertFalse(json.loads(text)["main"]["visible"])

    def test_open_shows_the_hidden_window_and_the_status_line_follows_the_portal(self):
        app, menu = self.start_hidden()
        # Shown by the click alone.
        app.assert_stays_hidden()
        menu.click(OPEN)
        app.wait_window()

        self.portal.wait_page("/operator")
        answer = self.portal.value("return await kvCall('desktop_status', {online: false, pending: 3})")
        self.assertEqual(answer, {"ok": True, "value": None})
        wait_for(lambda: menu.entries()[1]["label"] == "Offline · 3 Änderungen warten",
                 what="the status line over D-Bus")
        self.assertFalse(menu.entries()[1]["enabled"])
        # Indicator hosts show no tooltip; the item's title carries its text.
        self.assertEqual(menu.item_property("Title"), "Korvane Ops · Offline · 3 Änderungen warten")


if __name__ == "__main__":
    unittest.main()
