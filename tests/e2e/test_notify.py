"""desktop_notify from the portal page to a Notifications server on the
private bus, and the follow-up that takes the returning user to the target."""

import json
import os
import subprocess
import unittest

import dbus

from harness import E2ETestCase, wait_for
from trayhost import TrayHost

NOTIFICATIONS = "org.freedesktop.Notifications"


class NotifyTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.desktop.start(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.bus = dbus.bus.BusConnection(self.desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        self.addCleanup(self.bus.close)
        wait_for(lambda: self.bus.name_has_owner(NOTIFICATIONS), what="the notification server")
        self.portal.page("/operator/trips/42", "<h1>Fahrt 42</h1>", title="Fahrt 42")

    def notify_calls(self):
        mock = self.bus.get_object(NOTIFICATIONS, "/org/freedesktop/Notifications")
        calls = mock.GetMethodCalls("Notify", dbus_interface="org.freedesktop.DBus.Mock")
        return [[arg for arg in args] for _, args in calls]

    def notify(self, **args):
        return self.portal.value("return await kvCall('desktop_notify', %s)" % json.dumps(args))

    def test_notification_shows_cut_texts_and_the_return_opens_its_target(self):
        # Hiding needs a tray host to bring the window back; without one it minimises.
        TrayHost(self.desktop).start_watcher()
        # Start hidden in the tray (the saved state says hidden).
        self.desktop.save_hidden_window_state()
        app = self.app(["--hidden"])
        self.portal.wait_page("/operator")
        app.assert_stays_hidden()

        title = "\u00fc" * 121
        body = "\U0001F6EB" * 401
        self.assertEqual(self.notify(title="Anderswo", body="x", url="https://elsewhere.example/operator"),
                         {"ok": True, "value": None})
        self.assertEqual(self.notify(title=title, body=body, url="/operator/trips/42"), {"ok": True, "value": None})

        calls = wait_for(lambda: len(self.notify_calls()) == 2 and self.notify_calls(), what="two Notify calls")
        (app_name, replaces, icon, summary, text, actions, hints, timeout) = calls[1]
        self.assertEqual(str(calls[0][3]), "Anderswo")
        self.assertEqual((str(app_name), int(replaces), str(summary), str(text), list(actions), int(timeout)),
                         ("Korvane Ops", 0, title[:120], body[:400], [], -1))
        self.assertTrue(os.path.isfile(str(icon)), icon)

        # The user comes back through a second start: the window comes forward and goes to the target.
        seen = self.portal.page_count()
        second = self.app()
        self.assertEqual(second.wait_exit(), 0, second.output())
        app.wait_window()
        self.portal.wait_page("/operator/trips/42", newer_than=seen)


if __name__ == "__main__":
    unittest.main()
