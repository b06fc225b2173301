"""Failed page loads in the real binary: the built-in offline page when the
portal is out of reach (and back by itself when it returns), the "not
trusted" page for a refused certificate, and neither for loads that were
only cancelled or answered with an HTTP error. Saves the pictures of both
pages in docs/."""

import os
import unittest
import urllib.parse

from harness import E2ETestCase, wait_for
from trayhost import TrayHost
from testportal import Portal, control_page

SHELL = "kvops-app://app.kvops.invalid"
PAPER = "FAFAF8"  # the built-in pages' background


def offline_page(address):
    """The log line of a failed load of `address` that shows the offline
    page: the address without its query, the page without its token."""
    parts = urllib.parse.urlsplit(address)
    return "loading %s://%s%s failed (" % (parts.scheme, parts.netloc, parts.path), "showing %s/index.html\n" % SHELL


class LoadFailureTest(E2ETestCase):
    def test_stopped_portal_shows_the_offline_page_and_returns_by_itself(self):
        self.portal.page("/operator/flights", "<h1>Flights</h1>")
        app = self.app()
        self.portal.wait_page("/operator")
        # The page itself notices that the portal is gone and moves on.
        self.portal.leave_when_stopped("/operator/flights?day=1")
        self.portal.stop()
        failed = self.portal.url("/operator/flights?day=1")
        for line in offline_page(failed):
            app.wait_output(line)
        app.screenshot("offline-page", PAPER)

        back = Portal(self.desktop.root, port=self.portal.port).start()
        self.addCleanup(back.stop)
        back.page("/operator/flights", "<h1>Flights</h1>")
        # The page's own check runs every 15 s.
        back.wait_page("/operator/flights?day=1", timeout=40)
        # The page went back to the address the program kept for it; the log
        # named it without its query.
        self.assertEqual(back.value("return location.href"), failed)
        self.assertNotIn("loading %s/index.html" % SHELL, app.output())
        self.assertNotIn("day=1", app.output())

    def test_unknown_name_at_start_shows_the_offline_page(self):
        portal_url = "https://portal.korvane.invalid/operator"
        app = self.app(env={"KVOPS_PORTAL_URL": portal_url})
        app.wait_window()
        for line in offline_page(portal_url):
            app.wait_output(line)

    def test_hidden_start_stays_hidden_with_the_offline_page(self):
        # The last run ended hidden in the tray, so "--hidden" keeps the window hidden.
        self.desktop.save_hidden_window_state()
        portal_url = "https://portal.korvane.invalid/operator"
        # A tray host to hide in: without one a hidden start shows minimised.
        TrayHost(self.desktop).start_watcher()
        app = self.app(["--hidden"], env={"KVOPS_PORTAL_URL": portal_url})
        for line in offline_page(portal_url):
            app.wait_output(line)
        app.assert_stays_hidden()
        self.assertTrue(app.running())

    def test_untrusted_certificate_shows_the_trust_error_page(self):
        # Another self-signed certificate: the program trusts only the first.
        other_dir = self.desktop.path("other")
        os.makedirs(other_dir)
        other = Portal(other_dir).start()
        self.addCleanup(other.stop)
        other.page("/operator", "<h1>Must not show</h1>")
        app = self.app(env={"KVOPS_PORTAL_URL": other.url("/operator")})
        app.wait_output("showing %s/untrusted.html\n" % SHELL)
        app.screenshot("untrusted-page", PAPER)
        self.assertEqual([path for path in other.requests if path.startswith("/operator")], [])

    def test_cancelled_loads_show_no_built_in_page(self):
        opened = self.desktop.install_url_handler(("https",))
        elsewhere = "https://localhost:%d/elsewhere" % self.portal.port
        self.portal.pages["/operator/report.csv"] = lambda handler: (200, b"a;b\n", "application/octet-stream")
        self.portal.page("/operator", '<a id="ext" href="%s">x</a>' % elsewhere)
        self.portal.page("/operator/next", "<h1>Next</h1>")
        self.portal.pages["/operator/broken"] = lambda handler: (
            500, control_page("<h1>Fehler</h1>"), "text/html; charset=utf-8")
        app = self.app()
        first = self.portal.wait_page("/operator")

        self.portal.send_js("document.getElementById('ext').click()")
        wait_for(lambda: elsewhere in opened(), what="the external link to go to the handler")
        # A response the view cannot show ends its load as a download.
        self.portal.send_js("location.href = '/operator/report.csv'")
        app.wait_output("loading %s failed" % self.portal.url("/operator/report.csv"))
        self.portal.send_js("location.href = '/operator/next'")
        seen = self.portal.wait_page("/operator/next", newer_than=first)
        # An HTTP error answer is the portal's own page.
        self.portal.send_js("location.href = '/operator/broken'")
        self.portal.wait_page("/operator/broken", newer_than=seen)
        self.assertNotIn("showing %s" % SHELL, app.output())


if __name__ == "__main__":
    unittest.main()
