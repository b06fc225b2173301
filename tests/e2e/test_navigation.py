"""The navigation hook in the real web view: portal paths stay in the window,
other hosts and mail links of the page go to the desktop's default handler,
frames of other hosts are not loaded and open nothing unless the user clicks
in a frame, and addresses of other schemes (ftp:, file:) are refused:
cancelled, and nothing is opened."""

import unittest

from harness import E2ETestCase, wait_for

# A frame that fills the top left corner of the page, so a click there lands in it.
CORNER = "position:fixed;left:0;top:0;width:400px;height:300px;border:0"


class NavigationTest(E2ETestCase):
    def test_links_frames_and_schemes(self):
        opened = self.desktop.install_url_handler(("https", "mailto", "file", "ftp"))
        base = "https://localhost:%d" % self.portal.port
        other, frame, moved, clicked = (base + path for path in ("/elsewhere", "/frame", "/moved", "/clicked"))
        self.portal.page("/operator/flights", "<h1>Flights</h1>")
        self.portal.page("/operator/next", "<h1>Next</h1>")
        self.portal.pages["/operator/inner"] = (
            "<!doctype html><a id='go' href='%s' style='display:block;width:400px;height:300px'>go</a>" % clicked)
        self.portal.page("/operator", '<a id="ext" href="%s">x</a><a id="mail" href="mailto:ops@korvane.example">m</a>'
                         '<iframe id="other" src="%s"></iframe><iframe id="inner" src="/operator/inner" style="%s">'
                         '</iframe>' % (other, frame, CORNER))
        app = self.app()
        first = self.portal.wait_page("/operator")

        # Links of the page itself go to the handler, with or without a click.
        self.portal.value("document.getElementById('ext').click(); document.getElementById('mail').click();")
        wait_for(lambda: other in opened() and "mailto:ops@korvane.example" in opened(),
                 what="the link and the mail link to go to the handler")

        # A frame pointed at another host by a script opens nothing either.
        self.portal.value("document.getElementById('other').src = %r" % moved)

        # A link the user clicks inside a frame opens outside.
        wait_for(lambda: self.portal.value(
            "var d = document.getElementById('inner').contentDocument; return !!(d && d.getElementById('go'))"),
            what="the inner frame to load")
        window = app.wait_window()
        self.desktop.run(["xdotool", "mousemove", "--window", str(window), "100", "100", "click", "1"])
        wait_for(lambda: clicked in opened(), what="the clicked frame link to go to the handler")

        # WebKit itself refuses file: before the navigation rule runs; ftp:
        # reaches the rule, which blocks it. A handler for both is installed,
        # and only a later page shows that the blocked ones were not handed on.
        blocked = ("ftp://127.0.0.1:%d/operator" % self.portal.port, "file:///etc/hostname")
        for url in blocked:
            self.portal.value("location.href = %r" % url)
        self.assertEqual(self.portal.value("return location.pathname"), "/operator")

        # Later pages load; by then every frame of the first page had its turn.
        self.portal.send_js("location.href = '/operator/flights'")
        seen = self.portal.wait_page("/operator/flights", newer_than=first)
        self.portal.send_js("location.href = '/operator/next'")
        self.portal.wait_page("/operator/next", newer_than=seen)
        self.assertNotIn(frame, opened(), "a frame of another host without a click")
        self.assertNotIn(moved, opened(), "a frame moved by a script")
        for url in blocked:
            self.assertNotIn(url, opened())
        self.assertFalse(any(url.startswith(self.portal.origin) for url in opened()))
        self.assertEqual(sorted(opened()), sorted([other, "mailto:ops@korvane.example", clicked]))


if __name__ == "__main__":
    unittest.main()
