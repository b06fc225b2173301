"""Secrets stay secret: a run that fetches the offline key from the real
gnome-keyring and installs a Debian-package update with a password prompt
(pkexec refused, the password from a zenity dialog, then "sudo -S") leaves
neither the key nor the password in the program's output, in any file of the
session, or in the command lines and environments of the tools it runs."""

import hashlib
import json
import os
import subprocess
import unittest

from harness import App, E2ETestCase, copy_of_program, make_key, sign, wait_for

PASSWORD = "Kv-Sudo-Pass-7f3c1e"
DEB_BYTES = b"!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n" + b"d" * 4096

# The tools the installer runs, from the directory the test build is told to
# take them from (no pkexec there, so a password dialog is next). They get a
# minimal environment, so what they need is written into them. Each records
# its command line and environment; none of them writes the password anywhere.
RECORD = 'printf "%s\\n" "$(basename "$0") $*" >> "{log}"; env | sed "s/^/  env /" >> "{log}"\n'
ZENITY = "#!/bin/sh\n" + RECORD + "printf '%s\\n' '" + PASSWORD + "'\n"
KDIALOG = "#!/bin/sh\n" + RECORD + "exit 1\n"
DPKG = "#!/bin/sh\nexit 1\n"
# "sudo -S dpkg -i FILE": checks the password's hash, then "installs" the new
# version over the program file, as dpkg would (a new file renamed in place).
SUDO = r"""#!/bin/sh
""" + RECORD + r"""
[ "$1" = "-S" ] || exit 1
read -r line
[ "$(printf '%s' "$line" | sha256sum | cut -d' ' -f1)" = "{password_sha256}" ] || exit 1
[ "$(basename "$2") $3" = "dpkg -i" ] && [ "$(head -c 21 "$4")" = "$(printf '!<arch>\ndebian-binary')" ] || exit 1
printf '#!/bin/sh\necho "$@" > "%s"\n' "{mark}" > "{program}.new"
chmod 755 "{program}.new" && mv "{program}.new" "{program}"
"""


class SecretsHygieneTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        keyring = self.desktop.start(
            ["env", "-u", "DISPLAY", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        keyring.stdin.write(b"kvops-e2e-keyring")
        keyring.stdin.close()
        self.desktop.run(["gdbus", "wait", "--session", "--timeout", "30", "org.freedesktop.secrets"])

    def fake_tools(self, values):
        directory = self.desktop.path("fakebin")
        os.makedirs(directory)
        for name, script in (("zenity", ZENITY), ("kdialog", KDIALOG), ("sudo", SUDO), ("dpkg", DPKG)):
            path = os.path.join(directory, name)
            with open(path, "w") as f:
                f.write(script.replace("{log}", values["log"]).replace("{password_sha256}", values["sha"])
                        .replace("{mark}", values["mark"]).replace("{program}", values["program"]))
            os.chmod(path, 0o755)
        return directory

    def deb_program(self):
        """A copy of the program marked as the Debian package build."""
        directory = self.desktop.path("opt", "bin")
        os.makedirs(directory)
        return copy_of_program(directory, "deb")

    def test_offline_key_and_install_password_leave_no_trace(self):
        work = self.desktop.path("update")
        os.makedirs(work)
        secret, public = make_key(work)
        package = os.path.join(work, "korvane-ops_0.2.0_amd64.deb")
        with open(package, "wb") as f:
            f.write(DEB_BYTES)
        manifest = {"version": "0.2.0", "platforms": {"linux-x86_64-deb": {
            "url": self.portal.url("/files/update.deb"), "signature": sign(secret, package, "0.2.0", "deb")}}}
        self.portal.pages["/korvane/desktop/latest.json"] = lambda handler: (
            200, json.dumps(manifest), "application/json")
        self.portal.pages["/files/update.deb"] = lambda handler: (200, DEB_BYTES, "application/vnd.debian.binary-package")

        program = self.deb_program()
        log = self.desktop.path("fake-calls.log")
        mark = self.desktop.path("restarted-with")
        fakes = self.fake_tools({"log": log, "sha": hashlib.sha256(PASSWORD.encode()).hexdigest(), "mark": mark,
                                 "program": program})
        app = App(self.desktop, self.portal, ["--hidden"], binary=program, env={
            "KVOPS_INSTALL_TOOL_DIRS": fakes,
            "KVOPS_UPDATE_ENDPOINT": self.portal.url("/korvane/desktop/latest.json"),
            "KVOPS_UPDATE_PUBKEY": public,
        }).start()
        self.portal.wait_page("/operator")

        answer = self.portal.value("return await kvCall('desktop_offline_key')")
        self.assertTrue(answer["ok"], answer)
        key = answer["value"]
        wait_for(lambda: self.portal.value("return (await kvCall('desktop_update_state')).value.readyVersion"),
                 what="the update to be ready")
        # Success never settles the call: the program restarts into the new version.
        self.portal.send_js("kvCall('desktop_update_install')")
        wait_for(lambda: os.path.exists(mark), what="the installed version to start")
        self.assertEqual(app.wait_exit(), 0, app.output())
        with open(mark) as f:
            self.assertEqual(f.read(), "--hidden\n")

        with open(log) as f:
            calls = [line for line in f.read().splitlines() if not line.startswith("  env ")]
        self.assertEqual([call.split(" ")[0] for call in calls], ["zenity", "sudo"])
        # Root reads the verified copy through the program's own descriptor.
        self.assertRegex(calls[1], r"^sudo -S %s/dpkg -i /proc/%d/fd/\d+$" % (fakes, app.process.pid))

        # Not in the output, not in any file of the session: HOME, the XDG
        # directories, TMPDIR, the update files, the tools' records of their
        # command lines and environments. (The fake zenity carries the
        # password in its script, as a real dialog has it in its memory.)
        output = app.output().encode()
        for secret_text in (key, PASSWORD):
            self.assertNotIn(secret_text.encode(), output)
        zenity = os.path.join(fakes, "zenity")
        for directory, _, names in os.walk(self.desktop.root):
            for name in names:
                path = os.path.join(directory, name)
                if path == zenity or not os.path.isfile(path) or os.path.islink(path):
                    continue
                with open(path, "rb") as f:
                    content = f.read()
                for secret_text in (key, PASSWORD):
                    self.assertNotIn(secret_text.encode(), content, path)


if __name__ == "__main__":
    unittest.main()
