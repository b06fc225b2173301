"""Faults from outside while the real program runs: the update host cuts the
connection in the middle of the file, the disk fills during a download, the
portal cannot be reached at start, and the program is killed while it
writes its window state."""

import ctypes
import http.server
import json
import os
import random
import select
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import threading
import time
import unittest

from harness import BINARY, E2ETestCase, make_key, on_small_tmpfs, sign, wait_for
from testportal import Portal
from trayhost import TrayHost

MANIFEST_PATH = "/korvane/desktop/latest.json"
# An ELF header then filler: the form of an AppImage update file.
UPDATE_BYTES = b"\x7fELF" + b"\x02\x01\x01" + bytes(range(256)) * 2048


class FileHost:
    """An HTTPS host for the update file that can cut the connection after
    `cut_after` bytes of the body (None: send it whole)."""

    def __init__(self, cert, key, body):
        self.body = body
        self.cut_after = None
        self.requests = 0
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                host.requests += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(host.body)))
                self.end_headers()
                if host.cut_after is None:
                    self.wfile.write(host.body)
                    return
                self.wfile.write(host.body[:host.cut_after])
                self.wfile.flush()
                # No TLS close_notify: the peer just sees the socket end.
                self.connection.shutdown(socket.SHUT_RDWR)
                self.close_connection = True

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return "https://127.0.0.1:%d%s" % (self.server.server_address[1], path)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class UpdateFaultTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        work = self.desktop.path("update")
        os.makedirs(work)
        secret, self.public_key = make_key(work)
        update = os.path.join(work, "update.AppImage")
        with open(update, "wb") as f:
            f.write(UPDATE_BYTES)
        signature = sign(secret, update, "0.2.0", "appimage")
        self.files = FileHost(self.portal.cert, self.portal.key, UPDATE_BYTES)
        self.addCleanup(self.files.stop)
        manifest = {"version": "0.2.0", "platforms": {"linux-x86_64": {
            "url": self.files.url("/files/update.AppImage"), "signature": signature}}}
        self.portal.pages[MANIFEST_PATH] = lambda handler: (200, json.dumps(manifest), "application/json")
        self.downloads = os.path.join(self.desktop.env["XDG_CACHE_HOME"], "org.korvane.ops", "updates")

    def update_env(self):
        return {"KVOPS_UPDATE_ENDPOINT": self.portal.url(MANIFEST_PATH), "KVOPS_UPDATE_PUBKEY": self.public_key}

    def state(self):
        return self.portal.value("return (await kvCall('desktop_update_state')).value")

    def finished_run(self):
        return wait_for(lambda: (lambda s: s if s["lastCheckMs"] and not s["checking"] else None)(self.state()),
                        what="a finished update check")

    def check(self):
        answer = self.portal.value("return await kvCall('desktop_update_check')", timeout=120)
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def leftovers(self, root=""):
        directory = root + self.downloads
        return sorted(os.listdir(directory)) if os.path.isdir(directory) else []

    def test_connection_cut_in_the_middle_of_the_file(self):
        self.files.cut_after = len(UPDATE_BYTES) // 2
        self.app(env=self.update_env())
        self.portal.wait_page("/operator")
        # The schedule's first run meets the cut.
        state = self.finished_run()
        self.assertIsNone(state["readyVersion"])
        self.assertEqual(state["lastError"], "Connection terminated unexpectedly")
        self.assertGreaterEqual(self.files.requests, 1)
        self.assertEqual(self.leftovers(), [])

        # The host sends the whole file again: the next run gets the update.
        self.files.cut_after = None
        state = self.check()
        self.assertEqual((state["readyVersion"], state["lastError"]), ("0.2.0", None))

    def test_disk_fills_during_the_download(self):
        # A 4 MiB file system over the download directory, filled to 64 KiB
        # before the start; the file is 512 KiB.
        command = on_small_tmpfs(self.downloads, "size=4m,mode=0700", [BINARY],
                                 then='head -c 4128768 /dev/zero > "$0/.filler"')
        os.makedirs(self.downloads, mode=0o700)
        app = self.app(env=self.update_env(), start=False)
        app.args = command
        app.start()
        self.portal.wait_page("/operator")
        state = self.finished_run()
        self.assertIsNone(state["readyVersion"])
        self.assertEqual(state["lastError"], "failed to save the update file: No space left on device")
        # Seen from inside the program's mount namespace.
        inside = "/proc/%d/root" % app.process.pid
        self.assertEqual(self.leftovers(inside), [".filler"])
        self.assertTrue(app.running())

        # Room again: the next run gets the update.
        os.remove(inside + os.path.join(self.downloads, ".filler"))
        state = self.check()
        self.assertEqual((state["readyVersion"], state["lastError"]), ("0.2.0", None))


class DirectoryWatch:
    """inotify on one directory: creations, opens, writes and renames in it."""

    EVENTS = 0x100 | 0x20 | 0x2 | 0x80 | 0x8  # IN_CREATE, IN_OPEN, IN_MODIFY, IN_MOVED_TO, IN_CLOSE_WRITE

    def __init__(self, directory):
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, directory.encode(), self.EVENTS) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def events(self, timeout):
        """The names of the next events, waiting at most `timeout` seconds for the first."""
        if not select.select([self.fd], [], [], timeout)[0]:
            return []
        data, names = os.read(self.fd, 65536), []
        while data:
            _, mask, _, length = struct.unpack_from("iIII", data)
            names.append((mask, data[16:16 + length].rstrip(b"\0").decode()))
            data = data[16 + length:]
        return names

    def close(self):
        os.close(self.fd)


