"""Self-update end to end: the real program, started from an AppImage path
with "--hidden", finds a signed update on the local HTTPS update host,
downloads and verifies it, installs it when the portal asks, and restarts
into the new program with its old arguments."""

import io
import json
import os
import shutil
import subprocess
import tarfile
import unittest

from harness import BINARY, BUILD_DIR, SOURCE_DIR, App, E2ETestCase, make_key, sign, wait_for
from trayhost import TrayHost

NEW_PROGRAM = """#!/bin/sh
printf '%s\\n' "$@" > "$(dirname "$0")/restarted-with"
"""


class UpdateTest(E2ETestCase):
    def test_hidden_start_updates_from_the_tray_and_restarts_hidden(self):
        work = self.desktop.path("update")
        os.makedirs(work)
        secret, public = make_key(work)

        archive = io.BytesIO()
        with tarfile.open(fileobj=archive, mode="w:gz") as tar:
            data = NEW_PROGRAM.encode()
            info = tarfile.TarInfo("Korvane_Ops-0.2.0-x86_64.AppImage")
            info.size, info.mode = len(data), 0o755
            tar.addfile(info, io.BytesIO(data))
        update = os.path.join(work, "update.tar.gz")
        with open(update, "wb") as f:
            f.write(archive.getvalue())
        signature = sign(secret, update, "0.2.0", "appimage")

        manifest = {"version": "v0.2.0", "notes": "Test", "pub_date": "2026-12-12T10:00:00Z",
                    "platforms": {"linux-x86_64-appimage": {"url": self.portal.url("/files/update.tar.gz"),
                                                            "signature": signature}}}
        self.portal.pages["/korvane/desktop/latest.json"] = lambda handler: (
            200, json.dumps(manifest), "application/json")
        self.portal.pages["/files/update.tar.gz"] = lambda handler: (
            200, archive.getvalue(), "application/octet-stream")

        appimage_dir = self.desktop.path("Applications")
        os.makedirs(appimage_dir)
        appimage = os.path.join(appimage_dir, "Korvane_Ops.AppImage")
        with open(appimage, "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        os.chmod(appimage, 0o755)

        # The program runs from inside the mounted image (APPDIR), as an
        # AppImage's does; only then is APPIMAGE its own.
        mounted = self.desktop.path("mount", "usr", "bin")
        os.makedirs(mounted)
        program = os.path.join(mounted, "korvane-ops")
        shutil.copy2(BINARY, program)
        os.symlink(os.path.join(BUILD_DIR, "webext"), os.path.join(mounted, "webext"))
        subprocess.run(["python3", os.path.join(SOURCE_DIR, "tools", "set-bundle-type"), program, "appimage"],
                       check=True, capture_output=True)

        host = TrayHost(self.desktop)
        host.start_watcher()
        app = App(self.desktop, self.portal, ["--hidden"], binary=program, env={
            "APPIMAGE": appimage,
            "APPDIR": self.desktop.path("mount"),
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
