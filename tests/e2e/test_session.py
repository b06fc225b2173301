"""The sign-in survives a restart: the portal's persistent cookie is kept in
the program's data directory and sent by the first request of the next start
(after the tray's quit, SIGTERM, an update restart and a web-process crash);
a session cookie ends with the program; --clear-site-data removes cookies and
storage, at start and when handed to the running copy."""

import json
import os
import secrets
import signal
import stat
import time
import unittest

from harness import BINARY, App, E2ETestCase, appimage_update, mounted_appimage_program, wait_for
from testportal import control_page
from test_recovery import web_processes
from trayhost import TrayHost

DATA_DIR = "org.korvane.ops"


def holds(predicate, what, seconds=3):
    """Fails unless `predicate` stays true for `seconds`: something that
    would undo it comes later, not at once."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not predicate():
            raise AssertionError("no longer true: " + what)
        time.sleep(0.05)


class SessionTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.sid = secrets.token_hex(16)
        self.temp = secrets.token_hex(16)
        page = control_page("<h1>Operator</h1>", title="Operator").encode()

        # Signs in whoever comes without the sign-in cookie.
        self.cacheable = False

        def operator(handler):
            headers = [("Cache-Control", "private, max-age=600" if self.cacheable else "no-store")]
            if "sid=" not in (handler.headers.get("Cookie") or ""):
                headers += [("Set-Cookie", "sid=%s; Max-Age=86400; Secure; HttpOnly; Path=/" % self.sid),
                            ("Set-Cookie", "temp=%s; Secure; Path=/" % self.temp)]
            return 200, page, "text/html; charset=utf-8", headers
        self.portal.pages["/operator"] = operator

    def data_dir(self):
        return os.path.join(self.desktop.env["XDG_DATA_HOME"], DATA_DIR)

    def mark(self):
        return len(self.portal.request_log), self.portal.page_count()

    def first_cookie_after(self, mark):
        """The Cookie header of the first portal page request after `mark`, once the page is up."""
        requests, pages = mark
        self.portal.wait_page("/operator", newer_than=pages)
        for path, headers in self.portal.request_log[requests:]:
            if path.split("?")[0] == "/operator":
                return headers.get("cookie")
        raise AssertionError("no request for /operator")

    def test_the_sign_in_survives_quit_and_sigterm_a_session_cookie_does_not(self):
        host = TrayHost(self.desktop)
        host.start_watcher()
        mark = self.mark()
        app = self.app()
        self.assertIsNone(self.first_cookie_after(mark))

        host.menu(app.process.pid).click("Korvane Ops beenden")
        self.assertEqual(app.wait_exit(), 0)
        mark = self.mark()
        app = self.app()
        self.assertEqual(self.first_cookie_after(mark), "sid=" + self.sid)

        app, mark = self.restart(app)
        self.assertEqual(self.first_cookie_after(mark), "sid=" + self.sid)

    def test_the_sign_in_survives_a_web_process_crash(self):
        mark = self.mark()
        app = self.app()
        self.assertIsNone(self.first_cookie_after(mark))
        before = wait_for(lambda: web_processes(app.process.pid), what="a web process")
        mark = self.mark()
        for pid in before:
            os.kill(pid, signal.SIGKILL)
        # The session goes on in the same program: both cookies come back.
        cookies = sorted(self.first_cookie_after(mark).split("; "))
        self.assertEqual(cookies, sorted(["sid=" + self.sid, "temp=" + self.temp]))

    def test_the_sign_in_survives_the_restart_after_an_update(self):
        work = self.desktop.path("update")
        os.makedirs(work)
        # The "new version" starts the program under test again.
        archive, signature, public = appimage_update(work, "#!/bin/sh\nexec %s \"$@\"\n" % BINARY)
        manifest = {"version": "0.2.0", "platforms": {"linux-x86_64-appimage": {
            "url": self.portal.url("/files/update.tar.gz"), "signature": signature}}}
        self.portal.pages["/korvane/desktop/latest.json"] = lambda handler: (
            200, json.dumps(manifest), "application/json")
        self.portal.pages["/files/update.tar.gz"] = lambda handler: (
            200, archive, "application/octet-stream")
        appimage = self.desktop.path("Korvane_Ops.AppImage")
        with open(appimage, "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        os.chmod(appimage, 0o755)

        mark = self.mark()
        program, appdir = mounted_appimage_program(self.desktop)
        app = App(self.desktop, self.portal, binary=program, env={
            "APPIMAGE": appimage, "APPDIR": appdir, "KVOPS_UPDATE_PUBKEY": public,
            "KVOPS_UPDATE_ENDPOINT": self.portal.url("/korvane/desktop/latest.json")}).start()
        self.assertIsNone(self.first_cookie_after(mark))
        wait_for(lambda: self.portal.value("return (await kvCall('desktop_update_state')).value")["readyVersion"],
                 what="the update to be ready")
        mark = self.mark()
        self.portal.send_js("kvCall('desktop_update_install')")
        # The same process id runs the new program.
        self.assertEqual(self.first_cookie_after(mark), "sid=" + self.sid)
        self.assertTrue(app.running())

    def test_the_store_is_private_and_the_cookie_stays_in_it(self):
        # A cached page: a cache that keeps response headers keeps the cookie too.
        self.cacheable = True
        mark = self.mark()
        app = self.app(start=False)
        # Whatever the umask: a wide-open one shows it.
        app.args = ["sh", "-c", 'umask 000 && exec "$@"', "sh"] + app.args
        app.start()
        self.assertIsNone(self.first_cookie_after(mark))
        cookie_file = os.path.join(self.data_dir(), "cookies.sqlite")
        wait_for(lambda: os.path.exists(cookie_file), what="the cookie store")
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)

        self.assertEqual(stat.S_IMODE(os.stat(self.data_dir()).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(cookie_file).st_mode), 0o600)
        holders = []
        for directory, _, files in os.walk(self.desktop.home):
            for name in files:
                path = os.path.join(directory, name)
                with open(path, "rb") as f:
                    if self.sid.encode() in f.read():
                        holders.append(os.path.relpath(path, self.data_dir()))
        self.assertTrue(holders)
        self.assertEqual([path for path in holders if path.startswith("..")], [])
        self.assertNotIn(self.sid, app.output())

    def sign_in_with_storage(self):
        mark = self.mark()
        app = self.app()
        self.assertIsNone(self.first_cookie_after(mark))
        self.portal.value("localStorage.setItem('draft', 'kept'); return null")
        return app

    def assert_signed_out(self, mark):
        self.assertIsNone(self.first_cookie_after(mark))
        self.assertIsNone(self.portal.value("return localStorage.getItem('draft')"))

    def restart(self, app, args=()):
        """Ends `app` with SIGTERM and starts the program again; returns the new
        one and the mark before its first request."""
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)
        mark = self.mark()
        return self.app(args), mark

    def test_clear_site_data_at_start(self):
        app = self.sign_in_with_storage()
        # A plain restart keeps both, so that their absence after the clear is its doing.
        app, mark = self.restart(app)
        self.assertEqual(self.first_cookie_after(mark), "sid=" + self.sid)
        self.assertEqual(self.portal.value("return localStorage.getItem('draft')"), "kept")

        app, mark = self.restart(app, ["--clear-site-data"])
        self.assert_signed_out(mark)
        self.assertTrue(app.windows())

    def test_clear_site_data_handed_to_the_running_copy(self):
        app = self.sign_in_with_storage()
        mark = self.mark()
        second = self.app(["--clear-site-data"])
        self.assertEqual(second.wait_exit(), 0, second.output())
        self.assert_signed_out(mark)
        self.assertTrue(app.running())

    def test_clear_site_data_and_a_link_in_one_later_start(self):
        # The link loads once the data is gone: its first request carries no
        # session, and the portal's start page does not replace it.
        self.portal.page("/operator/flights", "<h1>Flights</h1>", title="Flights")
        app = self.sign_in_with_storage()
        requests, pages = self.mark()
        second = self.app(["--clear-site-data", "korvane-ops://open?path=/operator/flights"])
        self.assertEqual(second.wait_exit(), 0, second.output())
        seen = self.portal.wait_page(newer_than=pages)
        # The portal's start page would come once the data is gone.
        holds(lambda: self.portal.page_count() == seen, "the first page after the hand-over to stay")
        loads = [(path, headers.get("cookie")) for path, headers in self.portal.request_log[requests:]
                 if path.startswith("/operator")]
        self.assertEqual(loads, [("/operator/flights", None)])
        self.assertEqual(self.portal.value("return [location.pathname, localStorage.getItem('draft')]"),
                         ["/operator/flights", None])
        self.assertTrue(app.running())

    def test_a_handed_over_clear_leaves_the_page_shown_no_time_to_write_back(self):
        # A page that keeps writing its session: once the data is cleared it
        # must be gone, or it writes the session back before the portal loads.
        app = self.sign_in_with_storage()
        self.portal.value("setInterval(function () { localStorage.setItem('draft', 'kept');"
                          " document.cookie = 'written=back; Secure; Path=/; Max-Age=600'; }, 0); return null")
        mark = self.mark()
        second = self.app(["--clear-site-data"])
        self.assertEqual(second.wait_exit(), 0, second.output())
        self.assert_signed_out(mark)
        self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
