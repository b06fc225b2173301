"""Draws the program's tray menu as a desktop's tray host does, from the
menu the program exports over D-Bus (libdbusmenu-gtk3, the library indicator
hosts use), opens it and saves a picture of it as PNG. Runs with the system
Python inside the test's desktop (DISPLAY, DBUS_SESSION_BUS_ADDRESS).
Usage: menu_picture.py BUS-NAME MENU-PATH ENTRIES OUT.png
ENTRIES is the number of top-level entries to wait for."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("DbusmenuGtk3", "0.4")
from gi.repository import DbusmenuGtk3, Gdk, GLib, Gtk  # noqa: E402


def main():
    name, path, entries, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    # A small window to open the menu from, as a panel would.
    anchor = Gtk.Window(title="tray")
    anchor.set_default_size(40, 24)
    anchor.move(0, 0)
    anchor.show_all()
    menu = DbusmenuGtk3.Menu.new(name, path)
    state = {"opened": False, "error": "the menu did not arrive"}

    def save(clock):
        window = menu.get_toplevel().get_window()
        pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
        if pixbuf is not None:
            pixbuf.savev(out, "png", [], [])
            state["error"] = None
        clock.disconnect(state["painted"])
        Gtk.main_quit()

    def mapped(*_):
        # The first frame after mapping has the items drawn.
        clock = menu.get_toplevel().get_frame_clock()
        state["painted"] = clock.connect("after-paint", save)
        clock.request_phase(Gdk.FrameClockPhase.PAINT)

    def poll():
        if state["opened"]:
            return False
        if len([child for child in menu.get_children() if child.get_visible()]) < entries:
            return True
        state["opened"] = True
        menu.get_toplevel().connect("map-event", mapped)
        menu.popup_at_widget(anchor, Gdk.Gravity.SOUTH_WEST, Gdk.Gravity.NORTH_WEST, None)
        return False

    def give_up():
        Gtk.main_quit()
        return False

    anchor.connect("map-event", lambda *_: GLib.timeout_add(20, poll) and False)
    GLib.timeout_add_seconds(30, give_up)
    Gtk.main()
    if state["error"]:
        sys.exit(state["error"])


if __name__ == "__main__":
    main()
