"""The real program in a real GNOME Shell session on Wayland (headless),
with and without the shell's tray host: what closing, hiding, "--hidden",
"--quit" and a second start do there, seen in the shell's own window list,
and no GTK or WebKit criticals of the program's making. Saves a screenshot
of the session to docs/."""

import json
import os
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from gnome_session import gnome_desktop, missing_parts
from harness import SOURCE_DIR, App, wait_for

from testportal import Portal

SCREENSHOT = os.path.join(SOURCE_DIR, "docs", "gnome-shell-wayland.png")
WINDOW_TIMEOUT = 90
# The test page's background, to tell from a screenshot that the page is drawn.
PAGE_COLOUR = "1d3557"


def page_pixels(path):
    """How many pixels of the screenshot have the test page's background."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    data = pixbuf.get_pixels()
    step, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    colour = bytes.fromhex(PAGE_COLOUR)
    return sum(1 for y in range(0, pixbuf.get_height(), 4) for x in range(0, pixbuf.get_width(), 4)
               if data[y * stride + x * step:y * stride + x * step + 3] == colour)


class GnomeShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = missing_parts()
        if missing:
            raise unittest.SkipTest("no GNOME Shell session here; missing: " + ", ".join(missing))

    def setUp(self):
        # Each test its own shell, bus, home and portal: nothing one test
        # leaves (a loaded page, a window, an extension's state) counts for
        # the next.
        self.desktop, self.session = gnome_desktop()
        self.addCleanup(self.desktop.close)
        self.portal = Portal(self.desktop.root).start()
        self.addCleanup(self.portal.stop)
        self.portal.page("/operator", "<body style='background:#%s;color:white;font-family:sans-serif'>"
                         "<h1>Operator</h1><p>Korvane Ops in GNOME Shell 43 on Wayland.</p></body>" % PAGE_COLOUR,
                         title="Operator")
        self.state_dir = os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "org.korvane.ops")
        self.state_file = os.path.join(self.state_dir, ".window-state.json")
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            if app.running():
                app.process.kill()
                app.wait_exit()
        for app in self.apps:
            output = app.output()
            self.assertNotIn("CRITICAL", output, output)
            self.assertNotIn("Gtk-WARNING", output, output)

    def app(self, args=(), env=None):
        """Starts the program as the shell's launcher does: with an activation token."""
        env = dict(env or {}, XDG_ACTIVATION_TOKEN=self.session.activation_token())
        app = App(self.desktop, self.portal, args, env).start()
        self.apps.append(app)
        return app

    def window(self, **expected):
        """Waits until the shell has exactly one program window with these properties."""
        def matches():
            windows = self.session.windows()
            return len(windows) == 1 and all(windows[0][k] == v for k, v in expected.items()) and windows[0]
        # A WebKit start beside the shell is slow on a loaded machine of two cores.
        return wait_for(matches, WINDOW_TIMEOUT, "the window in the shell with %r" % expected)

    def write_state(self, **changes):
        entry = {"width": 1000, "height": 700, "x": 123, "y": 45, "prev_x": 0, "prev_y": 0,
                 "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
        entry.update(changes)
        os.makedirs(self.state_dir, exist_ok=True)
        with open(self.state_file, "w") as f:
            json.dump({"main": entry}, f)

    def quit(self, first):
        quitter = self.app(["--quit"])
        self.assertEqual(quitter.wait_exit(), 0, quitter.output())
        self.assertEqual(first.wait_exit(), 0, first.output())

    def test_without_a_tray_host(self):
        self.session.set_tray_host(False)
        self.write_state()
        app = self.app()
        self.portal.wait_page("/operator")
        # Mapped as a Wayland window (the first focus is the shell's to give).
        shown = self.window(minimized=False, x11=False)
        # Size restored; the position is the compositor's to choose.
        self.assertEqual(shown["width"], 1000)
        info = self.portal.value("return await kvCall('desktop_info')")
        self.assertTrue(info["ok"], info)

        # Closing minimises: there is no tray icon to come back through.
        self.assertEqual(self.session.close(), 1)
        self.window(minimized=True)
        self.assertTrue(app.running())

        # A second start with the launcher's token raises it again.
        second = self.app()
        self.assertEqual(second.wait_exit(), 0, second.output())
        # The shell's focus, not the page's: the headless seat has no
        # keyboard, so no client ever receives keyboard focus there.
        self.window(minimized=False, focused=True)

        # "--quit" writes the state: the size, and the position an X11
        # session saved stays as it was (Wayland reports none).
        self.quit(app)
        with open(self.state_file) as f:
            saved = json.load(f)["main"]
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["visible"]), (123, 45, 1000, True))

        # A hidden start after a hidden exit shows the window minimised.
        self.write_state(visible=False)
        app = self.app(["--hidden"])
        self.window(minimized=True)
        self.quit(app)

    def test_with_the_shells_tray_host(self):
        self.session.set_tray_host(True)
        app = self.app()
        self.portal.wait_page("/operator")
        self.window(minimized=False)
        wait_for(lambda: any("NotificationItem" in item for item in self.session.registered_items()),
                 what="the program's tray item registered with the shell")
        self.session.tidy()
        part = SCREENSHOT + ".part"

        def page_drawn():
            # A quarter of the 1440 x 900 page, sampled every fourth pixel.
            return page_pixels(self.session.screenshot(part)) > 1440 * 900 // 16 // 4
        wait_for(page_drawn, what="the page drawn on the screen", interval=0.5)
        os.replace(part, SCREENSHOT)

        # Closing hides: the tray icon brings it back.
        self.assertEqual(self.session.close(), 1)
        wait_for(lambda: self.session.windows() == [], what="the window to hide")
        self.assertTrue(app.running())
        self.quit(app)
        with open(self.state_file) as f:
            self.assertFalse(json.load(f)["main"]["visible"])


if __name__ == "__main__":
    unittest.main()
