"""Desktops without a tray host (stock GNOME, for one) and systems without
the indicator library: the window minimises instead of hiding, so it can
always be brought back, and "--quit" ends the program without a tray."""

import json
import os
import shutil
import unittest

import test_window
from harness import BINARY, App, E2ETestCase, wait_for
from trayhost import TrayHost
from xevents import RootEvents

HIDDEN_STATE = {"width": 1440, "height": 900, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
                "maximized": False, "visible": False, "decorated": True, "fullscreen": False}


class NoTrayHostTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.state_file = os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "org.korvane.ops", ".window-state.json")
        self.events = RootEvents(self.desktop)

    def close_window(self, window):
        self.desktop.run(["python3", "-c", test_window.DELETE_WINDOW, str(window)])

    def write_hidden_state(self):
        os.makedirs(os.path.dirname(self.state_file), exist_ok=True)
        with open(self.state_file, "w") as f:
            json.dump({"main": HIDDEN_STATE}, f)

    def test_close_minimises_until_a_host_registers_and_a_host_going_away_brings_the_window_back(self):
        host = TrayHost(self.desktop)
        host.start_watcher(host=False)
        app = self.app()
        window = app.wait_window()
        self.portal.wait_page("/operator")

        self.close_window(window)
        self.events.wait_minimise_request(window)
        self.assertTrue(app.running())
        self.assertEqual(app.windows(), [window])

        # A host registers (an extension switched on): closing hides again.
        # The program learns of it a moment later, so the close is repeated
        # until the window hides; a close before that only minimises.
        host.set_host(True)

        def closed_to_tray():
            self.close_window(window)
            return app.windows() == []
        wait_for(closed_to_tray, what="the window to hide once a host is registered", interval=0.5)

        # The host goes away while the window is hidden: it comes back minimised.
        before = self.events.minimise_requests().count(window)
        host.set_host(False)
        wait_for(lambda: app.windows() == [window], what="the hidden window to come back")
        self.events.wait_minimise_request(window, before + 1)

    def test_hidden_start_shows_minimised_and_quit_ends_the_running_copy(self):
        # No watcher on the bus at all; the last run ended hidden.
        self.write_hidden_state()
        seen = self.portal.page_count()
        app = self.app(["--hidden"])
        self.portal.wait_page("/operator", newer_than=seen)
        window = app.wait_window()
        self.events.wait_minimise_request(window)

        quitter = self.app(["--quit"])
        self.assertEqual(quitter.wait_exit(), 0, quitter.output())
        self.assertEqual(app.wait_exit(), 0)
        with open(self.state_file) as f:
            self.assertTrue(json.load(f)["main"]["visible"])

        # With no copy running, "--quit" opens nothing and exits 0.
        seen = self.portal.page_count()
        alone = self.app(["--quit"])
        self.assertEqual(alone.wait_exit(), 0, alone.output())
        self.assertEqual(self.portal.page_count(), seen)
        self.assertNotIn("konnte nicht starten", alone.output())

    def test_without_the_indicator_library_the_program_starts_without_a_tray(self):
        bwrap = shutil.which("bwrap")
        if not bwrap:
            self.skipTest("bubblewrap is needed to hide the indicator library")
        # Even with a host on the bus: without the library there is no icon.
        TrayHost(self.desktop).start_watcher(host=True)
        # Both library names lead to this one file; an empty file stands in for it.
        library = os.path.realpath("/usr/lib/x86_64-linux-gnu/libayatana-appindicator3.so.1")
        app = App(self.desktop, self.portal, ["--bind", "/", "/", "--dev-bind", "/dev", "/dev",
                                              "--ro-bind", "/dev/null", library, BINARY], binary=bwrap).start()
        self.portal.wait_page("/operator")
        window = wait_for(lambda: self.visible_windows(), what="the main window")[0]
        self.close_window(window)
        self.events.wait_minimise_request(window)
        self.assertTrue(app.running())
        self.assertIn("kein Tray-Symbol", app.output())

    def visible_windows(self):
        # The program runs as a child of bwrap, so it is found by name alone.
        result = self.desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^Korvane Ops$"], check=False)
        return [int(line) for line in result.stdout.split()]


if __name__ == "__main__":
    unittest.main()
