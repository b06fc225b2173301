"""Portal pages run in WebKit's sandbox: the web process has a mount
namespace of its own in which neither the session's cookie store nor the
user's files can be seen, and the bridge extension only read-only. Where the
sandbox cannot start (no user namespaces), the program says so in its window
and on stderr instead of ending or showing a blank window."""

import os
import signal
import unittest

from harness import BINARY, E2ETestCase, App, wait_for
from test_recovery import descendants, web_processes

NOTICE = "Korvane Ops kann seine Schutzumgebung nicht starten"
# What WebKit itself shows its web process of the user's folder: the shader
# cache of Mesa and its media-key salt in the program's data folder.
WEBKIT_OWN = (".cache/mesa_shader_cache", ".local/share/org.korvane.ops/mediakeys")


def visible_files(root, folder):
    """Every file below `folder` as the process whose root is `root` sees it,
    relative to `folder`."""
    found = []
    for directory, _, names in os.walk(root + folder):
        for name in names:
            found.append(os.path.relpath(os.path.join(directory, name), root + folder))
    return found


def mount_options(pid, path):
    """The options of the mount at `path` in the mount namespace of `pid`."""
    with open("/proc/%d/mountinfo" % pid) as f:
        for line in f:
            fields = line.split()
            if fields[4] == path:
                return fields[5].split(",")
    return None


class SandboxTest(E2ETestCase):
    def test_web_process_sees_neither_the_session_nor_the_home_folder(self):
        private = os.path.join(self.desktop.home, "private-notes.txt")
        with open(private, "w") as f:
            f.write("not for web pages")
        app = self.app()
        self.portal.wait_page("/operator")
        # The bridge works from inside the sandbox (its extension is there).
        info = self.portal.value("return await kvCall('desktop_info')")
        self.assertTrue(info["ok"], info)
        data = os.path.join(self.desktop.env["XDG_DATA_HOME"], "org.korvane.ops")
        cookies = os.path.join(data, "cookies.sqlite")
        wait_for(lambda: os.path.exists(cookies), what="the cookie store")

        own_namespace = os.readlink("/proc/%d/ns/mnt" % app.process.pid)
        processes = wait_for(lambda: web_processes(app.process.pid), what="the web process")
        for pid in processes:
            with self.subTest(pid=pid):
                self.assertNotEqual(os.readlink("/proc/%d/ns/mnt" % pid), own_namespace)
                root = "/proc/%d/root" % pid
                for path in (cookies, private, os.path.join(data, "settings.json"), self.desktop.env["XDG_CONFIG_HOME"]):
                    self.assertFalse(os.path.exists(root + path), path + " is visible to web content")
                strays = [path for path in visible_files(root, self.desktop.home)
                          if not path.startswith(WEBKIT_OWN)]
                self.assertEqual(strays, [])
                # Of ours, the bridge extension alone, and only to read.
                extension = os.path.realpath(os.path.join(os.path.dirname(BINARY), "webext"))
                self.assertTrue(os.path.exists(root + extension + "/libkvops-webext.so"))
                self.assertIn("ro", mount_options(pid, extension) or [], "the extension folder is writable")
                self.assertFalse(os.path.exists(root + os.path.dirname(BINARY) + "/libkorvane-ops-shell.so"))

    def test_without_user_namespaces_the_window_says_why(self):
        # A normal user in a namespace of its own that may make no further
        # user namespaces, as in a locked-down container: bubblewrap cannot
        # set up the sandbox there.
        jail = ["--dev-bind", "/", "/", "--unshare-user", "--uid", "1000", "--gid", "1000", "--disable-userns", "--",
                BINARY]
        app = App(self.desktop, self.portal, jail, binary="bwrap").start()
        window = wait_for(lambda: self.desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^Korvane Ops$"],
                                                   check=False).stdout.split(), what="the notice window")[0]
        app.screenshot("sandbox-unavailable", "FAFAF8", window=window)
        self.assertIn(NOTICE + ": bwrap: ", app.output())
        # It stays up, and not one WebKit process was started.
        self.assertTrue(app.running(), app.output())
        programs = [pid for pid in descendants(app.process.pid) if os.path.exists("/proc/%d" % pid)]
        names = []
        for pid in programs:
            with open("/proc/%d/comm" % pid) as f:
                names.append(f.read().strip())
        self.assertEqual(names, ["korvane-ops"])
        self.assertEqual(self.portal.page_count(), 0)
        # A termination ends it as a start that failed (bubblewrap passes the status on).
        os.kill(programs[0], signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 1, app.output())


if __name__ == "__main__":
    unittest.main()
