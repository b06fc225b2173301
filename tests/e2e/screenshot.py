"""Saves a picture of one X window as PNG and prints the share of its pixels
that have a given colour (so a test can wait until a page is painted).
Runs with the system Python (GTK's introspection data); DISPLAY names the
server. Usage: screenshot.py WINDOW-ID OUT.png RRGGBB"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402


def main():
    xid, out, colour = int(sys.argv[1]), sys.argv[2], bytes.fromhex(sys.argv[3])
    display = Gdk.Display.get_default()
    window = GdkX11.X11Window.foreign_new_for_display(display, xid)
    width, height = window.get_width(), window.get_height()
    pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, width, height)
    if pixbuf is None:
        sys.exit("window %d could not be read" % xid)
    pixels = pixbuf.get_pixels()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    matching = 0
    for y in range(0, height, 4):
        row = y * stride
        for x in range(0, width, 4):
            at = row + x * channels
            if pixels[at:at + 3] == colour:
                matching += 1
    pixbuf.savev(out, "png", [], [])
    print(matching / max(1, ((height + 3) // 4) * ((width + 3) // 4)))


if __name__ == "__main__":
    Gdk.init([])
    main()
