"""The navigation hook in the real web view: portal paths stay in the window,
other hosts and mail links of the page go to the desktop's default handler,
frames of other hosts are not loaded and open nothing unless the user clicks
in a frame, and addresses of other schemes (ftp:, file:) are refused:
cancelled, and nothing is opened. A frame that navigates itself, one a
script navigates, and one nested in a frame of another origin open nothing
either; the main frame's own scripted navigation and a server redirect of
its load go to the default handler."""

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
        self.portal.page("/operator", '<a id="ext" href="%s">x</a><a id="mail" href="mailto:ops@korvane.example"'
                         ' style="position:fixed;left:600px;top:20px;padding:10px">m</a>'
                         '<iframe id="other" src="%s"></iframe><iframe id="inner" src="/operator/inner" style="%s">'
                         '</iframe>' % (other, frame, CORNER))
        app = self.app()
        first = self.portal.wait_page("/operator")
        window = app.wait_window()

        # Links of the page itself go to the handler, with or without a click.
        # (Without one, the page's load starts before the address is handed
        # on, and may cut the page's own requests short: no answer is awaited,
        # and the frames have loaded before.)
        wait_for(lambda: self.portal.value(
            "var d = document.getElementById('inner').contentDocument; return !!(d && d.getElementById('go'))"),
            what="the inner frame to load")
        self.portal.send_js("document.getElementById('ext').click()")
        wait_for(lambda: other in opened(), what="the link to go to the handler")
        x, y = self.portal.value("var r = document.getElementById('mail').getBoundingClientRect();"
                                 " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]")
        self.desktop.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"])
        wait_for(lambda: "mailto:ops@korvane.example" in opened(), what="the mail link to go to the handler")

        # A frame pointed at another host by a script opens nothing either.
        self.portal.value("document.getElementById('other').src = %r" % moved)

        # A link the user clicks inside a frame opens outside.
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

    def test_frames_cannot_open_programs_by_themselves(self):
        opened = self.desktop.install_url_handler(("https",))
        elsewhere = "https://localhost:%d" % self.portal.port
        self.portal.pages["/operator/self"] = (
            "<!doctype html><p>self</p><script>window.go = function (to) { location.href = to; };</script>")
        self.portal.pages["/operator/plain"] = "<!doctype html><p>plain</p>"
        self.portal.page("/operator/next", "<h1>Next</h1>")
        # Inside a frame of another origin (a data: document), a portal page
        # that navigates itself once it has loaded.
        self.portal.pages["/operator/nested"] = (
            "<!doctype html><script>location.href = %r;</script>" % (elsewhere + "/nested"))
        outer = "data:text/html,<iframe src='%s'></iframe>" % self.portal.url("/operator/nested")
        self.portal.pages["/operator/redirect"] = lambda handler: (
            302, b"", "text/plain", {"Location": elsewhere + "/redirected?code=1"})
        self.portal.page("/operator", "<iframe id='self' src='/operator/self'></iframe>"
                         "<iframe id='scripted' src='/operator/plain'></iframe>"
                         "<iframe id='outer' src=\"%s\"></iframe>" % outer)
        app = self.app()
        first = self.portal.wait_page("/operator")
        loaded = "var f = document.getElementById(%r); return !!(f.contentDocument && f.contentDocument.body)"
        wait_for(lambda: self.portal.value(loaded % "self") and self.portal.value(loaded % "scripted"),
                 what="the frames to load")

        # A same-origin frame that sends itself elsewhere, and one a script
        # sends there: no click, so nothing opens, and neither loads it.
        self.portal.value("document.getElementById('self').contentWindow.go(%r)" % (elsewhere + "/self?x=1"))
        self.portal.value("document.getElementById('scripted').contentWindow.location = %r" % (elsewhere + "/scripted"))
        for path in ("/self", "/scripted", "/nested"):
            app.wait_output("a frame's navigation to %s%s was not loaded" % (elsewhere, path))
        self.assertEqual(self.portal.value(
            "return [document.getElementById('self').contentWindow.location.pathname,"
            " document.getElementById('scripted').contentWindow.location.pathname]"), ["/operator/self", "/operator/plain"])

        # The main frame's own navigation by a script, with no click, opens
        # its address; the page stays. (Its load starts before the address is
        # handed on, and may cut the page's own requests short: no answer is
        # awaited.) A mail address has no such start: without a click it
        # opens nothing.
        self.portal.send_js("location.href = 'mailto:ops@korvane.example'")
        self.portal.send_js("location.href = %r" % (elsewhere + "/main?y=2"))
        wait_for(lambda: elsewhere + "/main?y=2" in opened(), what="the main frame's address to go to the handler")
        app.wait_output("the page went to %s/main\n" % elsewhere)
        self.assertEqual(self.portal.value("return location.pathname"), "/operator")
        # A server redirect of the main frame's load to another host.
        self.portal.send_js("location.href = '/operator/redirect'")
        wait_for(lambda: elsewhere + "/redirected?code=1" in opened(), what="the redirect to go to the handler")

        self.portal.send_js("location.href = '/operator/next'")
        self.portal.wait_page("/operator/next", newer_than=first)
        self.assertEqual(sorted(opened()), sorted([elsewhere + "/main?y=2", elsewhere + "/redirected?code=1"]))
        # The log names addresses without their query.
        self.assertNotIn("x=1", app.output())
        self.assertNotIn("code=1", app.output())


if __name__ == "__main__":
    unittest.main()
