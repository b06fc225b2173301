"""The built-in offline page: served as built-in content, and its script
(target, retry, online event, no requests while offline) in a real web view."""

import os
import subprocess
import unittest
import urllib.parse

from harness import BUILD_DIR, E2ETestCase, wait_for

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
        rendered = subprocess.run([PROBE, "offline-page", self.portal.url("/operator")],
                                  check=True, capture_output=True, text=True).stdout
        control = "<script src='/__kv/control.js' data-channel='main'></script>"
        self.portal.pages["/operator/offline"] = rendered.replace("</head>", STUBS + control + "</head>", 1)
        self.opened = self.desktop.install_url_handler(("https",))
        self.app()
        self.start = self.portal.wait_page("/operator")

    def open_offline(self, to):
        query = "" if to is None else "?to=" + urllib.parse.quote(to, safe="")
        self.portal.send_js("location.href = %r" % ("/operator/offline" + query))
        return self.portal.wait_page("/operator/offline", newer_than=self.start)

    def test_retry_goes_to_the_target_or_the_portal(self):
        cases = [
            ("no target", None, "/operator"),
            ("empty target", "", "/operator"),
            ("https target", self.portal.url("/operator/back"), "/operator/back"),
            ("javascript target", "javascript:location.href='/operator/back'", "/operator"),
            ("data target", "data:text/html,<h1>x</h1>", "/operator"),
        ]
        for name, to, expected in cases:
            with self.subTest(name):
                seen = self.open_offline(to)
                self.portal.send_js("document.getElementById('retry').click()")
                self.start = self.portal.wait_page(expected, newer_than=seen)
                self.assertEqual(self.portal.value("return location.pathname"), expected)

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

    def test_an_attempt_that_stays_on_the_page_does_not_stop_the_next(self):
        # Another host is opened outside: the page stays, and every later
        # attempt (retry, online event, the check) goes out again.
        elsewhere = "https://localhost:%d/elsewhere" % self.portal.port
        self.open_offline(elsewhere)
        attempts = [
            ("retry", "document.getElementById('retry').click()"),
            ("retry again", "document.getElementById('retry').click()"),
            ("online event", "window.dispatchEvent(new Event('online'))"),
            ("the check", "window.kvTimers[0].fn()"),
        ]
        for count, (name, script) in enumerate(attempts, 1):
            with self.subTest(name):
                self.portal.send_js(script)
                wait_for(lambda: self.opened().count(elsewhere) == count, what="attempt %d to be opened" % count)
        self.assertEqual(self.portal.value("return location.pathname"), "/operator/offline")

    def test_built_in_page_is_served_and_returns_by_itself(self):
        # The real built-in page has no test hooks: its 15 s check finds the
        # portal reachable and goes back to the target.
        target = self.portal.url("/operator/back")
        self.portal.send_js("location.href = %r" % (
            "kvops-app://app.kvops.invalid/index.html?to=" + urllib.parse.quote(target, safe="")))
        self.portal.wait_page("/operator/back", newer_than=self.start, timeout=60)


if __name__ == "__main__":
    unittest.main()
