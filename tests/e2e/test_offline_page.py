"""The built-in offline page's script (target, retry, online event, no
requests while offline) in a real web view. The program renders the page for
a failed address (kvops-probe offline-page does the same); it is served here
as a portal page so that the test can drive it."""

import os
import subprocess
import unittest
import urllib.parse

from harness import BUILD_DIR, E2ETestCase

PROBE = os.path.join(BUILD_DIR, "kvops-probe")

# Runs before the page's own script: captures its timer and counts its
# requests, and lets the test say whether the browser is online.
STUBS = """<script>
window.kvOnline = true;
Object.defineProperty(Navigator.prototype, "onLine", { get: function () { return window.kvOnline; } });
window.kvTimers = [];
window.setInterval = function (fn, ms) { window.kvTimers.push({ fn: fn, ms: ms }); return window.kvTimers.length; };
window.kvFetches = [];
var realFetch = window.fetch.bind(window);
window.fetch = function (url, options) { window.kvFetches.push([String(url), options]); return realFetch(url, options); };
</script>"""


class OfflinePageTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.portal.page("/operator/back", "<h1>Back</h1>")
        self.opened = self.desktop.install_url_handler(("https",))
        self.pages = 0
        self.app()
        self.start = self.portal.wait_page("/operator")

    def open_offline(self, failed=None, query=""):
        """The offline page as the program shows it after a load of `failed`
        failed, at an address with `query`."""
        args = [PROBE, "offline-page", self.portal.url("/operator")] + ([failed] if failed is not None else [])
        rendered = subprocess.run(args, check=True, capture_output=True, text=True).stdout
        control = "<script src='/__kv/control.js' data-channel='main'></script>"
        self.pages += 1
        path = "/operator/offline-%d" % self.pages
        self.portal.pages[path] = rendered.replace("</head>", STUBS + control + "</head>", 1)
        self.portal.send_js("location.href = %r" % (path + query))
        return self.portal.wait_page(path, newer_than=self.start)

    def test_retry_goes_to_the_failed_portal_page_or_the_portal(self):
        elsewhere = "https://localhost:%d/operator/back" % self.portal.port
        cases = [
            ("no failed address", None, "/operator"),
            ("empty", "", "/operator"),
            ("a portal page", self.portal.url("/operator/back"), "/operator/back"),
            # The program shows the page only for portal pages; whatever else
            # reaches it, the page goes back to the portal.
            ("another host", elsewhere, "/operator"),
            ("javascript", "javascript:location.href='/operator/back'", "/operator"),
            ("data", "data:text/html,<h1>x</h1>", "/operator"),
        ]
        for name, failed, expected in cases:
            with self.subTest(name):
                seen = self.open_offline(failed)
                self.portal.send_js("document.getElementById('retry').click()")
                self.start = self.portal.wait_page(expected, newer_than=seen)
                self.assertEqual(self.portal.value("return location.pathname"), expected)
        self.assertEqual(self.opened(), [])

    def test_no_requests_while_offline_and_back_when_online(self):
        self.open_offline(self.portal.url("/operator/back"))
        timers = self.portal.value("return window.kvTimers.map(function (t) { return t.ms; })")
        self.assertEqual(timers, [15000])
        fetches = self.portal.value("window.kvOnline = false; window.kvTimers[0].fn(); window.kvTimers[0].fn();"
                                    " return window.kvFetches.filter(function (f) { return f[0].indexOf('/__kv/') < 0; }).length")
        self.assertEqual(fetches, 0)
        seen = self.portal.page_count()
        self.portal.send_js("window.kvOnline = true; window.kvTimers[0].fn();")
        self.portal.wait_page("/operator/back", newer_than=seen)

    def test_online_event_goes_back(self):
        seen = self.open_offline(self.portal.url("/operator/back"))
        self.portal.send_js("window.dispatchEvent(new Event('online'))")
        self.portal.wait_page("/operator/back", newer_than=seen)

    def test_the_page_ignores_a_target_in_its_own_address(self):
        query = "?to=" + urllib.parse.quote(self.portal.url("/operator/elsewhere"), safe="")
        seen = self.open_offline(self.portal.url("/operator/back"), query)
        self.portal.send_js("document.getElementById('retry').click()")
        self.portal.wait_page("/operator/back", newer_than=seen)
        self.assertNotIn("/operator/elsewhere", self.portal.requests)

if __name__ == "__main__":
    unittest.main()
