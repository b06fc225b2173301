"""The main window's lifecycle with the real binary: closing to the tray or
quitting, termination signals, and the saved window state across starts."""

import json
import os
import signal
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

from harness import SOURCE_DIR, E2ETestCase, wait_for  # noqa: E402
from trayhost import TrayHost  # noqa: E402

STATE_KEYS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]

# Sends WM_PROTOCOLS/WM_DELETE_WINDOW, what a window manager's close button
# sends; GTK turns it into a delete event. (xdotool's windowkill destroys.)
DELETE_WINDOW = r"""
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]
display = x.XOpenDisplay(None)
if not display:
    sys.exit("no display")
window = int(sys.argv[1])
event = Event()
event.client.type = 33  # ClientMessage
event.client.window = window
event.client.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.client.format = 32
event.client.l[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
event.client.l[1] = 0  # CurrentTime
if not x.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
    sys.exit("XSendEvent failed")
x.XFlush(display)
x.XCloseDisplay(display)
"""


class WindowTest(E2ETestCase):
    def state_path(self):
        return os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "org.korvane.ops", ".window-state.json")

    def write_state(self, entry):
        os.makedirs(os.path.dirname(self.state_path()), exist_ok=True)
        with open(self.state_path(), "w") as f:
            json.dump({"main": entry}, f, indent=2)

    def read_state(self):
        """The saved entry of "main", after checking the file's exact form."""
        with open(self.state_path(), "rb") as f:
            raw = f.read().decode("utf-8")
        parsed = json.loads(raw)
        self.assertEqual(list(parsed), ["main"])
        self.assertEqual(list(parsed["main"]), STATE_KEYS)
        # Two blanks per level, a blank after each colon, no line end at the end.
        self.assertEqual(raw, json.dumps(parsed, indent=2))
        return parsed["main"]

    def close_window(self, window):
        self.desktop.run(["python3", "-c", DELETE_WINDOW, str(window)])

    def started(self, args=()):
        """Starts the program and waits until the portal page has loaded."""
        seen = self.portal.page_count()
        app = self.app(args)
        self.portal.wait_page("/operator", newer_than=seen)
        return app

    def quit(self, app):
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)

    def test_close_hides_to_the_tray_and_a_hidden_quit_keeps_hidden_starts_hidden(self):
        # Hiding needs a tray host to bring the window back; without one it minimises.
        TrayHost(self.desktop).start_watcher()
        app = self.started()
        window = app.wait_window()
        self.close_window(window)
        wait_for(lambda: app.windows() == [], what="the window to hide")
        self.assertTrue(app.running())
        self.assertIn(window, app.windows(visible_only=False), "hidden, not destroyed")

        self.quit(app)
        self.assertFalse(self.read_state()["visible"])

        app = self.started(["--hidden"])
        app.assert_stays_hidden()
        self.quit(app)
        self.assertFalse(self.read_state()["visible"])

    def test_hidden_start_shows_unless_the_window_was_hidden(self):
        # A state file with one key missing counts as no state at all.
        entry = {"width": 1000, "height": 700, "x": 100, "y": 80, "prev_x": 0, "prev_y": 0,
                 "maximized": False, "visible": False, "decorated": True, "fullscreen": False}
        del entry["prev_y"]
        self.write_state(entry)
        app = self.started(["--hidden"])
        info = app.window_info(app.wait_window())
        self.assertEqual((info["Width"], info["Height"]), ("1440", "900"))

        # Quit while shown (SIGINT and SIGHUP end it like SIGTERM), then a hidden start shows again.
        for signum in (signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                app.signal(signum)
                self.assertEqual(app.wait_exit(), 0)
                saved = self.read_state()
                self.assertTrue(saved["visible"])
                self.assertEqual((saved["width"], saved["height"]), (1440, 900))
                app = self.started(["--hidden"])
                app.wait_window()
        self.quit(app)

    def test_saved_position_is_applied_only_on_a_monitor(self):
        cases = [
            ("on the screen", 100, 80, ("100", "80")),
            ("off every monitor", 5000, 4000, None),
        ]
        for name, x, y, position in cases:
            with self.subTest(name):
                self.write_state({"width": 1000, "height": 700, "x": x, "y": y, "prev_x": 0, "prev_y": 0,
                                  "maximized": False, "visible": True, "decorated": True, "fullscreen": False})
                app = self.started()
                info = app.window_info(app.wait_window())
                self.assertEqual((info["Width"], info["Height"]), ("1000", "700"))
                placed = (info["Absolute upper-left X"], info["Absolute upper-left Y"])
                if position:
                    self.assertEqual(placed, position)
                else:
                    # Where the desktop put it: on the 1920 x 1080 screen.
                    self.assertLess(int(placed[0]), 1920)
                    self.assertLess(int(placed[1]), 1080)
                self.quit(app)

    def test_an_untouched_window_keeps_its_previous_position(self):
        # The configure events of applying the saved state arrive after the
        # setup step; they are not moves of the user's.
        for maximized in (False, True):
            with self.subTest(maximized=maximized):
                self.write_state({"width": 1000, "height": 700, "x": 100, "y": 80, "prev_x": 7, "prev_y": 9,
                                  "maximized": maximized, "visible": True, "decorated": True, "fullscreen": False})
                app = self.started()
                app.wait_window()
                self.quit(app)
                saved = self.read_state()
                self.assertEqual((saved["prev_x"], saved["prev_y"]), (7, 9))

    def test_the_window_carries_the_built_in_icon(self):
        app = self.started()
        window = app.wait_window()
        prop = self.desktop.run(["xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c",
                                 "_NET_WM_ICON"]).stdout
        values = [int(v) for v in prop.split("=", 1)[1].replace(",", " ").split()]
        self.assertEqual(values[:2], [32, 32], prop[:200])
        with open(os.path.join(SOURCE_DIR, "assets", "icon-32.rgba"), "rb") as f:
            rgba = f.read()
        expected = [rgba[i + 3] << 24 | rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2] for i in range(0, len(rgba), 4)]
        self.assertEqual(values[2:2 + 32 * 32], expected)
        # The icon as the X server holds it, for a look at it.
        pixels = bytes(b for v in values[2:2 + 32 * 32] for b in ((v >> 16) & 255, (v >> 8) & 255, v & 255, v >> 24))
        image = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(pixels), GdkPixbuf.Colorspace.RGB, True, 8, 32, 32, 128)
        image.savev(os.path.join(SOURCE_DIR, "docs", "window-icon.png"), "png", [], [])
        self.quit(app)

    def test_close_under_quit_ends_the_program(self):
        settings = os.path.join(self.desktop.env["XDG_DATA_HOME"], "org.korvane.ops", "settings.json")
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        with open(settings, "w") as f:
            json.dump({"closeAction": "quit"}, f)
        app = self.started()
        self.close_window(app.wait_window())
        self.assertEqual(app.wait_exit(), 0)
        self.assertTrue(self.read_state()["visible"])


if __name__ == "__main__":
    unittest.main()
