"""desktop_offline_key from real pages in the main window, against a real
gnome-keyring-daemon on the desktop's session bus."""

import os
import signal
import subprocess
import unittest

from harness import E2ETestCase

KEY_ATTRIBUTES = ["service", "Korvane Ops", "username", "offline-key", "target", "default"]
CALL = "return await kvCall('desktop_offline_key')"


class OfflineKeyTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        # Started before the program, so the bus does not activate a keyring of
        # its own with a locked collection. Without a display no unlock prompt
        # could ever appear.
        keyring = self.desktop.start(
            ["env", "-u", "DISPLAY", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        keyring.stdin.write(b"kvops-e2e-password")
        keyring.stdin.close()
        self.desktop.run(["gdbus", "wait", "--session", "--timeout", "30", "org.freedesktop.secrets"])
        self.portal.page("/login", "<h1>Login</h1>", title="Login")

    def stored_key(self):
        result = self.desktop.run(["env", "-u", "DISPLAY", "secret-tool", "lookup"] + KEY_ATTRIBUTES, check=False)
        return result.stdout if result.returncode == 0 else None

    def go(self, path):
        seen = self.portal.page_count()
        self.portal.send_js("location.href = %r" % path)
        self.portal.wait_page(path, newer_than=seen)

    def test_operator_pages_get_one_key_and_other_pages_are_refused(self):
        app = self.app()
        self.portal.wait_page("/operator")
        # A build without the bridge (its web process extension not found) is a fault, not a skip.
        self.assertTrue(self.portal.value("return typeof window.__KV_OPS_INVOKE__ === 'function'"),
                        "the page bridge (window.__KV_OPS_INVOKE__) is missing")

        # A portal page outside the operator area: refused, and nothing stored.
        self.go("/login")
        refused = self.portal.value(CALL)
        self.assertEqual(refused, {"ok": False, "error": "Command desktop_offline_key not allowed by ACL"})
        self.assertIsNone(self.stored_key())

        self.go("/operator")
        first = self.portal.value(CALL)
        self.assertTrue(first["ok"], first)
        key = first["value"]
        self.assertEqual((len(key), key[-1]), (44, "="))
        self.assertEqual(self.portal.value(CALL), {"ok": True, "value": key})
        self.assertEqual(self.stored_key(), key)

        # The same key after a restart of the program.
        app.signal(signal.SIGTERM)
        app.wait_exit()
        seen = self.portal.page_count()
        second = self.app()
        self.portal.wait_page("/operator", newer_than=seen)
        self.assertEqual(self.portal.value(CALL), {"ok": True, "value": key})

        # Nowhere but in the keyring, whose file is encrypted: not in a log, not in a file.
        second.signal(signal.SIGTERM)
        second.wait_exit()
        encoded = key.encode()
        for directory, _, names in os.walk(self.desktop.root):
            for name in names:
                path = os.path.join(directory, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as content:
                        self.assertNotIn(encoded, content.read(), path)


if __name__ == "__main__":
    unittest.main()
