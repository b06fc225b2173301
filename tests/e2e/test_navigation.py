"""The navigation hook in the real web view: portal paths stay in the window,
other hosts, mail links and frames of other hosts go to the desktop's default
handler, and addresses of other schemes (ftp:) are refused: cancelled, and
nothing is opened."""

import unittest

from harness import E2ETestCase, wait_for


class NavigationTest(E2ETestCase):
    def test_links_frames_and_schemes(self):
        opened = self.desktop.install_url_handler(("https", "mailto", "file", "ftp"))
        other = "https://localhost:%d/elsewhere" % self.portal.port
        frame = "https://localhost:%d/frame" % self.portal.port
        self.portal.page("/operator/flights", "<h1>Flights</h1>")
        self.portal.page("/operator", '<a id="ext" href="%s">x</a><a id="mail" href="mailto:ops@korvane.example">m</a>'
                         '<iframe src="%s"></iframe>' % (other, frame))
        self.app()
        first = self.portal.wait_page("/operator")
        wait_for(lambda: frame in opened(), what="the frame of another host to go to the handler")

        self.portal.value("document.getElementById('ext').click(); document.getElementById('mail').click();")
        wait_for(lambda: other in opened() and "mailto:ops@korvane.example" in opened(),
                 what="the link and the mail link to go to the handler")
        # WebKit itself refuses file: before the navigation rule runs; ftp:
        # reaches the rule, which blocks it. A handler for both is installed,
        # and only a later page shows that the blocked ones were not handed on.
        blocked = ("ftp://127.0.0.1:%d/operator" % self.portal.port, "file:///etc/hostname")
        for url in blocked:
            self.portal.value("location.href = %r" % url)
        self.portal.send_js("location.href = '/operator/flights'")
        self.portal.wait_page("/operator/flights", newer_than=first)
        self.assertEqual(self.portal.value("return location.pathname"), "/operator/flights")
        for url in blocked:
            self.assertNotIn(url, opened())
        self.assertFalse(any(url.startswith(self.portal.origin) for url in opened()))


if __name__ == "__main__":
    unittest.main()
