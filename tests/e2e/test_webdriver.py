"""WebDriver on the real window: WebKitWebDriver drives a copy started with
--automation (description object, bridge, navigation policy as users get
them, a private profile, no hand-over to a running copy); a normal start
cannot be driven."""

import glob
import json
import os
import signal
import socket
import subprocess
import threading
import unittest
import urllib.error
import urllib.request

from harness import BINARY, E2ETestCase, wait_for

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

# A request the driver cannot answer must not hang the test run.
RemoteConnection.set_timeout(60)

DESCRIPTION = {"version": "0.1.0", "platform": "linux", "channel": "download"}

CALL_BRIDGE = """
const done = arguments[arguments.length - 1];
window.__KV_OPS_INVOKE__(arguments[0], arguments[1]).then(
    value => done({ok: true, value: value === undefined ? null : value}),
    error => done({ok: false, error: String(error)}));
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(child) for child in f.read().split()]
    except (FileNotFoundError, ProcessLookupError):
        return []


def alive(pid):
    """Running, not a zombie waiting for its parent."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):  # gone before or while reading
        return False


def listening_ports():
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A":  # LISTEN
                    ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


UPDATE_PATH = "/korvane/desktop/latest.json"


class WebDriverTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.portal.page("/operator", "<h1>Operator</h1><a id='elsewhere' href='https://localhost:%d/operator/x'>"
                         "elsewhere</a>" % self.portal.port, title="Operator")

    def start_driver(self):
        """WebKitWebDriver in the private session, with the test build's portal
        settings in its environment (it passes them on to the program)."""
        env = dict(self.desktop.env)
        env["KVOPS_PORTAL_URL"] = self.portal.url("/operator")
        env["KVOPS_EXTRA_CA_FILE"] = self.portal.cert
        env["KVOPS_UPDATE_ENDPOINT"] = self.portal.url(UPDATE_PATH)
        port = free_port()
        with open(self.desktop.path("webdriver.log"), "w") as log:
            driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=env, stdout=log,
                                      stderr=subprocess.STDOUT)

        def stop():
            # The driver leaves a program it could not connect to running.
            for child in children(driver.pid):
                try:
                    os.kill(child, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            driver.terminate()
            driver.wait(timeout=30)
        self.addCleanup(stop)
        self.driver_process = driver
        url = "http://127.0.0.1:%d" % port

        def ready():
            try:
                with urllib.request.urlopen(url + "/status", timeout=10) as response:
                    return json.load(response)["value"]["ready"]
            except OSError:
                return False
        wait_for(ready, what="WebKitWebDriver on port %d" % port)
        return url

    def profiles(self):
        return glob.glob(os.path.join(self.desktop.env["TMPDIR"], "korvane-ops-automation-*"))

    def test_automation_copy_is_driven_like_a_user_window_and_keeps_to_itself(self):
        opened = self.desktop.install_url_handler(("https",))
        # The user's own copy holds the single-instance name.
        users_copy = self.app()
        self.portal.wait_page("/operator")
        url = self.start_driver()

        options = Options()
        options.binary_location = BINARY
        options.add_argument("--automation")
        options.set_capability("browserName", "Korvane Ops")
        driver = webdriver.Remote(command_executor=url, options=options)
        # A copy that handed its arguments over would have ended: no session.
        self.assertEqual((driver.capabilities["browserName"], driver.capabilities["browserVersion"]),
                         ("Korvane Ops", "0.1"))
        [program] = children(self.driver_process.pid)
        self.assertTrue(users_copy.running())
        try:
            self.assertEqual((driver.current_url, driver.title), (self.portal.url("/operator"), "Operator"))
            self.assertEqual(len(driver.window_handles), 1)
            self.assertEqual(driver.execute_script("return window.__KV_OPS_DESKTOP__"), DESCRIPTION)
            self.assertTrue(driver.execute_script("return Object.isFrozen(window.__KV_OPS_DESKTOP__)"))

            info = driver.execute_async_script(CALL_BRIDGE, "desktop_info", {})
            self.assertTrue(info["ok"], info)
            self.assertEqual({key: info["value"][key] for key in ("version", "platform", "channel")}, DESCRIPTION)
            self.assertEqual((info["value"]["closeAction"], info["value"]["autostart"]), ("tray", False))
            # The bridge's own argument check answers as it does for pages.
            self.assertEqual(driver.execute_async_script(CALL_BRIDGE, "desktop_open_external", {}),
                             {"ok": False, "error": "command desktop_open_external missing required key url"})

            # Settings go to the run's private profile, not to the user's files.
            changed = driver.execute_async_script(CALL_BRIDGE, "desktop_settings_set",
                                                  {"closeAction": "quit", "autostart": True})
            self.assertEqual(changed, {"ok": True, "value": None})
            info = driver.execute_async_script(CALL_BRIDGE, "desktop_info", {})
            self.assertEqual((info["value"]["closeAction"], info["value"]["autostart"]), ("quit", True))
            [profile] = self.profiles()
            self.assertTrue(os.path.exists(os.path.join(
                profile, "home", ".local", "share", "org.korvane.ops", "settings.json")))
            self.assertTrue(os.path.exists(os.path.join(
                profile, "home", ".config", "autostart", "Korvane Ops.desktop")))

            # The offline key lives in the profile too (this session has no
            # keyring at all), in the same form as a normal run's.
            key = driver.execute_async_script(CALL_BRIDGE, "desktop_offline_key", {})
            self.assertTrue(key["ok"], key)
            self.assertEqual(len(key["value"]), 44)
            self.assertEqual(driver.execute_async_script(CALL_BRIDGE, "desktop_offline_key", {}), key)
            self.assertTrue(os.path.exists(os.path.join(profile, "secrets.json")))

            # No update host is asked and nothing is ever ready to install.
            driver.execute_async_script(CALL_BRIDGE, "desktop_update_check", {})
            state = driver.execute_async_script(CALL_BRIDGE, "desktop_update_state", {})["value"]
            self.assertEqual((state["readyVersion"], state["lastError"]), (None, None))
            self.assertEqual(driver.execute_async_script(CALL_BRIDGE, "desktop_update_install", {}),
                             {"ok": False, "error": "no_update_ready"})
            self.assertNotIn(UPDATE_PATH, self.portal.requests)

            # A link to another host goes to the user's browser, started in the
            # user's environment; the window stays on the portal page.
            driver.find_element(By.ID, "elsewhere").click()
            wait_for(opened, what="the https handler")
            self.assertEqual(opened(with_home=True), [["https://localhost:%d/operator/x" % self.portal.port, self.desktop.home]])
            self.assertEqual((driver.current_url, driver.title), (self.portal.url("/operator"), "Operator"))
        finally:
            driver.quit()

        # Ending the session ends the program and removes its profile.
        wait_for(lambda: not alive(program), what="the driven program to end")
        try:
            wait_for(lambda: not self.profiles(), what="the private profile to be removed")
        except AssertionError as error:
            left = [os.path.join(top, name) for profile in self.profiles()
                    for top, folders, files in os.walk(profile) for name in folders + files]
            raise AssertionError("%s; still there: %s" % (error, left)) from None
        self.assertFalse(os.path.exists(os.path.join(
            self.desktop.env["XDG_DATA_HOME"], "org.korvane.ops", "settings.json")))
        self.assertFalse(os.path.exists(os.path.join(
            self.desktop.home, ".config", "autostart", "Korvane Ops.desktop")))
        self.assertTrue(users_copy.running())

    def test_normal_start_cannot_be_driven(self):
        url = self.start_driver()
        body = json.dumps({"capabilities": {"alwaysMatch": {
            "browserName": "Korvane Ops", "webkitgtk:browserOptions": {"binary": BINARY, "args": []}}}}).encode()
        outcome = {}

        def request_session():
            request = urllib.request.Request(url + "/session", data=body, method="POST",
                                             headers={"Content-Type": "application/json"})
            try:
                with urllib.request.urlopen(request, timeout=120) as response:
                    outcome["session"] = json.load(response)
            except (OSError, urllib.error.HTTPError) as error:
                outcome["error"] = error
        requester = threading.Thread(target=request_session, daemon=True)
        requester.start()

        # The program is up and shows the portal, but offers the driver no way
        # in: the inspector address it was given is not listened on.
        self.portal.wait_page("/operator")
        [program] = wait_for(lambda: children(self.driver_process.pid), what="the program")
        with open("/proc/%d/environ" % program, "rb") as f:
            variables = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
        inspector_port = int(variables[b"WEBKIT_INSPECTOR_SERVER"].rsplit(b":", 1)[1])
        self.assertNotIn(inspector_port, listening_ports())
        self.assertNotIn("session", outcome)

        # The request fails when the driver gives up with the program.
        os.kill(program, signal.SIGKILL)
        self.driver_process.terminate()
        requester.join(timeout=60)
        self.assertFalse(requester.is_alive())
        self.assertIn("error", outcome)
        self.assertNotIn("session", outcome)


if __name__ == "__main__":
    unittest.main()
