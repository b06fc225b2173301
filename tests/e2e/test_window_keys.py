"""The keys everyone presses, as real key events into the real binary:
reload, history, zoom (kept in settings.json across starts), the find bar,
print, Ctrl+W, and a page that keeps Ctrl+F for itself; the mouse's back
button and the right-click menu on a link."""

import json
import os
import subprocess
import unittest

from harness import E2ETestCase, control_page, wait_for
from trayhost import TrayHost

TEXT = "<h1>Übersicht</h1><p id='text'>Flug 1 nach Riga, Flug 2 nach Oslo, Flug 3 nach Bern.</p>"
# Kept out of the back-forward cache together with the test portal's
# "no-store" (a cacheable page with it is still restored from there), so
# going back loads the page again and the test portal sees it.
NO_CACHE = "<script>window.addEventListener('unload', function () {});</script>"


class WindowKeysTest(E2ETestCase):
    def settings(self):
        path = os.path.join(self.desktop.env["XDG_DATA_HOME"], "org.korvane.ops", "settings.json")
        try:
            with open(path) as f:
                return json.load(f)
        except (FileNotFoundError, ValueError):
            return {}

    def test_reload_keys(self):
        # A page the engine may keep for ten minutes: an ordinary reload may
        # use what it keeps, Ctrl+Shift+R asks the portal past every cache.
        page = control_page("<h1>Übersicht</h1>").encode()
        self.portal.pages["/operator"] = lambda handler: (
            200, page, "text/html; charset=utf-8", [("Cache-Control", "max-age=600")])
        app = self.app()
        seen = self.portal.wait_page("/operator")
        for keys, past_the_cache in ((["F5"], False), (["ctrl+r"], False), (["ctrl+shift+r"], True)):
            with self.subTest(keys=keys):
                before = len(self.portal.request_log)
                app.press(*keys)
                seen = self.portal.wait_page("/operator", newer_than=seen)
                asked = [(headers.get("cache-control"), headers.get("pragma"))
                         for path, headers in self.portal.request_log[before:] if path == "/operator"]
                if past_the_cache:
                    self.assertEqual(asked, [("no-cache", "no-cache")])
                else:
                    self.assertNotIn("no-cache", [value for pair in asked for value in pair])

    def test_history(self):
        self.portal.page("/operator", '<a id="next" href="/operator/two">weiter</a>', head=NO_CACHE)
        self.portal.page("/operator/two", "<h1>Zwei</h1>", head=NO_CACHE)
        app = self.app()
        seen = self.portal.wait_page("/operator")
        self.portal.send_js("document.getElementById('next').click()")
        seen = self.portal.wait_page("/operator/two", newer_than=seen)
        app.press("alt+Left")
        seen = self.portal.wait_page("/operator", newer_than=seen)
        app.press("alt+Right")
        seen = self.portal.wait_page("/operator/two", newer_than=seen)
        # The mouse's back button (button 8) over the page.
        window = app.wait_window()
        self.desktop.run(["xdotool", "mousemove", "--window", str(window), "300", "300", "click", "8"])
        self.portal.wait_page("/operator", newer_than=seen)

    def test_zoom_is_one_value_kept_across_starts(self):
        app = self.app()
        self.portal.wait_page("/operator")
        width = self.portal.value("return window.innerWidth")
        self.assertNotIn("zoom", self.settings())  # no value yet: 100 %

        cases = [
            ("in", ["ctrl+plus"], 1.1),
            ("out twice", ["ctrl+minus", "ctrl+minus"], 0.9),
            ("reset", ["ctrl+0"], 1.0),
            ("in on the number pad", ["ctrl+KP_Add"], 1.1),
        ]
        for name, keys, level in cases:
            with self.subTest(name):
                app.press(*keys)
                wait_for(lambda: self.settings().get("zoom") == level, what="zoom %s in settings.json" % level)
                self.assertAlmostEqual(self.portal.value("return window.innerWidth"), width / level, delta=2)

        window = app.wait_window()
        self.desktop.run(["xdotool", "mousemove", "--window", str(window), "300", "300",
                          "keydown", "ctrl", "click", "4", "keyup", "ctrl"])
        wait_for(lambda: self.settings().get("zoom") == 1.25, what="Ctrl+scroll to zoom in")

        seen = self.portal.page_count()
        app.signal()
        app.wait_exit()
        self.app()
        self.portal.wait_page("/operator", newer_than=seen)
        self.assertAlmostEqual(self.portal.value("return window.innerWidth"), width / 1.25, delta=2)

    def test_find_bar_counts_and_steps(self):
        self.portal.page("/operator", TEXT)
        app = self.app()
        self.portal.wait_page("/operator")
        app.press("ctrl+f")
        # The page sees Ctrl+F first and gives it back; keys typed before the
        # bar has the focus go the same way round and can arrive after later
        # ones ("uflg"). The page loses the focus when the bar takes it.
        wait_for(lambda: self.portal.value("return document.hasFocus()") is False,
                 what="the find bar to have the focus")
        self.desktop.run(["xdotool", "type", "--delay", "50", "flug"])
        app.wait_output("find bar: 3 Treffer")

        # The find controller selects the match it goes to.
        def selected():
            return self.portal.value("var s = window.getSelection();"
                                     " return s.toString() === 'Flug' ? s.anchorOffset : null")
        first = wait_for(lambda: selected() is not None and [selected()], what="a match to be selected")[0]
        app.press("Return")
        second = wait_for(lambda: selected() not in (None, first) and [selected()], what="Enter to step on")[0]
        app.press("shift+Return")
        wait_for(lambda: selected() == first, what="Shift+Enter to step back")
        self.assertNotEqual(first, second)
        app.screenshot("find-bar", "FFFFFF", share=0.5)

    def test_page_keeps_its_own_ctrl_f_and_ctrl_w_hides(self):
        self.portal.page("/operator", '<input id="field" autofocus>', head="""<script>
            document.addEventListener('keydown', function (event) {
              if (event.ctrlKey && event.key === 'f') { event.preventDefault(); kvReport({ find: true }); }
            });</script>""")
        # A tray host to hide in: without one closing minimises.
        TrayHost(self.desktop).start_watcher()
        app = self.app()
        self.portal.wait_page("/operator")
        self.portal.value("document.getElementById('field').focus()")
        app.press("ctrl+f")
        self.assertEqual(self.portal.wait_report(), {"find": True})
        self.desktop.run(["xdotool", "type", "abc"])
        # The keys still reach the page's field: no find bar took the focus.
        wait_for(lambda: self.portal.value("return document.getElementById('field').value") == "abc",
                 what="the typed text in the page's field")

        app.press("ctrl+w")
        wait_for(lambda: not app.windows(), what="the window to hide")
        self.assertTrue(app.running())

    def test_print_to_file_has_the_page_text(self):
        self.portal.page("/operator", TEXT)
        pdf = self.desktop.path("page.pdf")
        app = self.app(env={"KVOPS_TEST_PRINT_FILE": pdf})
        self.portal.wait_page("/operator")
        # Ctrl+P, then the page's own window.print(): both take the same way.
        for number, start in enumerate((lambda: app.press("ctrl+p"),
                                        lambda: self.portal.send_js("window.print()")), 1):
            with self.subTest(number=number):
                if os.path.exists(pdf):
                    os.remove(pdf)
                start()
                wait_for(lambda: app.output().count("printing finished") == number, timeout=60,
                         what="print job %d to finish" % number)
                text = subprocess.run(["pdftotext", pdf, "-"], check=True, capture_output=True, text=True).stdout
                self.assertIn("Flug 2 nach Oslo", text)

    def test_link_menu_opens_in_the_browser(self):
        opened = self.desktop.install_url_handler(("https",))
        link = self.portal.url("/operator/flights")
        self.portal.page("/operator", '<a id="link" href="%s" style="font-size:40px">Flüge</a>' % link)
        app = self.app()
        self.portal.wait_page("/operator")
        box = self.portal.value("var r = document.getElementById('link').getBoundingClientRect();"
                                " return [r.left + r.width / 2, r.top + r.height / 2]")
        app.popup_menu(*box)
        # The engine's "open link" first, then the program's own entry.
        self.desktop.run(["xdotool", "key", "Down", "Down", "Return"])
        wait_for(lambda: link in opened(), what="the link to go to the desktop's browser")

    def test_spelling_suggestion_replaces_a_misspelt_word(self):
        # The locale here is C: text fields are checked in German.
        self.portal.page("/operator", '<textarea id="field" style="font-size:30px" spellcheck="true"></textarea>')
        app = self.app()
        self.portal.wait_page("/operator")
        self.portal.value("document.getElementById('field').focus()")
        self.desktop.run(["xdotool", "type", "--delay", "30", "Flughafn "])
        box = self.portal.value("var r = document.getElementById('field').getBoundingClientRect();"
                                " return [r.left + 30, r.top + 20]")
        app.popup_menu(*box)
        # The first entries are the German dictionary's guesses (their order is the dictionary's).
        self.desktop.run(["xdotool", "key", "Down", "Return"])

        def replaced():
            word = self.portal.value("return document.getElementById('field').value").strip()
            return word not in ("Flughafn", "") and word.startswith("Flug")
        wait_for(replaced, what="a suggestion to replace the word")


if __name__ == "__main__":
    unittest.main()
