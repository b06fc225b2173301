"""The administrators' policy file with the real program: updates switched
off or sent to a mirror, start with the computer and the close behaviour
fixed, what the portal and the tray then see, a broken file, and
`korvane-ops --policy`."""

import json
import os
import shutil
import subprocess
import unittest

from harness import BINARY, DOCS_DIR, Desktop, E2ETestCase, wait_for
from test_window import DELETE_WINDOW
from testportal import Portal
from trayhost import TrayHost

MANAGED = "Diese Einstellung wird von Ihrer Organisation verwaltet."
MANIFEST = "/korvane/desktop/latest.json"
KEEP = "Beim Schließen in der Menüleiste bleiben"
AUTOSTART = "Mit dem Rechner starten"
UPDATE = "Nach Updates suchen"


@unittest.skipUnless(os.geteuid() == 0, "the policy file must be root's")
class PolicyTest(E2ETestCase):
    def call(self, command, args="{}"):
        return self.portal.value("return await kvCall(%s, %s)" % (json.dumps(command), args))

    def started(self, env=None):
        """Starts the program on the portal, with the portal as its update
        host, and waits until the portal page has loaded."""
        seen = self.portal.page_count()
        app = self.app(env=dict({"KVOPS_UPDATE_ENDPOINT": self.portal.url(MANIFEST)}, **(env or {})))
        self.portal.wait_page("/operator", newer_than=seen)
        return app

    def manifest_requests(self, portal=None):
        return [path for path in (portal or self.portal).requests if path == MANIFEST]

    def settings_file(self):
        return os.path.join(self.desktop.env["XDG_DATA_HOME"], "org.korvane.ops", "settings.json")

    def test_updates_off_asks_no_update_host(self):
        self.portal.pages[MANIFEST] = lambda handler: (204, b"", "application/json")
        # Without a policy the start asks the update host at once.
        app = self.started()
        wait_for(self.manifest_requests, what="the start's update check")
        app.signal()
        self.assertEqual(app.wait_exit(), 0)
        del self.portal.requests[:]

        self.desktop.write_policy({"updates": "off"})
        host = TrayHost(self.desktop)
        host.start_watcher()
        app = self.started()
        for command in ("desktop_update_check", "desktop_update_install"):
            self.assertEqual(self.call(command), {"ok": False, "error": MANAGED}, command)
        state = self.call("desktop_update_state")["value"]
        self.assertEqual((state["checking"], state["lastCheckMs"], state["lastError"], state["readyVersion"]),
                         (False, None, None, None))
        # The tray offers nothing to check or install.
        labels = [entry["label"] for entry in host.menu(app.process.pid).entries()]
        self.assertIn(KEEP, labels)
        self.assertNotIn(UPDATE, labels)
        # Setup (and with it the schedule's start) came before the page's calls were served.
        self.assertEqual(self.manifest_requests(), [])

    def test_the_manifest_address_goes_to_the_mirror(self):
        mirror = Portal(self.desktop.root, host="127.0.0.2").start()
        self.addCleanup(mirror.stop)
        mirror.pages[MANIFEST] = lambda handler: (204, b"", "application/json")
        self.portal.pages[MANIFEST] = lambda handler: (204, b"", "application/json")
        self.desktop.write_policy({"updateManifest": mirror.url(MANIFEST)})
        self.started()
        state = wait_for(lambda: (lambda s: s if s["lastCheckMs"] else None)(
            self.call("desktop_update_state")["value"]), what="the start's check to end")
        self.assertEqual((state["lastError"], state["readyVersion"]), (None, None))
        self.assertEqual(len(self.manifest_requests(mirror)), 1)
        self.assertEqual(self.manifest_requests(), [])

    def test_fixed_autostart_is_written_at_start_and_cannot_be_changed(self):
        entry = os.path.join(self.desktop.home, ".config", "autostart", "Korvane Ops.desktop")
        self.desktop.write_policy({"autostart": True})
        host = TrayHost(self.desktop)
        host.start_watcher()
        self.assertFalse(os.path.exists(entry))
        app = self.started()
        with open(entry) as f:
            self.assertIn("\nExec=%s --hidden\n" % os.path.realpath(BINARY), f.read())

        self.assertEqual(self.call("desktop_settings_set", "{autostart: false}"), {"ok": False, "error": MANAGED})
        self.assertTrue(os.path.exists(entry))
        self.assertTrue(self.call("desktop_info")["value"]["autostart"])
        menu = host.menu(app.process.pid)
        self.assertEqual((menu.entry(AUTOSTART)["enabled"], menu.entry(AUTOSTART)["toggle-state"]), (False, 1))
        self.assertEqual(menu.entry(KEEP)["enabled"], True)

    def test_fixed_close_action_quit_rejects_the_portal_and_the_close_button_quits(self):
        os.makedirs(os.path.dirname(self.settings_file()))
        with open(self.settings_file(), "w") as f:
            f.write('{"closeAction": "tray"}')
        self.desktop.write_policy({"closeAction": "quit", "updates": "off"})
        host = TrayHost(self.desktop)
        host.start_watcher()
        app = self.started()

        # The other key of the same call is still applied.
        self.assertEqual(self.call("desktop_settings_set", "{closeAction: 'tray', autostart: true}"),
                         {"ok": False, "error": MANAGED})
        info = self.call("desktop_info")["value"]
        self.assertEqual((info["closeAction"], info["autostart"]), ("quit", True))
        with open(self.settings_file()) as f:
            self.assertEqual(json.load(f), {"closeAction": "tray"})

        # Shown unchecked, and a click that reaches it anyway changes nothing:
        # the menu's events are handled in order, so once the autostart click
        # shows, the keep click has been handled.
        menu = host.menu(app.process.pid)
        self.assertEqual((menu.entry(KEEP)["enabled"], menu.entry(KEEP)["toggle-state"]), (False, 0))
        menu.click(KEEP)
        menu.click(AUTOSTART)
        menu.wait_entry(AUTOSTART, "autostart unchecked", toggle_state=0)
        with open(self.settings_file()) as f:
            self.assertEqual(json.load(f), {"closeAction": "tray"})
        self.assertEqual((menu.entry(KEEP)["enabled"], menu.entry(KEEP)["toggle-state"]), (False, 0))
        self.assertNotIn(UPDATE, [entry["label"] for entry in menu.entries()])

        # The menu as a tray host draws it, for a look at it.
        picture = self.desktop.path("tray-menu-managed.png")
        self.desktop.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "menu_picture.py"),
                          menu.name, menu.path, str(len(menu.entries())), picture])
        shutil.copyfile(picture, os.path.join(DOCS_DIR, "tray-menu-managed.png"))

        self.desktop.run(["python3", "-c", DELETE_WINDOW, str(app.wait_window())])
        self.assertEqual(app.wait_exit(), 0)

    def test_a_broken_file_is_not_applied_and_said_once(self):
        notifications = self.notifications()
        path = self.desktop.write_policy('{"closeAction": "quit",}')
        app = self.started()

        def bodies():
            return [body for _, body in notifications()]
        text = "Die Richtlinie %s ist fehlerhaft und wird nicht angewendet." % path
        wait_for(lambda: text in bodies(), what="the notification")
        self.assertIn("Richtlinie %s ist fehlerhaft und wird nicht angewendet: kein gültiges JSON" % path, app.output())
        # Not applied: the user's default holds and the portal may change it.
        self.assertEqual(self.call("desktop_settings_set", "{closeAction: 'quit'}"), {"ok": True, "value": None})
        self.assertEqual(bodies().count(text), 1)


