"""A company proxy that wants credentials, for the page and the updater: a
real proxy on loopback (auth_proxy.py) that answers 407 until it gets Basic
credentials, a real Secret Service, and credentials typed into the real
program's dialog with xdotool."""

import os
import signal
import unittest

from auth_proxy import AuthProxy
from harness import E2ETestCase, hold, wait_for

USER, PASSWORD = "anna", "Geheim-7431"
DIALOG = "^Anmeldung am Proxy-Server$"
MANIFEST = "/korvane/desktop/latest.json"


class ProxyTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.desktop.start_keyring()
        self.proxy = AuthProxy(USER, PASSWORD)
        self.addCleanup(self.proxy.stop)
        self.page_target = "127.0.0.1:%d" % self.portal.port
        # The updater asks another name of the same server, so the proxy's
        # log tells its tunnels from the page's.
        self.update_target = "localhost:%d" % self.portal.port
        self.portal.pages[MANIFEST] = lambda handler: (204, b"", "application/json")

    def start(self, env=None):
        return self.app(env=dict({"KVOPS_UPDATE_ENDPOINT": "https://%s%s" % (self.update_target, MANIFEST)},
                                 **(env or {})))

    def dialogs(self, app):
        """The program's visible sign-in dialogs."""
        found = self.desktop.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(app.process.pid),
                                  "--name", DIALOG], check=False)
        return [int(line) for line in found.stdout.split()]

    def sign_in(self, app, user, password, picture=None):
        """Waits for the dialog and answers it as a person would: the user
        name where the cursor is, Tab, the password, Return."""
        dialog = wait_for(lambda: self.dialogs(app), what="the proxy sign-in dialog")[0]
        if picture:
            app.screenshot(picture, "f6f5f4", window=dialog)
        self.desktop.run(["xdotool", "windowfocus", "--sync", str(dialog)])
        self.desktop.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
        self.desktop.run(["xdotool", "type", "--delay", "20", user])
        self.desktop.run(["xdotool", "key", "Tab"])
        self.desktop.run(["xdotool", "type", "--delay", "20", password])
        self.desktop.run(["xdotool", "key", "Return"])
        wait_for(lambda: dialog not in self.dialogs(app), what="the dialog to close")

    def stored(self):
        """(user, password) of the proxy's item in the secret store, or None."""
        attributes = ["host", "127.0.0.1", "port", str(self.proxy.port)]
        found = self.desktop.run(["secret-tool", "search", "--all"] + attributes, check=False)
        # (It prints the label and secret on stdout, the attributes on stderr.)
        if found.returncode != 0 or "label = Korvane Ops Proxy" not in found.stdout:
            return None
        user = [line.split("=", 1)[1].strip() for line in found.stderr.splitlines()
                if line.startswith("attribute.user")]
        secret = self.desktop.run(["secret-tool", "lookup"] + attributes).stdout
        return (user[0] if user else None, secret)

    def store(self, user, password):
        self.desktop.run(["secret-tool", "store", "--label", "Korvane Ops Proxy", "xdg:schema",
                          "org.korvane.ops.Proxy", "host", "127.0.0.1", "port", str(self.proxy.port), "user", user],
                         input=password)

    def check_for_update(self):
        seen = len(self.proxy.tunnels(self.update_target))
        requests = self.manifest_requests()
        self.portal.value("return await kvCall('desktop_update_check')")
        wait_for(lambda: self.manifest_requests() > requests, what="the update check to reach the server")
        return len(self.proxy.tunnels(self.update_target)) - seen

    def manifest_requests(self):
        return sum(1 for path in list(self.portal.requests) if path == MANIFEST)

    def stop(self, app):
        app.signal(signal.SIGTERM)
        app.wait_exit()

    def assert_password_nowhere(self, app):
        """Not on a command line of the program's processes, in no file of the
        test's tree (the keyring's file is encrypted) and in no log."""
        from test_recovery import descendants
        secret = PASSWORD.encode()
        for pid in [app.process.pid] + descendants(app.process.pid):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    self.assertNotIn(secret, f.read())
            except FileNotFoundError:
                pass
        self.stop(app)
        for directory, _, names in os.walk(self.desktop.root):
            for name in names:
                path = os.path.join(directory, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as content:
                        self.assertNotIn(secret, content.read(), path)

    def test_the_desktops_proxy_asks_once_and_the_next_start_and_the_updater_use_the_stored_sign_in(self):
        env = {"https_proxy": self.proxy.url}
        app = self.start(env)
        self.sign_in(app, USER, PASSWORD, picture="proxy-sign-in")
        self.portal.wait_page("/operator")
        self.assertTrue(self.proxy.tunnels(self.page_target), "the page did not come through the proxy")
        self.assertEqual(wait_for(self.stored, what="the sign-in to be kept"), (USER, PASSWORD))
        # The updater's check goes the same way, with the same credentials.
        self.assertGreater(self.check_for_update(), 0, "the update check did not go through the proxy")
        self.stop(app)

        seen = self.portal.page_count()
        tunnels = len(self.proxy.tunnels(self.page_target))
        second = self.start(env)
        self.portal.wait_page("/operator", newer_than=seen)
        self.assertGreater(len(self.proxy.tunnels(self.page_target)), tunnels)
        self.assertEqual(self.dialogs(second), [])
        self.assertGreater(self.check_for_update(), 0)
        self.assertEqual(self.proxy.refused(), [])
        self.assert_password_nowhere(second)

    def test_refused_credentials_are_asked_for_again(self):
        # Kept from an earlier start, since changed on the proxy.
        self.store(USER, "altes-Passwort")
        app = self.start({"https_proxy": self.proxy.url})
        self.sign_in(app, USER, "vertippt")
        self.sign_in(app, USER, PASSWORD, picture="proxy-sign-in-refused")
        self.portal.wait_page("/operator")
        self.assertTrue(self.proxy.refused())
        self.assertEqual(wait_for(lambda: self.stored() == (USER, PASSWORD) and self.stored(),
                                  what="the new password to be kept"), (USER, PASSWORD))

    def test_the_policys_proxy_holds_for_page_and_updater(self):
        self.store(USER, PASSWORD)
        # A proxy of the desktop that would refuse everything: the policy's wins.
        other = AuthProxy("niemand", "nichts")
        self.addCleanup(other.stop)
        for mode in ("manual", "none"):
            with self.subTest(mode=mode):
                self.desktop.write_policy({"proxy": {"mode": mode, "url": self.proxy.url}})
                tunnels = len(self.proxy.tunnels())
                seen = self.portal.page_count()
                app = self.start({"https_proxy": other.url})
                self.portal.wait_page("/operator", newer_than=seen)
                through = self.check_for_update()
                self.assertEqual(other.requests, [])
                if mode == "manual":
                    self.assertGreater(len(self.proxy.tunnels(self.page_target)), 0)
                    self.assertGreater(through, 0)
                else:
                    self.assertEqual((len(self.proxy.tunnels()), through), (tunnels, 0))
                hold(lambda: self.dialogs(app) == [], 1, "no sign-in dialog")
                self.stop(app)


if __name__ == "__main__":
    unittest.main()
