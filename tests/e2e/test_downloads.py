"""Downloads of portal pages with the real program: saved without a dialog
in the download folder under a safe name, never over an existing file, only
once complete (a cut connection, a full disk or a cancel from the strip leave
nothing behind), shown in the strip at the bottom of the window, and
announced by a notification that leads to the folder when the window is not
in front (handing the click's activation token to the file manager). The strip's screenshots go to docs/."""

import json
import os
import socket
import subprocess
import threading
import unittest

import dbus

from harness import BINARY, SOURCE_DIR, E2ETestCase, Portal, control_page, on_small_tmpfs, wait_for
from trayhost import TrayHost

NOTIFICATIONS = "org.freedesktop.Notifications"
BIG = bytes(range(256)) * (20 * 1024 * 1024 // 256)
# What the screen shows in a rectangle (x, y, width, height) as a PNG file.
SCREENSHOT = ("import sys, gi\n"
              "gi.require_version('Gtk', '3.0')\n"
              "from gi.repository import Gtk, Gdk\n"
              "x, y, width, height = (int(value) for value in sys.argv[2:6])\n"
              "shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)\n"
              "shot.savev(sys.argv[1], 'png', [], [])\n")


def attachment(name, body):
    """A page answer that the view downloads, with `name` as the server's suggestion."""
    disposition = 'attachment; filename="%s"' % name.replace("\\", "\\\\").replace('"', '\\"')
    return lambda handler: (200, body, "application/octet-stream", [("Content-Disposition", disposition)])


def half_attachment(name, then):
    """A page answer that announces BIG as `name`, sends half of it, then does `then(handler)`."""
    def answer(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
        handler.send_header("Content-Length", str(len(BIG)))
        handler.end_headers()
        handler.wfile.write(BIG[:len(BIG) // 2])
        handler.wfile.flush()
        then(handler)
        handler.close_connection = True
    return answer


def held_attachment(name, released):
    """A page answer that announces BIG as `name`, sends half of it, and the
    rest once `released` is set."""
    def rest(handler):
        released.wait(120)
        handler.wfile.write(BIG[len(BIG) // 2:])
        handler.wfile.flush()
    return half_attachment(name, rest)


class DownloadTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.desktop.home, "Downloads")
        self.released = threading.Event()
        self.addCleanup(self.released.set)

    def start(self, args=(), program=None):
        app = self.app(args, start=False)
        if program:
            app.args = program + app.args[1:]
        app.start()
        self.portal.wait_page("/operator")
        return app

    def click(self, path, download_attribute=True):
        """A link of the page, clicked: with the download attribute, or a plain one."""
        # Not waiting for an answer: a plain link navigates, which may cut the page's own requests short.
        self.portal.send_js("const a = document.createElement('a'); a.href = %s; %s document.body.append(a); "
                            "a.click(); a.remove();" % (json.dumps(path), "a.download = '';" if download_attribute else ""))

    def wait_log(self, app, text, count=1):
        wait_for(lambda: app.output().count(text) >= count, what="%r in the program's log" % text)

    def listing(self, root=""):
        folder = root + self.folder
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def screenshot(self, app, name):
        path = os.path.join(SOURCE_DIR, "docs", name)
        info = app.window_info(app.wait_window())
        self.desktop.run(["/usr/bin/python3", "-c", SCREENSHOT, path] + [info[key] for key in (
            "Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")])
        return path

    def test_big_attachment_lands_complete_and_a_second_one_gets_a_number(self):
        self.portal.pages["/operator/export/report"] = attachment("report.csv", BIG)
        app = self.start()
        self.click("/operator/export/report", download_attribute=False)
        self.wait_log(app, "download saved as")
        self.click("/operator/export/report")
        self.wait_log(app, "download saved as", 2)
        self.assertEqual(self.listing(), ["report (1).csv", "report.csv"])
        for name in self.listing():
            with open(os.path.join(self.folder, name), "rb") as f:
                self.assertTrue(f.read() == BIG, name)

    def test_hostile_names_land_safely_inside_the_download_folder(self):
        cases = [
            ("parent directories", "../../.bashrc"),
            ("slash", "a/b.csv"),
            ("hidden file", ".hidden"),
            ("control character", "re\x01port.csv"),
            ("300 bytes", "x" * 296 + ".csv"),
            ("empty", ""),
        ]
        app = self.start()
        for number, (name, suggested) in enumerate(cases, 1):
            with self.subTest(name):
                before = set(self.listing())
                path = "/operator/export/%d" % number
                self.portal.pages[path] = attachment(suggested, name.encode())
                self.click(path)
                self.wait_log(app, "download saved as", number)
                new = sorted(set(self.listing()) - before)
                self.assertEqual(len(new), 1, new)
                landed = new[0]
                print("%r -> %r" % (suggested, landed))
                self.assertFalse(landed.startswith("."), landed)
                self.assertLessEqual(len(landed.encode()), 255)
                self.assertFalse(any(ord(c) < 32 for c in landed), landed)
                with open(os.path.join(self.folder, landed), "rb") as f:
                    self.assertEqual(f.read(), name.encode())
        self.assertIn("x" * 251 + ".csv", self.listing())
        self.assertFalse(os.path.exists(os.path.join(self.desktop.home, ".bashrc")))

    def test_a_cut_connection_leaves_no_file(self):
        # No TLS close_notify: the program just sees the connection end.
        self.portal.pages["/operator/export/cut"] = half_attachment(
            "cut.csv", lambda handler: handler.connection.shutdown(socket.SHUT_RDWR))
        app = self.start()
        self.click("/operator/export/cut")
        self.wait_log(app, "download of cut.csv failed: Verbindung unterbrochen")
        self.assertEqual(self.listing(), [])

    def test_a_full_disk_leaves_no_file(self):
        # A 1 MiB file system over the download folder, for the program alone.
        command = on_small_tmpfs(self.folder, "size=1m", [BINARY])
        os.makedirs(self.folder)
        self.portal.pages["/operator/export/big"] = attachment("big.csv", BIG)
        app = self.start(program=command)
        self.click("/operator/export/big")
        self.wait_log(app, "download of big.csv failed: Kein Platz mehr im Download-Ordner")
        self.assertEqual(self.listing("/proc/%d/root" % app.process.pid), [])
        self.assertTrue(app.running())

    def test_cancel_from_the_strip_leaves_no_file(self):
        # The rest never comes while the test runs.
        self.portal.pages["/operator/export/slow"] = half_attachment("slow.csv", lambda handler: self.released.wait(120))
        app = self.start()
        self.click("/operator/export/slow")

        def half_there():
            for name in self.listing():
                if os.path.getsize(os.path.join(self.folder, name)) >= len(BIG) // 2:
                    return name
            return None
        temporary = wait_for(half_there, what="half of the file in a temporary file")
        self.assertTrue(temporary.startswith(".kvops-download-"), temporary)
        self.screenshot(app, "download-strip-running.png")

        # The cancel button ends the strip's only line, at the window's bottom right.
        window = app.wait_window()
        info = app.window_info(window)
        width, height = int(info["Width"]), int(info["Height"])
        self.desktop.run(["xdotool", "mousemove", "--window", str(window), str(width - 40), str(height - 19),
                          "click", "1"])
        self.wait_log(app, "download of slow.csv failed: Abgebrochen")
        self.assertEqual(self.listing(), [])

    def test_open_is_offered_only_for_documents_whose_name_and_content_agree(self):
        pdf = b"%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"
        cases = [
            ("a PDF", "report.pdf", pdf, "can be opened"),
            ("CSV", "table.csv", b"a;b\n1;2\n", "can be opened"),
            ("a script named as a PDF", "invoice.pdf", b"#!/bin/sh\necho hello\n", "folder only"),
            ("a script named as text", "notes.txt", b"#!/bin/sh\necho hello\n", "folder only"),
            ("a shell script", "tool.sh", b"#!/bin/sh\necho hello\n", "folder only"),
            ("a program", "report.bin", b"\x7fELF\x02\x01\x01" + bytes(120), "folder only"),
            ("a web page", "page.html", b"<!doctype html><script>alert(1)</script>", "folder only"),
            ("a desktop entry named as text", "readme.txt", b"[Desktop Entry]\nType=Application\nExec=sh\n",
             "folder only"),
        ]
        app = self.start()
        for number, (name, suggested, body, verdict) in enumerate(cases, 1):
            with self.subTest(name):
                path = "/operator/export/type-%d" % number
                self.portal.pages[path] = attachment(suggested, body)
                self.click(path)
                self.wait_log(app, "download saved as", number)
                line = [line for line in app.output().splitlines() if "download saved as" in line][-1]
                self.assertIn(suggested, line)
                self.assertTrue(line.endswith(verdict + ")"), line)
        self.screenshot(app, "download-strip-done.png")

    def test_frames_of_another_origin_download_nothing(self):
        idp = Portal(self.desktop.root, host="127.0.0.2").start()
        self.addCleanup(idp.stop)
        self.portal.pages["/operator/export/mine"] = attachment("mine.csv", b"a,b\n")
        self.portal.pages["/operator/export/theirs"] = attachment("theirs.csv", b"a,b\n")
        self.portal.pages["/operator/frame"] = "<!doctype html><p>frame of the portal</p>"
        idp.pages["/embed"] = control_page("<p>provider's frame</p>", channel="embed")
        data_frame = ("data:text/html,<script>addEventListener('message', function () {"
                      " var a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['x']));"
                      " a.download = 'blob.csv'; document.body.append(a); a.click(); });</script>")
        self.portal.page("/operator", "<iframe id='same' src='/operator/frame'></iframe>"
                         "<iframe id='idp' src='%s'></iframe><iframe id='data' src=\"%s\"></iframe>"
                         % (idp.url("/embed"), data_frame))
        app = self.app(env={"KVOPS_SIGNIN_HOSTS": "127.0.0.2:%d" % idp.port})
        self.portal.wait_page("/operator")
        # The provider's frame asks for a portal file itself: a file of
        # another origin is no download for its link, so it navigates there,
        # and the engine names the provider as the asker.
        idp.wait_page("/embed", channel="embed")
        idp.send_js("location.href = %r" % self.portal.url("/operator/export/theirs?secret=1"), channel="embed")
        self.wait_log(app, "download refused (%s)" % self.portal.url("/operator/export/theirs"))
        # The data: frame makes a blob of its own.
        self.portal.value("document.getElementById('data').contentWindow.postMessage('go', '*')")
        self.wait_log(app, "download refused (blob:…)")
        # The portal's own frame may.
        wait_for(lambda: self.portal.value(
            "var d = document.getElementById('same').contentDocument; return !!(d && d.body)"), what="the frame")
        self.portal.value("var d = document.getElementById('same').contentDocument; var a = d.createElement('a');"
                          " a.href = '/operator/export/mine'; a.download = ''; d.body.append(a); a.click();")
        self.wait_log(app, "download saved as")
        self.assertEqual(self.listing(), ["mine.csv"])
        self.assertNotIn("secret=1", app.output())

    def test_at_most_four_at_once_and_a_fifth_is_refused_visibly(self):
        for number in range(1, 6):
            self.portal.pages["/operator/export/held-%d" % number] = held_attachment(
                "held-%d.csv" % number, self.released)
        app = self.start()
        for number in range(1, 5):
            self.click("/operator/export/held-%d" % number)
            # The program's temporary file (the engine keeps one more beside it).
            wait_for(lambda: len([name for name in self.listing()
                                  if name.startswith(".kvops-download-") and name.endswith(".part")]) == number,
                     what="download %d under way" % number)
        self.click("/operator/export/held-5")
        self.wait_log(app, "download of held-5.csv failed: Nicht gestartet: Es laufen schon 4 Downloads")
        self.screenshot(app, "download-strip-refused.png")
        self.released.set()
        self.wait_log(app, "download saved as", 4)
        self.assertEqual(self.listing(), ["held-%d.csv" % number for number in range(1, 5)])

    # A click on a notification comes with an activation token (Notifications
    # 1.2). Opening the folder leaves the window where it is, so the token
    # goes to the file manager: in the environment of one started as a
    # program, in the platform data of one started over D-Bus.
    TOKEN = "kvops-e2e-click-token"

    def test_notification_when_the_window_is_hidden_leads_to_the_folder(self):
        # The folder's default handler records what it is given, and the
        # activation token it may take the focus with.
        log = self.desktop.path("folder-opened.txt")
        script = self.desktop.path("folder-handler.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s %%s\\n" "$1" "$XDG_ACTIVATION_TOKEN" >> "%s"\n' % log)
        os.chmod(script, 0o755)
        self.set_folder_handler("kvops-folder.desktop", "Exec=%s %%u\n" % script)

        def opened():
            try:
                with open(log) as f:
                    return f.read().split()
            except FileNotFoundError:
                return None
        self.download_and_click_the_notification()
        self.assertEqual(wait_for(opened, what="the folder at its default handler"), [self.folder, self.TOKEN])

    def test_a_file_manager_started_over_dbus_gets_the_token_in_its_platform_data(self):
        name = "org.korvane.TestFiles"
        path = "/org/korvane/TestFiles"
        files = self.mock_service([name, path, "org.freedesktop.Application"], name).get_object(name, path)
        files.AddMethod("org.freedesktop.Application", "Open", "asa{sv}", "", "",
                        dbus_interface="org.freedesktop.DBus.Mock")
        self.set_folder_handler(name + ".desktop", "Exec=/bin/false %u\nDBusActivatable=true\nStartupNotify=true\n")

        def opened():
            return [list(args) for _, args in files.GetMethodCalls("Open", dbus_interface="org.freedesktop.DBus.Mock")]
        self.download_and_click_the_notification()
        calls = wait_for(opened, what="the folder at the file manager")
        self.assertEqual(len(calls), 1)
        uris, platform_data = calls[0]
        self.assertEqual([str(uri) for uri in uris], ["file://" + self.folder])
        self.assertEqual(str(platform_data["desktop-startup-id"]), self.TOKEN)

    def mock_service(self, args, name):
        """A dbusmock server started with `args`: a bus connection once it owns `name`."""
        self.desktop.start(["/usr/bin/python3", "-m", "dbusmock"] + args,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bus = dbus.bus.BusConnection(self.desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        self.addCleanup(bus.close)
        wait_for(lambda: bus.name_has_owner(name), what="%s on the bus" % name)
        return bus

    def set_folder_handler(self, desktop_file, lines):
        """Makes a desktop entry with `lines` (Exec= and more) the default handler of folders."""
        applications = os.path.join(self.desktop.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, desktop_file), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Folder\n%sMimeType=inode/directory;\n" % lines)
        with open(os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ninode/directory=%s\n" % desktop_file)

    def download_and_click_the_notification(self):
        """A download while the window is hidden, and a click on its notification, with TOKEN."""
        bus = self.mock_service(["--template", "notification_daemon"], NOTIFICATIONS)
        self.portal.pages["/operator/export/report"] = attachment("report.csv", b"a,b\n")
        self.desktop.save_hidden_window_state()
        # A tray host to hide in: without one a hidden start shows minimised.
        TrayHost(self.desktop).start_watcher()
        app = self.start(["--hidden"])
        app.assert_stays_hidden()
        self.click("/operator/export/report")
        self.wait_log(app, "download saved as")
        mock = bus.get_object(NOTIFICATIONS, "/org/freedesktop/Notifications")

        def notify_calls():
            return [list(args) for _, args in mock.GetMethodCalls("Notify", dbus_interface="org.freedesktop.DBus.Mock")]
        call = wait_for(notify_calls, what="a Notify call")[0]
        self.assertEqual((str(call[3]), str(call[4])), ("Download abgeschlossen", "report.csv"))
        self.assertIn("default", [str(action) for action in call[5]])
        # The mock numbers its notifications from 1.
        mock.EmitSignal(NOTIFICATIONS, "ActivationToken", "us", [dbus.UInt32(1), self.TOKEN],
                        dbus_interface="org.freedesktop.DBus.Mock")
        mock.EmitSignal(NOTIFICATIONS, "ActionInvoked", "us", [dbus.UInt32(1), "default"],
                        dbus_interface="org.freedesktop.DBus.Mock")


if __name__ == "__main__":
    unittest.main()
