"""Built-in pages only the program opens. A portal page, a sign-in host's
page in the window and a page in a pop-up each try to send a window, or a
frame, to the built-in offline and crashed pages with a target of their own
and to the trust page with a host of their own: nothing of the built-in
scheme loads, and no target is followed. The program's own offline and trust
pages, shown after failed loads, are in test_load_failure.py."""

import time
import unittest
import urllib.parse

from harness import E2ETestCase, Portal, control_page

SHELL = "kvops-app://app.kvops.invalid"
# How long a page is watched for a navigation that must not happen.
HOLD_SECONDS = 3


def hold(predicate, what, seconds=HOLD_SECONDS):
    """Fails as soon as `predicate` turns false within `seconds`."""
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        if not predicate():
            raise AssertionError("%s no longer held" % what)
        time.sleep(0.1)


class BuiltinPagesTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.idp = Portal(self.desktop.root, host="127.0.0.2").start()
        self.addCleanup(self.idp.stop)
        self.opened = self.desktop.install_url_handler(("https",))
        # What the built-in pages would follow or name if they read their address.
        self.stolen = self.portal.url("/operator/stolen")
        self.outside = "https://localhost:%d/outside" % self.portal.port
        self.portal.page("/operator/stolen", "<h1>Must not load</h1>")
        self.portal.page("/operator/next", "<h1>Next</h1>")
        self.idp.pages["/signin"] = control_page("<h1>Anmelden</h1>", title="Anbieter", channel="idp")
        self.portal.page("/operator", "<h1>Operator</h1><button id='signin' onclick=\"window.open(%r, 'idp',"
                         " 'width=480,height=560')\">Anmelden</button>" % self.idp.url("/signin"), title="Operator")
        self.korvane = self.app(env={"KVOPS_SIGNIN_HOSTS": "127.0.0.2:%d" % self.idp.port})
        self.first = self.portal.wait_page("/operator")

    def addresses(self):
        query = lambda **values: "?" + urllib.parse.urlencode(values)
        return [
            SHELL + "/index.html" + query(to=self.stolen),
            SHELL + "/index.html" + query(to=self.outside),
            SHELL + "/untrusted.html" + query(host="bank.example"),
            SHELL + "/crashed.html" + query(to=self.outside),
        ]

    def try_everything(self, server, channel, window="window", watched=None):
        """From the page on `channel` of `server`: frames each built-in
        address, and navigates `window` to it; the page of that window
        (`watched`: server and channel, else this page) stays where it is."""
        watched_server, watched_channel = watched or (server, channel)
        for address in self.addresses():
            with self.subTest(channel=channel, window=window, address=address):
                # A frame: blocked, it stays on its blank page, which this
                # page may read; the built-in page would be out of its reach.
                frame = server.value(
                    "var f = document.createElement('iframe'); document.body.append(f);"
                    " await new Promise(function (done) { f.onload = done; f.src = %r; setTimeout(done, 3000); });"
                    " try { return f.contentWindow.location.href; } catch (e) { return 'reached: ' + e; }"
                    % address, channel)
                self.assertEqual(frame, "about:blank")
                server.send_js("%s.location.href = %r" % (window, address), channel)
                hold(lambda: watched_server.value("return location.pathname", watched_channel, timeout=5) is not None,
                     "the page on %s" % watched_channel)

    def later_page(self):
        """The main window moves on: it was never stuck on a built-in page."""
        self.portal.send_js("location.href = '/operator/next'")
        self.first = self.portal.wait_page("/operator/next", newer_than=self.first)

    def assert_nothing_followed(self):
        self.assertNotIn("/operator/stolen", [path.split("?")[0] for path in self.portal.requests])
        self.assertNotIn("/outside", [path.split("?")[0] for path in self.portal.requests])
        self.assertEqual(self.opened(), [])

    def test_a_portal_page(self):
        self.try_everything(self.portal, "main")
        self.later_page()
        self.assert_nothing_followed()

    def test_a_sign_in_host_page_in_the_window(self):
        self.portal.send_js("location.href = %r" % self.idp.url("/signin"))
        self.idp.wait_page("/signin", channel="idp")
        self.try_everything(self.idp, "idp")
        self.idp.send_js("location.href = %r" % self.portal.url("/operator/next"), channel="idp")
        self.first = self.portal.wait_page("/operator/next", newer_than=self.first)
        self.assert_nothing_followed()

    def test_a_pop_up(self):
        window = self.korvane.wait_window()
        x, y = self.portal.value("var r = document.getElementById('signin').getBoundingClientRect();"
                                 "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]")
        self.desktop.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"])
        self.idp.wait_page("/signin", channel="idp")
        self.try_everything(self.idp, "idp")
        # Through window.opener, the pop-up's page tries the main window.
        self.try_everything(self.idp, "idp", window="window.opener", watched=(self.portal, "main"))
        self.later_page()
        self.assert_nothing_followed()


if __name__ == "__main__":
    unittest.main()