@unittest.skipUnless(os.geteuid() == 0, "the policy file must be root's")
class PolicyOptionTest(unittest.TestCase):
    """`korvane-ops --policy` needs neither a display nor a bus."""

    def setUp(self):
        self.desktop = Desktop(display=False, bus=False)
        self.addCleanup(self.desktop.close)

    def policy(self):
        result = subprocess.run([BINARY, "--policy"], env=self.desktop.env, capture_output=True, text=True,
                                timeout=60)
        return result.returncode, result.stdout, result.stderr

    def test_prints_the_values_in_force_and_where_each_comes_from(self):
        settings = os.path.join(self.desktop.env["XDG_DATA_HOME"], "org.korvane.ops", "settings.json")
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w") as f:
            json.dump({"closeAction": "quit", "rendering": "software", "reloadAfterSleepMinutes": 3}, f)
        path = self.desktop.write_policy({"updates": "off", "rendering": "auto", "signInHosts": ["sso.example.org"],
                                          "theme": "dark", "proxy": "direct"})
        code, out, err = self.policy()
        self.assertEqual(code, 0, err)
        report = json.loads(out)
        self.assertEqual(report["policyFile"]["path"], path)
        self.assertEqual(report["policyFile"]["state"], "applied")
        self.assertEqual(err.splitlines(), [
            "Korvane Ops: Richtlinie %s: \"theme\" ist kein bekannter Schlüssel und wird übergangen" % path,
            "Korvane Ops: Richtlinie %s: \"proxy\" wird übergangen: erwartet ein Objekt mit \"mode\" (\"system\", "
            "\"none\" oder \"manual\"), \"url\" und \"ignoreHosts\"" % path])
        source = {key: (value["value"], value["source"]) for key, value in report.items()
                  if key not in ("policyFile", "signInHosts", "updateManifest", "clientCertificates")}
        self.assertEqual(source, {
            "closeAction": ("quit", "settings.json"),
            "autostart": (False, "autostart entry"),
            "updates": ("off", "policy file"),
            "reloadAfterSleepMinutes": (3, "settings.json"),
            "rendering": ("auto", "policy file"),
            "proxy": ({"mode": "system"}, "built in"),
            "negotiateHosts": ([], "built in"),
        })
        self.assertEqual(report["signInHosts"][-1], {"value": "sso.example.org", "source": "policy file"})
        self.assertEqual(report["updateManifest"]["source"], "built in")
        self.assertEqual(report["clientCertificates"], [])

    def test_a_file_that_is_not_applied_prints_its_problem_and_exits_with_two(self):
        for name, content, owner, problem in (
                ("not an object", "[]", 0, "ist fehlerhaft und wird nicht angewendet: kein JSON-Objekt"),
                ("not root's", "{}", 65534, "wird nicht angewendet: gehört nicht root"),
        ):
            with self.subTest(name):
                path = self.desktop.write_policy(content)
                os.chown(path, owner, owner)
                code, out, err = self.policy()
                self.assertEqual((code, out), (2, ""))
                self.assertIn("Richtlinie %s %s" % (path, problem), err)


if __name__ == "__main__":
    unittest.main()
