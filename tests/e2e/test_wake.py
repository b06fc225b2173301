"""Back by itself after the computer slept and after a network change: the
login manager and NetworkManager are python-dbusmock's templates on a
private system bus. A portal page is reloaded after a sleep of at least
reloadAfterSleepMinutes, a hidden window stays hidden, and the offline page
tries again at once on a resume or a network change instead of waiting for
its own 15-second check."""

import json
import os
import unittest
import urllib.parse

from gi.repository import GLib

from harness import E2ETestCase
from systembus import (LOGIN_MANAGER, NM_STATE_CONNECTED_GLOBAL, NM_STATE_CONNECTED_SITE, NETWORK_MANAGER,
                       SystemBus)
from testportal import Portal
from trayhost import TrayHost

SHELL = "kvops-app://app.kvops.invalid"


def offline_page(address):
    """The log line of a failed load of `address` that shows the offline
    page: the address without its query, the page without its token."""
    parts = urllib.parse.urlsplit(address)
    return "loading %s://%s%s failed (" % (parts.scheme, parts.netloc, parts.path), "showing %s/index.html\n" % SHELL


def is_navigation(headers):
    """A document load, not the offline page's check (a no-cors fetch that accepts anything)."""
    return "text/html" in headers.get("accept", "")


class WakeTestCase(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.system = SystemBus(self.desktop)

    def write_settings(self, settings):
        folder = os.path.join(self.desktop.env["XDG_DATA_HOME"], "org.korvane.ops")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.json"), "w") as f:
            json.dump(settings, f)

    def follows_sleep(self, app):
        """Waits until the program listens for the login manager's signal, from its sender alone."""
        name, path, interface = LOGIN_MANAGER
        self.system.wait_for_match_rule(app.process.pid, "member='PrepareForSleep'", "sender='%s'" % name,
                                        "interface='%s'" % interface, "path='%s'" % path)

    def go_offline(self, app):
        """Stops the portal; the page notices and moves on, and the offline page
        shows. Returns the address it goes back to."""
        self.portal.leave_when_stopped("/operator?back=1")
        self.portal.stop()
        failed = self.portal.url("/operator?back=1")
        for line in offline_page(failed):
            app.wait_output(line)
        return failed

    def portal_back(self):
        back = Portal(self.desktop.root, port=self.portal.port).start()
        self.addCleanup(back.stop)
        back.page("/operator", "<h1>Operator</h1>", title="Operator")
        return back

    def assert_came_back_by_navigation(self, back, failed):
        """The window returned to `failed`, and the first the portal saw of it was
        the page load itself: the offline page's own check did not come first."""
        back.wait_page("/operator?back=1")
        self.assertEqual(back.value("return location.href"), failed)
        first = [headers for path, headers in back.request_log if path.startswith("/operator")][0]
        self.assertTrue(is_navigation(first), first)


class SleepTest(WakeTestCase):
    def setUp(self):
        super().setUp()
        self.system.start_login_manager()

    def test_a_short_sleep_with_the_default_reloads_nothing_and_only_the_login_manager_counts(self):
        app = self.app()
        seen = self.portal.wait_page("/operator")
        self.follows_sleep(app)
        # The same signals from a connection that is not the login manager
        # come first and are not heard.
        _, path, interface = LOGIN_MANAGER
        for start in (True, False):
            self.system.bus.emit_signal(None, path, interface, "PrepareForSleep", GLib.Variant("(b)", (start,)))
        self.system.bus.flush_sync(None)
        self.system.prepare_for_sleep(True)
        self.system.prepare_for_sleep(False)
        app.wait_output("Korvane Ops: resumed after 0 s of sleep; the page stays")
        self.assertEqual(app.output().count("Korvane Ops: resumed after"), 1)
        # A round trip through the page: still the first one.
        self.assertEqual(self.portal.value("return location.pathname"), "/operator")
        self.assertEqual(self.portal.page_count(), seen)

    def test_with_zero_minutes_every_resume_reloads_and_a_hidden_window_stays_hidden(self):
        self.write_settings({"reloadAfterSleepMinutes": 0})
        self.desktop.save_hidden_window_state()
        TrayHost(self.desktop).start_watcher()
        app = self.app(["--hidden"])
        seen = self.portal.wait_page("/operator")
        self.follows_sleep(app)
        self.portal.value("sessionStorage.setItem('before', 'sleep')")
        self.system.prepare_for_sleep(True)
        self.system.prepare_for_sleep(False)
        app.wait_output("Korvane Ops: resumed after 0 s of sleep; reloading the page")
        self.portal.wait_page("/operator", newer_than=seen)
        # The same page loaded again, in the same session, and still in the tray.
        self.assertEqual(self.portal.value("return sessionStorage.getItem('before')"), "sleep")
        answer = self.portal.value("return await kvCall('desktop_info')")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(app.windows(), [])

    def test_portal_gone_during_the_sleep_returns_at_once_after_the_resume(self):
        app = self.app()
        self.portal.wait_page("/operator")
        self.follows_sleep(app)
        self.system.prepare_for_sleep(True)
        failed = self.go_offline(app)
        back = self.portal_back()
        self.system.prepare_for_sleep(False)
        app.wait_output("; the offline page tries again")
        self.assert_came_back_by_navigation(back, failed)


class NetworkChangeTest(WakeTestCase):
    def test_a_network_that_reaches_further_again_retries_the_offline_page(self):
        self.system.start_network_manager()
        # GIO picks NetworkManager's backend by itself when it is on the
        # system bus; named here so that nothing else stands in for it.
        app = self.app(env={"GIO_USE_NETWORK_MONITOR": "networkmanager"})
        self.portal.wait_page("/operator")
        name, path, _ = NETWORK_MANAGER
        self.system.wait_for_match_rule(app.process.pid, "sender='%s'" % name, "path='%s'" % path)
        # A network without the internet: still available, so the page itself
        # sees no change (its online event stays out of this).
        self.system.set_network_state(NM_STATE_CONNECTED_SITE)
        failed = self.go_offline(app)
        back = self.portal_back()
        self.system.set_network_state(NM_STATE_CONNECTED_GLOBAL)
        app.wait_output("Korvane Ops: the network changed; the offline page tries again")
        self.assert_came_back_by_navigation(back, failed)


if __name__ == "__main__":
    unittest.main()
