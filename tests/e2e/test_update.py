"""Self-update end to end: the real program, started from an AppImage path
with "--hidden", finds a signed update on the local HTTPS update host,
downloads and verifies it, installs it when the portal asks, and restarts
into the new program with its old arguments."""

import json
import os
import subprocess
import unittest

from harness import BUILD_DIR, App, E2ETestCase, appimage_update, make_key, mounted_appimage_program, sign, wait_for
from test_recovery import descendants
from trayhost import TrayHost

NEW_PROGRAM = """#!/bin/sh
printf '%s\\n' "$@" > "$(dirname "$0")/restarted-with"
"""



def alive(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class UpdateTest(E2ETestCase):
    def start_with_update(self, new_program, args):
        """Serves a signed update whose AppImage holds `new_program`, starts
        the program from an AppImage path with `args` and waits until the
        update is ready. Returns (app, the AppImage's directory, its path)."""
        work = self.desktop.path("update")
        os.makedirs(work)
        archive, signature, public = appimage_update(work, new_program)

        manifest = {"version": "v0.2.0", "notes": "Test", "pub_date": "2026-12-12T10:00:00Z",
                    "platforms": {"linux-x86_64-appimage": {"url": self.portal.url("/files/update.tar.gz"),
                                                            "signature": signature}}}
        self.portal.pages["/korvane/desktop/latest.json"] = lambda handler: (
            200, json.dumps(manifest), "application/json")
        self.portal.pages["/files/update.tar.gz"] = lambda handler: (
            200, archive, "application/octet-stream")

        appimage_dir = self.desktop.path("Applications")
        os.makedirs(appimage_dir)
        appimage = os.path.join(appimage_dir, "Korvane_Ops.AppImage")
        with open(appimage, "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        os.chmod(appimage, 0o755)

        program, appdir = mounted_appimage_program(self.desktop)
        app = App(self.desktop, self.portal, args, binary=program, env={
            "APPIMAGE": appimage,
            "APPDIR": appdir,
            "KVOPS_UPDATE_ENDPOINT": self.portal.url("/korvane/desktop/latest.json"),
            "KVOPS_UPDATE_PUBKEY": public,
        }).start()
        self.portal.wait_page("/operator")

        def ready():
            state = self.portal.value("return (await kvCall('desktop_update_state')).value")
            return state if state["readyVersion"] else None
        state = wait_for(ready, what="the update to be ready")
        self.assertEqual(list(state), ["channel", "current", "checking", "lastCheckMs", "lastError", "readyVersion"])
        self.assertEqual((state["channel"], state["current"], state["readyVersion"], state["lastError"]),
                         ("download", "0.1.0", "0.2.0", None))
        return app, appimage_dir, appimage

    def test_hidden_start_updates_from_the_tray_and_restarts_hidden(self):
        host = TrayHost(self.desktop)
        host.start_watcher()
        # The link of the start (a one-time sign-in token, say) is not followed again after the update.
        app, appimage_dir, appimage = self.start_with_update(
            NEW_PROGRAM, ["--hidden", "korvane-ops://open?path=/operator"])

        # The tray's update item now offers the restart, and choosing it installs.
        menu = host.menu(app.process.pid)
        label = "Neu starten: Version 0.2.0 installieren"
        menu.wait_entry(label, "the update item to offer the restart", enabled=True)
        menu.click(label)
        marker = os.path.join(appimage_dir, "restarted-with")
        wait_for(lambda: os.path.exists(marker), what="the new program to start")
        with open(marker) as f:
            self.assertEqual(f.read(), "--hidden\n")
        self.assertEqual(app.wait_exit(), 0)
        with open(appimage) as f:
            self.assertEqual(f.read(), NEW_PROGRAM)
        self.assertEqual(sorted(os.listdir(appimage_dir)), ["Korvane_Ops.AppImage", "restarted-with"])

    def test_the_page_that_installs_hears_nothing_before_the_restart(self):
        app, appimage_dir, _ = self.start_with_update(NEW_PROGRAM, [])
        # Whatever the old program runs beside it (web and network processes):
        # once they are gone, nothing of it can reach the portal any more.
        helpers = descendants(app.process.pid)
        self.assertTrue(helpers)
        self.portal.send_js("kvCall('desktop_update_install').then(function (result) {"
                            " return kvReport({settled: result}); });")
        wait_for(lambda: os.path.exists(os.path.join(appimage_dir, "restarted-with")),
                 what="the new program to start")
        self.assertEqual(app.wait_exit(), 0)
        wait_for(lambda: not any(alive(pid) for pid in helpers), what="the old program's helpers to end")
        wait_for(lambda: self.portal.open_connections() == 0, what="the portal to have read every request")
        self.assertTrue(self.portal.reports.empty(), "the page heard: %r" % list(self.portal.reports.queue))

    def test_a_new_program_that_does_not_start_is_reported(self):
        notifications = self.notifications()
        # Executable, but neither a script nor an ELF file: exec refuses it.
        app, _, _ = self.start_with_update("kein Programm\n", [])
        self.portal.send_js("kvCall('desktop_update_install');")
        self.assertEqual(app.wait_exit(), 1)
        self.assertIn("Neustart nach dem Update fehlgeschlagen", app.output())
        self.assertIn("Korvane Ops konnte nicht neu starten", [summary for summary, _ in notifications()])

    def test_install_with_nothing_ready_is_rejected(self):
        self.portal.pages["/korvane/desktop/latest.json"] = lambda handler: (204, b"", "application/json")
        self.app(env={"KVOPS_UPDATE_ENDPOINT": self.portal.url("/korvane/desktop/latest.json")})
        self.portal.wait_page("/operator")
        result = self.portal.value("return await kvCall('desktop_update_install')")
        self.assertEqual(result, {"ok": False, "error": "no_update_ready"})
        state = wait_for(lambda: (lambda s: s if s["lastCheckMs"] else None)(
            self.portal.value("return (await kvCall('desktop_update_state')).value")), what="a finished check")
        self.assertEqual((state["readyVersion"], state["lastError"], state["checking"]), (None, None, False))

    def test_probe_verifies_the_release_words_as_the_updater_does(self):
        work = self.desktop.path("probe")
        os.makedirs(work)
        secret, public = make_key(work)
        package = os.path.join(work, "korvane-ops_0.2.0_amd64.deb")
        with open(package, "wb") as f:
            f.write(b"!<arch>\ndebian-binary" + b"d" * 100)
        sign(secret, package, "v0.2.0", "deb")
        probe = os.path.join(BUILD_DIR, "kvops-probe")
        for words, answer in (
                ([], "ok"),
                (["0.2.0", "deb"], "ok"),
                (["9.0.0", "deb"], "the update's signature is for version 0.2.0, but the manifest offers 9.0.0"),
                (["0.2.0", "appimage"], "the update's signature is for the deb bundle, but this program is the "
                                        "appimage bundle")):
            with self.subTest(words):
                result = subprocess.run([probe, "verify", public, package + ".minisig", package] + words,
                                        capture_output=True, text=True)
                self.assertEqual(result.stdout, answer + "\n")
                self.assertEqual(result.returncode, 0 if answer == "ok" else 1)


if __name__ == "__main__":
    unittest.main()
