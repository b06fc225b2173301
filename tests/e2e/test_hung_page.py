"""A page that stops answering. WebKit finds its web process not answering
when input goes unanswered (a key press here); ten seconds later a bar at
the top of the window says "Die Seite reagiert nicht.". "Warten" hides it
for another ten seconds, "Neu laden" ends the web process and loads the page
again, and the bar goes by itself when the page answers again. Saves the
picture of the bar in docs/."""

import threading
import unittest

from harness import E2ETestCase

NOT_ANSWERING = "Korvane Ops: the page has not answered for 10 s"
PAGE = "FFFFFF"  # the test portal's pages have no background of their own


class HungPageTest(E2ETestCase):
    def hang(self, app, loop):
        """Starts `loop` in the page once the call has returned, then presses a
        key, which the busy page leaves unanswered."""
        self.portal.value("setTimeout(function () { %s }, 0)" % loop)
        app.press("a")

    def test_the_bar_offers_to_wait_and_to_reload(self):
        app = self.app()
        seen = self.portal.wait_page("/operator")
        self.hang(app, "for (;;) {}")
        app.wait_output(NOT_ANSWERING, timeout=60)
        app.screenshot("unresponsive-bar", PAGE, share=0.5)

        app.press("alt+w")  # Warten: the bar comes back after another ten seconds
        app.wait_output(NOT_ANSWERING + "\n" + NOT_ANSWERING, timeout=60)

        app.press("alt+n")  # Neu laden
        app.wait_output("Korvane Ops: ending the web process of the page that does not answer")
        self.portal.wait_page("/operator", newer_than=seen, timeout=60)
        answer = self.portal.value("return await kvCall('desktop_info')")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["value"]["version"], "0.1.0")
        self.assertNotIn("web process ended", app.output())

    def test_the_bar_goes_when_the_page_answers_again(self):
        # The page stays busy with synchronous requests until the test lets it go.
        released = threading.Event()

        def spin(handler):
            released.wait(0.2)
            return 200, "stop" if released.is_set() else "go on", "text/plain"
        self.portal.pages["/operator/spin"] = spin
        app = self.app()
        seen = self.portal.wait_page("/operator")
        self.hang(app, "for (;;) { var request = new XMLHttpRequest(); request.open('GET', '/operator/spin', false);"
                       " request.send(); if (request.responseText === 'stop') break; }")
        app.wait_output(NOT_ANSWERING, timeout=60)
        released.set()
        app.wait_output("Korvane Ops: the page answers again", timeout=60)
        # The same page, answering, and nothing was ended.
        self.assertEqual(self.portal.value("return location.pathname"), "/operator")
        self.assertEqual(self.portal.page_count(), seen)
        self.assertNotIn("ending the web process", app.output())


if __name__ == "__main__":
    unittest.main()
