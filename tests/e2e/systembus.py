"""A private system bus for a test's desktop, with python-dbusmock's login
manager (logind) and NetworkManager templates on it. The program finds it
through DBUS_SYSTEM_BUS_ADDRESS; set it up before the program starts."""

import subprocess

from gi.repository import GLib

from busclient import BusClient
from harness import wait_for

LOGIN_MANAGER = ("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager")
NETWORK_MANAGER = ("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                   "org.freedesktop.NetworkManager")
MOCK_INTERFACE = "org.freedesktop.DBus.Mock"

# NetworkManager's global states (NMState).
NM_STATE_CONNECTED_SITE = 60  # a network, no internet: GIO says available, limited
NM_STATE_CONNECTED_GLOBAL = 70


class SystemBus(BusClient):
    def __init__(self, desktop):
        self.desktop = desktop
        daemon = desktop.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = daemon.stdout.readline().strip()
        daemon.stdout.close()
        if not address:
            raise RuntimeError("the system bus's dbus-daemon did not start")
        desktop.env["DBUS_SYSTEM_BUS_ADDRESS"] = address
        super().__init__(address)

    def start_mock(self, template, name):
        self.desktop.start(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", template],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self._bus("NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0],
                 what="%s on the system bus" % name)

    def start_login_manager(self):
        self.start_mock("logind", LOGIN_MANAGER[0])

    def start_network_manager(self):
        self.start_mock("networkmanager", NETWORK_MANAGER[0])

    def prepare_for_sleep(self, start):
        """The login manager's signal before a suspend (True) and after the resume (False)."""
        name, path, interface = LOGIN_MANAGER
        self.call(name, path, MOCK_INTERFACE, "EmitSignal",
                  GLib.Variant("(sssav)", (interface, "PrepareForSleep", "b", [GLib.Variant("b", start)])))

    def set_network_state(self, state):
        """NetworkManager's global state; its properties change as the real one's do."""
        name, path, _ = NETWORK_MANAGER
        self.call(name, path, MOCK_INTERFACE, "SetGlobalConnectionState", GLib.Variant("(u)", (state,)))

    def match_rules(self, pid):
        """The match rules of the connections of process `pid` (the bus daemon's statistics)."""
        rules = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Debug.Stats",
                          "GetAllMatchRules", None, "(a{sas})")[0]
        result = []
        for connection, connection_rules in rules.items():
            try:
                owner = self._bus("GetConnectionUnixProcessID", GLib.Variant("(s)", (connection,)), "(u)")[0]
            except GLib.Error:
                continue  # gone meanwhile
            if owner == pid:
                result += connection_rules
        return result

    def wait_for_match_rule(self, pid, *parts):
        """Waits until process `pid` listens with a match rule holding every one of `parts`."""
        return wait_for(lambda: [rule for rule in self.match_rules(pid) if all(part in rule for part in parts)],
                        what="a match rule with %r of process %d" % (parts, pid))
