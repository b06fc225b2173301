"""A real GNOME Shell session for tests: Debian's gnome-shell, headless on
Wayland, in the Desktop's private session bus, with a private system bus on
which python-dbusmock's logind stands in for the login manager (the one
part of a desktop session that cannot run inside a test). The shell brings
its own notification server, its own window management and, once the
appindicator extension is switched on, a real tray host."""

import json
import os
import shutil
import subprocess

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import App, Desktop, wait_for  # noqa: E402

APPINDICATOR_UUID = "ubuntu-appindicators@ubuntu.com"
# The tests' own instrument in the shell (tests/e2e/shellprobe).
PROBE_UUID = "kvops-shellprobe@korvane.org"
PROBE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "shellprobe")
# The shell's start (and its helper's, for notifications) takes a few
# seconds on two cores; far longer means it is stuck.
SHELL_TIMEOUT = 120
CALL_TIMEOUT_MS = 30000


def missing_parts():
    """What this machine lacks for the session, or an empty list."""
    missing = [name for name in ("gnome-shell", "Xwayland", "gjs", "dbus-daemon") if not shutil.which(name)]
    if not os.path.isdir("/usr/share/gnome-shell/extensions/" + APPINDICATOR_UUID):
        missing.append("gnome-shell-extension-appindicator")
    try:
        import dbusmock  # noqa: F401
    except ImportError:
        if not os.path.isdir("/usr/lib/python3/dist-packages/dbusmock"):
            missing.append("python3-dbusmock")
    return missing


class GnomeSession:
    def __init__(self, desktop):
        self.desktop = desktop
        env = desktop.env
        # A second bus with the session configuration serves as the system bus.
        system = desktop.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = system.stdout.readline().strip()
        system.stdout.close()
        if not address:
            raise RuntimeError("the private system bus did not start")
        env["DBUS_SYSTEM_BUS_ADDRESS"] = address
        desktop.start(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.system_bus = self._connect(address)
        wait_for(lambda: self._has_owner(self.system_bus, "org.freedesktop.login1"), what="logind on the system bus")

        # An unclean exit of an earlier shell leaves this mark, which disables extensions.
        with_marker = os.path.join(env["XDG_RUNTIME_DIR"], "gnome-shell-disable-extensions")
        if os.path.exists(with_marker):
            os.remove(with_marker)
        shutil.copytree(PROBE_SOURCE, os.path.join(env["XDG_DATA_HOME"], "gnome-shell", "extensions", PROBE_UUID))
        env.pop("DISPLAY", None)
        env["XDG_SESSION_TYPE"] = "wayland"
        env["XDG_CURRENT_DESKTOP"] = "GNOME"
        self.log = desktop.path("gnome-shell.log")
        with open(self.log, "w") as log:
            self.shell = desktop.start(["gnome-shell", "--wayland", "--headless", "--virtual-monitor", "1920x1200"],
                                       stdout=log, stderr=subprocess.STDOUT)
        self.bus = self._connect(env["DBUS_SESSION_BUS_ADDRESS"])
        socket = os.path.join(env["XDG_RUNTIME_DIR"], "wayland-0")
        wait_for(lambda: self._alive() and self._has_owner(self.bus, "org.gnome.Shell") and os.path.exists(socket),
                 SHELL_TIMEOUT, "GNOME Shell on the session bus and its Wayland socket")
        env["WAYLAND_DISPLAY"] = "wayland-0"
        env["GDK_BACKEND"] = "wayland"
        self._switch_extension(PROBE_UUID, True)
        # The shell starts in its overview; windows are used outside it.
        wait_for(lambda: self._alive() and self._probe("Tidy") is not False, SHELL_TIMEOUT,
                 "the test probe in the shell")

    def _alive(self):
        if self.shell.poll() is not None:
            with open(self.log) as f:
                raise AssertionError("gnome-shell ended with %s:\n%s" % (self.shell.returncode, f.read()[-3000:]))
        return True

    @staticmethod
    def _connect(address):
        return Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    @staticmethod
    def _has_owner(bus, name):
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                              GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE,
                              CALL_TIMEOUT_MS, None)
        return reply.unpack()[0]

    def call(self, name, path, interface, method, args=None, reply=None):
        result = self.bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                                    Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        return result.unpack() if result is not None else None

    def host_registered(self):
        """Whether the session's StatusNotifierWatcher has a tray host."""
        if not self._has_owner(self.bus, "org.kde.StatusNotifierWatcher"):
            return False
        return self.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                         "Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                                      "IsStatusNotifierHostRegistered")), "(v)")[0]

    def set_tray_host(self, enabled):
        """Switches the shell's appindicator extension (the tray host) on or off."""
        self._switch_extension(APPINDICATOR_UUID, enabled)
        wait_for(lambda: self._alive() and self.host_registered() == enabled, SHELL_TIMEOUT,
                 "the tray host to be %s" % ("registered" if enabled else "gone"))

    def _switch_extension(self, uuid, enabled):
        method = "EnableExtension" if enabled else "DisableExtension"

        def called():
            # The shell exports its objects a moment after it owns its name.
            try:
                self.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", method,
                          GLib.Variant("(s)", (uuid,)), "(b)")
                return True
            except GLib.Error as error:
                if "UnknownMethod" not in str(error):
                    raise
                return self._alive() and False
        wait_for(called, SHELL_TIMEOUT, "the shell's extension interface", interval=0.2)

    def _probe(self, method, args=None, reply=None):
        try:
            return self.call("org.gnome.Shell", "/org/korvane/ShellProbe", "org.korvane.ShellProbe", method, args,
                             reply)
        except GLib.Error as error:
            if "UnknownMethod" in str(error) or "UnknownObject" in str(error):
                return False
            raise

    def windows(self, title="Korvane Ops"):
        """The shell's windows of that title: minimised, focused, X11 or Wayland."""
        listed = self._probe("Windows", None, "(s)")
        return [w for w in json.loads(listed[0]) if w["title"] == title] if listed else []

    def close(self, title="Korvane Ops"):
        """Closes the window as its close button does."""
        return self._probe("Close", GLib.Variant("(s)", (title,)), "(u)")[0]

    def activation_token(self):
        """A token as the shell gives a program it launches."""
        return self._probe("NewActivationToken", None, "(s)")[0]

    def registered_items(self):
        return self.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                         "Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                                      "RegisteredStatusNotifierItems")), "(v)")[0]

    def tidy(self):
        self._probe("Tidy")

    def screenshot(self, path):
        """The whole virtual monitor as a PNG. The shell answers only known
        callers; the screenshot tool's bus name makes this one known."""
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           GLib.Variant("(su)", ("org.gnome.Screenshot", 4)), GLib.VariantType("(u)"),
                           Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        ok, written = self.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                "org.gnome.Shell.Screenshot", "Screenshot",
                                GLib.Variant("(bbs)", (False, False, path)), "(bs)")
        if not ok:
            raise AssertionError("the shell made no screenshot")
        return written


def gnome_desktop():
    """A Desktop with no X server, its session bus, and the shell on it."""
    desktop = Desktop(display=False, bus=True)
    try:
        return desktop, GnomeSession(desktop)
    except BaseException:
        desktop.close()
        raise


__all__ = ["App", "GnomeSession", "gnome_desktop", "missing_parts"]