WINDOW_STATE_KEYS = {"width": int, "height": int, "x": int, "y": int, "prev_x": int, "prev_y": int,
                     "maximized": bool, "visible": bool, "decorated": bool, "fullscreen": bool}


def slow_renames(pid, seconds):
    """Attaches strace to every thread of `pid` and holds each rename for
    `seconds` before it runs: a save's temporary file then stays on disk long
    enough for a kill to land in the middle of the save."""
    delay = "delay_enter=%d" % (seconds * 1000000)
    calls = "rename,renameat,renameat2"
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-p", str(pid), "-e", "trace=" + calls,
                               "-e", "inject=%s:%s" % (calls, delay)], stderr=subprocess.DEVNULL)

    def traced():
        tasks = os.listdir("/proc/%d/task" % pid)
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                    if "TracerPid:\t0\n" in f.read():
                        return False
            except (FileNotFoundError, ProcessLookupError):
                pass  # a thread that has ended needs no tracer
        return True
    wait_for(traced, what="strace attached to every thread")
    return tracer


class WindowStateKillTest(E2ETestCase):
    def test_sigkill_while_the_window_state_is_written(self):
        directory = os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "org.korvane.ops")
        name = ".window-state.json"
        path = os.path.join(directory, name)
        os.makedirs(directory)
        # The program writes its own form (ten keys, indented), so any change
        # to this compact file with an extra key is a new save.
        entry = {"width": 1000, "height": 700, "x": 40, "y": 50, "prev_x": 0, "prev_y": 0,
                 "maximized": False, "visible": True, "decorated": True, "fullscreen": False, "note": "old"}
        old = json.dumps({"main": entry}, separators=(",", ":")).encode()

        seed = random.randrange(1 << 30)
        # The kill lands after 1 to 5 file events of the save (creation, open,
        # write, close, rename), each count once, in a random order: the
        # rename is held back, so the first four land while the temporary
        # file exists and the last one after the save.
        order = random.Random(seed).sample(range(5), 5)
        kept = saves = mid_save = 0
        for round_number, events_before_kill in enumerate(order):
            with self.subTest(round=round_number, events_before_kill=events_before_kill, seed=seed):
                for leftover in os.listdir(directory):
                    os.remove(os.path.join(directory, leftover))
                with open(path, "wb") as f:
                    f.write(old)
                app = self.app()
                app.wait_window()
                tracer = slow_renames(app.process.pid, 2)
                watch = DirectoryWatch(directory)
                self.addCleanup(watch.close)
                app.signal(signal.SIGTERM)
                events = 0
                deadline = time.monotonic() + 30
                while app.running() and events <= events_before_kill and time.monotonic() < deadline:
                    events += len(watch.events(0.5))
                if app.running():
                    app.signal(signal.SIGKILL)
                app.wait_exit()
                tracer.wait(timeout=30)
                # A temporary file left behind: the kill came in the middle of a save.
                mid_save += any(entry != name for entry in os.listdir(directory))

                with open(path, "rb") as f:
                    now = f.read()
                if now != old:
                    saved = json.loads(now)
                    self.assertEqual(list(saved), ["main"])
                    self.assertEqual({key: type(value) for key, value in saved["main"].items()}, WINDOW_STATE_KEYS)
                    saves += 1
                else:
                    kept += 1
        print("\nwindow state after 5 kills: %d in the middle of a save, %d old files kept, %d new files complete"
              " (seed %d)" % (mid_save, kept, saves, seed))
        self.assertGreaterEqual(mid_save, 1, "no kill landed while a temporary file existed")


class PortalUnreachableTest(E2ETestCase):
    def test_program_keeps_running_until_the_portal_answers(self):
        # The port of a portal that is not there yet: connections are refused.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        later = Portal(self.desktop.root, port=port)
        later.page("/operator", "<h1>Operator</h1>", title="Operator")
        later.page("/operator/back", "<h1>Back</h1>", title="Back")

        host = TrayHost(self.desktop)
        host.start_watcher()
        app = self.app(env={"KVOPS_PORTAL_URL": later.url("/operator")})
        app.wait_window()
        # Window and tray answer while the portal is away.
        menu = host.menu(app.process.pid)
        keep = "Beim Schließen in der Menüleiste bleiben"
        menu.wait_entry(keep, "the keep item checked", toggle_state=1)
        menu.click(keep)
        menu.wait_entry(keep, "the keep item cleared", toggle_state=0)
        self.assertTrue(app.running())

        later.start()
        self.addCleanup(later.stop)
        # A link brings the window to the portal once it answers.
        second = self.app(["korvane-ops://open?path=/operator/back"], env={"KVOPS_PORTAL_URL": later.url("/operator")})
        self.assertEqual(second.wait_exit(), 0, second.output())
        later.wait_page("/operator/back")
        answer = later.value("return await kvCall('desktop_info')")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["value"]["closeAction"], "quit")
        self.assertTrue(app.windows())


if __name__ == "__main__":
    unittest.main()
