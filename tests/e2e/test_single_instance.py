"""One running copy on the session bus, and korvane-ops:// links reaching it:
from a second start, from an outside bus call, and from the program's own
start."""

import os
import shutil
import signal
import sys
import unittest
from xml.etree import ElementTree

import dbus

from harness import BINARY, App, E2ETestCase, wait_for
from trayhost import TrayHost

BUS_NAME = "org.korvane.ops.SingleInstance"
OBJECT_PATH = "/org/korvane/ops/SingleInstance"
INTERFACE = "org.SingleInstance.DBus"
TOKEN_INTERFACE = "org.korvane.ops.Activation"


def link(path):
    return "korvane-ops://open?path=" + path


def introspected_methods(desktop):
    """{interface: [(method, [(argument, type, direction)])]} of the running copy's object."""
    bus = dbus.bus.BusConnection(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
    try:
        xml = bus.get_object(BUS_NAME, OBJECT_PATH, introspect=False).Introspect(
            dbus_interface="org.freedesktop.DBus.Introspectable")
    finally:
        bus.close()
    return {interface.get("name"): [(method.get("name"), [(arg.get("name"), arg.get("type"), arg.get("direction"))
                                                          for arg in method.findall("arg")])
                                    for method in interface.findall("method")]
            for interface in ElementTree.fromstring(str(xml)).findall("interface")}


class SingleInstanceTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        for name in "abcd":
            self.portal.page("/operator/" + name, "<h1>%s</h1>" % name, title="Operator " + name)

    def second_start(self, args):
        second = self.app(args)
        self.assertEqual(second.wait_exit(), 0, second.output())
        return second

    def test_second_starts_reach_the_running_copy(self):
        # Hiding needs a tray host to bring the window back; without one it minimises.
        TrayHost(self.desktop).start_watcher()
        # A hidden start stays hidden only when the saved window state says so.
        self.desktop.save_hidden_window_state()
        first = self.app(["--hidden"])
        seen = self.portal.wait_page("/operator")
        first.assert_stays_hidden()

        # Setup registered the scheme (in the background, so it may still be
        # busy): the handler entry and the desktop's default.
        def default_handler():
            query = self.desktop.run(["xdg-mime", "query", "default", "x-scheme-handler/korvane-ops"])
            return query.stdout.strip() == "korvane-ops-handler.desktop"
        wait_for(default_handler, what="the default handler of korvane-ops links")
        entry = os.path.join(self.desktop.env["XDG_DATA_HOME"], "applications", "korvane-ops-handler.desktop")
        with open(entry) as handle:
            self.assertIn('Exec="%s" %%u\n' % os.path.realpath(BINARY), handle.read())

        # Other programs see the interface with its one method; the launcher's
        # token call has an interface of its own.
        methods = introspected_methods(self.desktop)
        self.assertEqual(methods[INTERFACE], [("ExecuteCallback", [("argv", "as", "in"), ("cwd", "s", "in")])])
        self.assertEqual(methods[TOKEN_INTERFACE], [("ExecuteCallbackWithActivationToken", [
            ("argv", "as", "in"), ("cwd", "s", "in"), ("activation_token", "s", "in")])])

        # "--hidden" on a second start still brings the window forward.
        self.second_start(["--hidden"])
        first.wait_window()

        # One link: its target loads.
        self.second_start([link("/operator/a")])
        seen = self.portal.wait_page("/operator/a", newer_than=seen)

        # Two links: both load in order, the second stays.
        self.second_start([link("/operator/b"), link("/operator/c")])
        seen = self.portal.wait_page("/operator/c", newer_than=seen)
        self.assertEqual(self.portal.value("return location.pathname"), "/operator/c")

        # A one-time sign-in token is handed to the portal once.
        token = "t" * 16
        self.portal.page("/auth/link/" + token, "<h1>Anmeldung</h1>", title="Anmeldung")
        self.second_start(["korvane-ops://auth?link=" + token])
        seen = self.portal.wait_page("/auth/link/" + token, newer_than=seen)

        # Any bus client may hand over arguments the same way.
        self.desktop.run(["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH,
                          "--method", INTERFACE + ".ExecuteCallback", "['x', '%s']" % link("/operator/d"), "/"])
        self.portal.wait_page("/operator/d", newer_than=seen)
        self.assertTrue(first.running())
        token_loads = [path for path in self.portal.requests if path.startswith("/auth/link/")]
        self.assertEqual(token_loads, ["/auth/link/%s?next=%%2Foperator" % token])
        # Two loads of one address in a row leave as one request, so the
        # program's own count tells whether a link was followed twice.
        output = first.output()
        followed = {action: output.count("link followed (%s)" % action) for action in ("open", "auth")}
        self.assertEqual(followed, {"open": 4, "auth": 1})
        self.assertNotIn(token, output)

    def test_start_with_a_link_opens_the_portal_then_loads_the_link(self):
        app = self.app([link("/operator/a")])
        self.portal.wait_page("/operator/a")
        app.wait_window()

    def test_a_later_start_with_the_launchers_token_hands_over(self):
        # What desktop launchers do: the token goes with the arguments, over
        # the interface of its own.
        self.app()
        seen = self.portal.wait_page("/operator")
        second = self.app([link("/operator/a")], env={"XDG_ACTIVATION_TOKEN": "launcher-token"})
        self.assertEqual(second.wait_exit(), 0, second.output())
        self.portal.wait_page("/operator/a", newer_than=seen)

    def test_the_program_file_alone_hands_over_but_cannot_start(self):
        # Without its shell module beside it or installed, the program file
        # still hands a link over: a later start never loads GTK or WebKit.
        alone = self.desktop.path("alone")
        os.makedirs(alone)
        program = os.path.join(alone, "korvane-ops")
        shutil.copy2(BINARY, program)
        failed = App(self.desktop, self.portal, binary=program).start()
        self.assertEqual(failed.wait_exit(), -signal.SIGABRT)
        self.assertIn("Korvane Ops konnte nicht starten: libkorvane-ops-shell.so nicht gefunden", failed.output())

        self.app()
        seen = self.portal.wait_page("/operator")
        handed = App(self.desktop, self.portal, [link("/operator/a")], binary=program).start()
        self.assertEqual(handed.wait_exit(), 0, handed.output())
        self.portal.wait_page("/operator/a", newer_than=seen)

    def test_failed_hand_over_fails_the_start(self):
        # An owner of the name that does not answer the call.
        self.desktop.start([sys.executable, "-m", "dbusmock", BUS_NAME, OBJECT_PATH, INTERFACE])

        def owned():
            result = self.desktop.run(
                ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                 "--method", "org.freedesktop.DBus.NameHasOwner", BUS_NAME], check=False)
            return "true" in result.stdout
        wait_for(owned, what="the fake owner of the name")

        app = self.app()
        self.assertEqual(app.wait_exit(), -signal.SIGABRT)
        self.assertIn("Korvane Ops konnte nicht starten: failed to forward arguments to the running instance: ",
                      app.output())
        self.assertIn("UnknownMethod", app.output())
        self.assertEqual(app.windows(visible_only=False), [])


class NoSessionBusTest(E2ETestCase):
    bus = False

    def test_every_start_runs_as_a_first_instance(self):
        first = self.app()
        first.wait_window()
        second = self.app()
        second.wait_window()
        self.assertTrue(first.running())


if __name__ == "__main__":
    unittest.main()
