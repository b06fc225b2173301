"""The real program starting, hidden or shown, and failing to start."""

import signal
import unittest

from harness import E2ETestCase
from trayhost import TrayHost


class StartupTest(E2ETestCase):
    def test_main_window_shows_the_portal(self):
        app = self.app()
        window = app.wait_window()
        info = app.window_info(window)
        self.assertEqual((info["Width"], info["Height"]), ("1440", "900"))
        self.portal.wait_page("/operator")
        self.assertEqual(self.portal.value("return document.title"), "Operator")

    def test_hidden_flag_is_one_exact_argument(self):
        cases = [
            (["--hidden"], False),
            (["--other", "--hidden"], False),
            (["--HIDDEN"], True),
            (["--hidden=1"], True),
        ]
        # Hiding needs a tray host to bring the window back; without one it minimises.
        TrayHost(self.desktop).start_watcher()
        # A hidden start stays hidden only when the saved window state says so.
        self.desktop.save_hidden_window_state()
        for args, shown in cases:
            with self.subTest(args=args):
                seen = self.portal.page_count()
                app = self.app(args)
                try:
                    # The page loads in either case; then the window either is mapped or is not.
                    self.portal.wait_page("/operator", newer_than=seen)
                    if shown:
                        app.wait_window()
                    else:
                        app.assert_stays_hidden()
                finally:
                    # Gone either way: a copy left running would take the next start's arguments.
                    app.signal(signal.SIGKILL)
                    app.wait_exit()

    def test_description_object_is_frozen_and_present_before_page_scripts(self):
        self.portal.page("/operator", "<script>window.seenEarly = JSON.stringify(window.__KV_OPS_DESKTOP__);</script>",
                         title="Operator")
        self.app()
        self.portal.wait_page("/operator")
        early = self.portal.value("return window.seenEarly")
        self.assertEqual(early, '{"version":"0.1.0","platform":"linux","channel":"download"}')
        frozen = self.portal.value(
            "const d = window.__KV_OPS_DESKTOP__; 'use strict'; d.version = 'x'; d.extra = 1;"
            " return [Object.isFrozen(d), d.version, 'extra' in d]")
        self.assertEqual(frozen, [True, "0.1.0", False])

    def test_injected_setup_failure_aborts_with_the_startup_message(self):
        app = self.app(env={"KVOPS_TEST_FAIL_SETUP": "the main window could not be created"})
        code = app.wait_exit()
        self.assertEqual(code, -signal.SIGABRT)
        self.assertIn("Korvane Ops konnte nicht starten: the main window could not be created", app.output())
        self.assertEqual(app.windows(visible_only=False), [])


class NoDisplayTest(E2ETestCase):
    display = False

    def test_without_a_display_gtk_cannot_start(self):
        app = self.app()
        code = app.wait_exit()
        self.assertNotEqual(code, 0)
        self.assertIn("Failed to initialize gtk backend!", app.output())


if __name__ == "__main__":
    unittest.main()
