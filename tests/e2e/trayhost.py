"""A tray host for tests: a StatusNotifierWatcher of the test's own
(python-dbusmock) on the private session bus, and the program's menu read
and clicked over com.canonical.dbusmenu as a desktop's tray does."""

import subprocess

from gi.repository import GLib

from busclient import BusClient
from harness import wait_for

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
MOCK_INTERFACE = "org.freedesktop.DBus.Mock"
MENU_INTERFACE = "com.canonical.dbusmenu"


class TrayHost(BusClient):
    def __init__(self, desktop):
        super().__init__(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        self.desktop = desktop

    def start_watcher(self, host=True):
        """Starts the watcher; the program's indicator registers with it.
        host=False: a watcher with no tray host registered (a panel that
        shows no icons, or one whose host has not come up yet)."""
        self.desktop.start(["/usr/bin/python3", "-m", "dbusmock", WATCHER_NAME, WATCHER_PATH, WATCHER_NAME],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self._bus("NameHasOwner", GLib.Variant("(s)", (WATCHER_NAME,)), "(b)")[0],
                 what="the StatusNotifierWatcher on the bus")
        self._mock("AddMethod", GLib.Variant("(sssss)", ("", "RegisterStatusNotifierItem", "s", "", "")))
        self._mock("AddMethod", GLib.Variant("(sssss)", ("", "RegisterStatusNotifierHost", "s", "", "")))
        for name, value in (("IsStatusNotifierHostRegistered", GLib.Variant("b", host)),
                            ("ProtocolVersion", GLib.Variant("i", 0)),
                            ("RegisteredStatusNotifierItems", GLib.Variant("as", []))):
            self._mock("AddProperty", GLib.Variant("(ssv)", (WATCHER_NAME, name, value)))

    def set_host(self, registered):
        """Flips IsStatusNotifierHostRegistered; the mock emits PropertiesChanged."""
        self.call(WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", (WATCHER_NAME, "IsStatusNotifierHostRegistered", GLib.Variant("b", registered))))

    def _mock(self, method, args=None, reply=None):
        return self.call(WATCHER_NAME, WATCHER_PATH, MOCK_INTERFACE, method, args, reply)

    def registrations(self):
        """The arguments of every RegisterStatusNotifierItem call so far."""
        calls = self._mock("GetMethodCalls", GLib.Variant("(s)", ("RegisterStatusNotifierItem",)), "(a(tav))")[0]
        return [args[0] for _, args in calls]

    def menu(self, pid):
        """The menu of the one indicator item on the connections of process `pid`."""
        seen = {}

        def find():
            registered = self.registrations()
            seen["registered"] = registered
            if not registered:
                return None
            path = registered[-1]
            seen["connections"] = {}
            for name in self._bus("ListNames", None, "(as)")[0]:
                if not name.startswith(":"):
                    continue
                try:
                    owner = self._bus("GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")[0]
                except GLib.Error:
                    continue
                if owner == pid:
                    menu = TrayMenu(self, name, path + "/Menu", path)
                    try:
                        menu.layout()
                    except GLib.Error as error:
                        seen["connections"][name] = error.message
                        continue
                    return menu
            return None
        try:
            return wait_for(find, what="the tray item registered and its menu exported")
        except AssertionError as timeout:
            # What the host saw tells a missing registration from a menu that never came.
            raise AssertionError("%s; seen: %r" % (timeout, seen)) from None


class TrayMenu:
    def __init__(self, host, name, path, item_path):
        self.host = host
        self.name = name
        self.path = path
        self.item_path = item_path

    def item_property(self, prop):
        """A property of the StatusNotifierItem itself (Title, IconName, ...)."""
        return self.host.call(self.name, self.item_path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)), "(v)")[0]

    def layout(self):
        _, (_, _, children) = self.host.call(self.name, self.path, MENU_INTERFACE, "GetLayout",
                                             GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return children

    def entries(self):
        """Top-level entries: id, label, type, enabled, toggle type and state (None when absent)."""
        result = []
        for item_id, props, _ in self.layout():
            if not props.get("visible", True):
                continue
            result.append({
                "id": item_id,
                "type": props.get("type", "standard"),
                "label": props.get("label"),
                "enabled": props.get("enabled", True),
                "toggle-type": props.get("toggle-type"),
                "toggle-state": props.get("toggle-state"),
            })
        return result

    def entry(self, label):
        for entry in self.entries():
            if entry["label"] == label:
                return entry
        raise AssertionError("no menu entry %r in %r" % (label, [e["label"] for e in self.entries()]))

    def click(self, label):
        item_id = self.entry(label)["id"]
        self.host.call(self.name, self.path, MENU_INTERFACE, "Event",
                       GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))

    def wait_entry(self, label, what, **expected):
        """Waits until the entry `label` has the expected properties."""
        def matches():
            entry = self.entry(label)
            return all(entry[key.replace("_", "-")] == value for key, value in expected.items())
        return wait_for(matches, what=what)
