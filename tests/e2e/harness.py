"""End-to-end harness: the real korvane-ops binary under Xvfb, in a private
D-Bus session, with a temporary HOME and XDG tree, against a local HTTPS
portal. Every server and process a test starts is stopped by the harness."""

import base64
import contextlib
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

SOURCE_DIR = os.environ.get("KVOPS_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD_DIR = os.environ.get("KVOPS_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
BINARY = os.path.join(BUILD_DIR, "korvane-ops")
SHELL_MODULE = os.path.join(BUILD_DIR, "libkorvane-ops-shell.so")
DOCS_DIR = os.path.join(SOURCE_DIR, "docs")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "portal"))

from testportal import Portal, control_page  # noqa: E402

DEFAULT_TIMEOUT = 30
# How long a test watches for something that must not happen.
HOLD_SECONDS = 3


def wait_for(predicate, timeout=DEFAULT_TIMEOUT, what="condition", interval=0.05):
    """Polls `predicate` until it returns a true value; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for %s" % what)
        time.sleep(interval)


def hold(predicate, seconds=HOLD_SECONDS, what="condition", interval=0.1):
    """Fails as soon as `predicate` turns false within `seconds`. For what must
    not happen (a window that stays hidden): a single look would miss a
    change that comes a moment later. Everything else waits for its event."""
    start = time.monotonic()
    while True:
        if not predicate():
            raise AssertionError("%s no longer held after %.1f s" % (what, time.monotonic() - start))
        if time.monotonic() - start > seconds:
            return
        time.sleep(interval)


def make_key(directory):
    """A minisign key pair made now: (secret key path, the built-in Base64 form of the public key)."""
    public, secret = os.path.join(directory, "test.pub"), os.path.join(directory, "test.key")
    subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True, capture_output=True)
    with open(public) as f:
        lines = f.read().splitlines()
    # minisign prints the key id without leading zeros; the built-in form has all 16 digits.
    key_id = lines[0].rsplit(" ", 1)[1].rjust(16, "0")
    text = "untrusted comment: minisign public key: %s\n%s\n" % (key_id, lines[1])
    return secret, base64.b64encode(text.encode()).decode()


def sign(secret, path, version, bundle):
    """Signs `path` for release `version` of `bundle` with the publisher's
    tool; returns the signature file in Base64, as a manifest carries it."""
    result = subprocess.run([os.path.join(SOURCE_DIR, "tools", "sign-update"), secret, path, version, bundle],
                            check=True, capture_output=True, input=b"")
    return result.stdout.decode().strip()


def appimage_update(directory, program):
    """A signed AppImage update whose new program is the text `program`: (the
    update archive's bytes, its signature as a manifest carries it, the
    built-in form of the public key)."""
    secret, public = make_key(directory)
    archive = io.BytesIO()
    with tarfile.open(fileobj=archive, mode="w:gz") as tar:
        data = program.encode()
        info = tarfile.TarInfo("Korvane_Ops-0.2.0-x86_64.AppImage")
        info.size, info.mode = len(data), 0o755
        tar.addfile(info, io.BytesIO(data))
    update = os.path.join(directory, "update.tar.gz")
    with open(update, "wb") as f:
        f.write(archive.getvalue())
    return archive.getvalue(), sign(secret, update, "0.2.0", "appimage"), public


def mounted_appimage_program(desktop):
    """A copy of the program inside a folder standing in for a mounted
    AppImage (APPDIR), marked as the AppImage build: only a program inside
    APPDIR takes APPIMAGE as its own, so an update replaces the AppImage and
    never the test build. Returns (the program's path, APPDIR)."""
    appdir = desktop.path("mount")
    mounted = os.path.join(appdir, "usr", "bin")
    os.makedirs(mounted)
    return copy_of_program(mounted, "appimage"), appdir


def on_small_tmpfs(directory, options, program, then=""):
    """The command that runs `program` (an argument list) with a new tmpfs
    (mount `options`, e.g. "size=1m") over `directory`, in a mount namespace
    of its own, so the file system goes with the program. `then` is a shell
    command run after the mount, with the directory as "$0". Without root the
    mount comes from a user namespace, and the program runs in a nested one
    that maps the user back to itself (its bus peers check who it is). Skips
    the test where no such namespace can be made."""
    if os.geteuid() == 0:
        unshare, enter = ["unshare", "-m"], 'exec "$@"'
    else:
        unshare = ["unshare", "-r", "-m"]
        enter = 'exec unshare --user --map-user=%d --map-group=%d "$@"' % (os.getuid(), os.getgid())
    unshare += ["--propagation", "private", "sh", "-c"]
    probe = subprocess.run(unshare + ["mount -t tmpfs -o size=64k tmpfs /mnt && " + enter, "sh", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        raise unittest.SkipTest("cannot mount a small tmpfs in a private mount namespace: " + probe.stderr.strip())
    steps = ['mount -t tmpfs -o %s tmpfs "$0"' % options] + ([then] if then else []) + [enter]
    return unshare + [" && ".join(steps), directory] + list(program)


def copy_of_program(directory, bundle_type):
    """A copy of the program in `directory`, marked as the `bundle_type`
    build, with its shell module and bridge extension beside it."""
    program = os.path.join(directory, "korvane-ops")
    shutil.copy2(BINARY, program)
    os.symlink(SHELL_MODULE, os.path.join(directory, os.path.basename(SHELL_MODULE)))
    os.symlink(os.path.join(BUILD_DIR, "webext"), os.path.join(directory, "webext"))
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "set-bundle-type"), program, bundle_type],
                   check=True, capture_output=True)
    return program


class Desktop:
    """A private desktop session: temporary HOME/XDG dirs, Xvfb, session bus."""

    def __init__(self, display=True, bus=True):
        self.root = tempfile.mkdtemp(prefix="kvops-e2e-")
        self.home = os.path.join(self.root, "home")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            "TMPDIR": os.path.join(self.root, "tmp"),
            # No accessibility bus: it would be activated on our private bus.
            "NO_AT_BRIDGE": "1",
            # Test builds read the administrators' policy here instead of
            # /etc/korvane-ops/policy.json: none unless a test writes one.
            "KVOPS_POLICY_FILE": os.path.join(self.root, "policy.json"),
            "GTK_A11Y": "none",
        }
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"):
            os.makedirs(self.env[key], exist_ok=True)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        os.chmod(self.env["XDG_RUNTIME_DIR"], 0o700)
        self._processes = []
        if display:
            self._start_xvfb()
        if bus:
            self._start_bus()

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            display = pipe.readline().strip()
        if not display:
            raise RuntimeError("Xvfb did not start")
        self._processes.append(process)
        self.env["DISPLAY"] = ":" + display

    def _start_bus(self):
        process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env, text=True)
        address = process.stdout.readline().strip()
        process.stdout.close()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self._processes.append(process)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write_policy(self, policy):
        """Writes the policy file (a dict, or the text as it stands) as an
        administrator leaves it: root's, mode 0644."""
        path = self.env["KVOPS_POLICY_FILE"]
        with open(path, "w") as f:
            f.write(policy if isinstance(policy, str) else json.dumps(policy))
        os.chown(path, 0, 0)
        os.chmod(path, 0o644)
        return path

    def save_hidden_window_state(self):
        """A saved window state that says hidden: only then does a start with
        --hidden stay hidden."""
        state_dir = os.path.join(self.env["XDG_CONFIG_HOME"], "org.korvane.ops")
        os.makedirs(state_dir, exist_ok=True)
        with open(os.path.join(state_dir, ".window-state.json"), "w") as f:
            json.dump({"main": {"width": 1440, "height": 900, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
                                "maximized": False, "visible": False, "decorated": True, "fullscreen": False}}, f)

    def install_url_handler(self, schemes):
        """Makes a small script this session's default handler for the given
        URL schemes (a desktop entry and mimeapps.list in the private XDG
        directories, so the real GIO lookup is used). Returns a reader of the
        addresses it received; with_home=True pairs each with the handler's HOME."""
        log = self.path("opened.txt")
        script = self.path("url-handler.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\t%%s\\n" "$1" "$HOME" >> "%s"\n' % log)
        os.chmod(script, 0o755)
        applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "kvops-test-handler.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test handler\nNoDisplay=true\nExec=%s %%u\nMimeType=%s\n"
                    % (script, "".join("x-scheme-handler/%s;" % s for s in schemes)))
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(
                "x-scheme-handler/%s=kvops-test-handler.desktop\n" % s for s in schemes))

        def opened(with_home=False):
            try:
                with open(log) as f:
                    entries = [line.split("\t", 1) for line in f.read().splitlines()]
            except FileNotFoundError:
                return []
            return entries if with_home else [url for url, _ in entries]
        return opened

    def start_keyring(self):
        """A real Secret Service (gnome-keyring) on this desktop's bus, its
        login collection unlocked. Start it before the program, so the bus
        does not activate one of its own with a locked collection; without a
        display no unlock prompt could ever appear."""
        keyring = self.start(
            ["env", "-u", "DISPLAY", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        keyring.stdin.write(b"kvops-e2e-password")
        keyring.stdin.close()
        self.run(["gdbus", "wait", "--session", "--timeout", "30", "org.freedesktop.secrets"])

    def run(self, args, check=True, **kwargs):
        """Runs a helper command (xdotool, gdbus, ...) inside this desktop."""
        return subprocess.run(args, env=self.env, check=check, capture_output=True, text=True, timeout=60, **kwargs)

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, env=self.env, **kwargs)
        self._processes.append(process)
        return process

    def close(self):
        for process in reversed(self._processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


class App:
    """One korvane-ops process in a Desktop, on a Portal."""

    def __init__(self, desktop, portal=None, args=(), env=None, binary=BINARY):
        self.desktop = desktop
        self.env = dict(desktop.env)
        if portal is not None:
            self.env["KVOPS_PORTAL_URL"] = portal.url("/operator")
            self.env["KVOPS_EXTRA_CA_FILE"] = portal.cert
        self.env.update(env or {})
        self.args = [binary] + list(args)
        index = len([name for name in os.listdir(desktop.root) if name.startswith("app-")])
        self.log_path = desktop.path("app-%d.log" % index)
        self.process = None

    def start(self):
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(self.args, env=self.env, stdout=log, stderr=subprocess.STDOUT)
        self.desktop._processes.append(self.process)
        return self

    def output(self):
        with open(self.log_path) as log:
            return log.read()

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        return self.process.wait(timeout=timeout)

    def running(self):
        return self.process.poll() is None

    def signal(self, signum=signal.SIGTERM):
        self.process.send_signal(signum)

    # Windows, through the X server.
    def windows(self, visible_only=True):
        """The main window (titled "Korvane Ops"), when mapped or at all."""
        return self._search(["--name"], ["^Korvane Ops$"], visible_only)

    def visible_windows(self):
        """Every mapped top-level window of the process whatever its title:
        the main window, pop-ups (titled after their page) and menus. (A
        search pattern, even an empty one, would match the root window too.)"""
        return self._search(["--maxdepth", "1"], [], True)

    def _search(self, options, pattern, visible_only):
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + options
        result = self.desktop.run(args + ["--pid", str(self.process.pid)] + pattern, check=False)
        return [int(line) for line in result.stdout.split()]

    def assert_stays_hidden(self, seconds=HOLD_SECONDS):
        """No window of the program shows, now or in the next `seconds`."""
        hold(lambda: self.visible_windows() == [], seconds, "no visible window of the program")

    def popup_menu(self, x, y, timeout=DEFAULT_TIMEOUT):
        """Right-clicks at (x, y) in the main window and waits for the menu
        (one more visible window of the program)."""
        window = self.wait_window()
        count = len(self.visible_windows())
        self.desktop.run(["xdotool", "mousemove", "--window", str(window), str(int(x)), str(int(y)), "click", "3"])
        wait_for(lambda: len(self.visible_windows()) > count, timeout, "the menu")

    def wait_window(self, timeout=DEFAULT_TIMEOUT):
        return wait_for(lambda: self.windows(), timeout, "a visible main window")[0]

    def screenshot(self, name, colour, share=0.3, timeout=DEFAULT_TIMEOUT, window=None):
        """Saves the main window (or another of the program's windows) as
        docs/<name>.png once at least `share` of its pixels have `colour`
        (RRGGBB), that is once the page is painted."""
        window = window or self.wait_window()
        temporary = self.desktop.path("%s.png" % name)

        def painted():
            result = self.desktop.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "screenshot.py"),
                                       str(window), temporary, colour])
            return float(result.stdout) >= share
        wait_for(painted, timeout, "the window to show mostly #%s" % colour, interval=0.3)
        final = os.path.join(DOCS_DIR, name + ".png")
        shutil.copyfile(temporary, final + ".tmp")
        os.replace(final + ".tmp", final)
        return final

    def press(self, *keys):
        """Real key presses (XTEST) into the focused main window, e.g. "ctrl+r"."""
        window = self.wait_window()
        self.desktop.run(["xdotool", "windowfocus", "--sync", str(window)])
        self.desktop.run(["xdotool", "key", "--clearmodifiers", "--window", "0"] + list(keys))

    def wait_output(self, text, timeout=DEFAULT_TIMEOUT):
        """Waits until the program's output holds `text`."""
        return wait_for(lambda: text in self.output(), timeout, "%r in the output" % text)

    def window_info(self, window):
        result = self.desktop.run(["xwininfo", "-id", str(window)])
        info = {}
        for line in result.stdout.splitlines():
            line = line.strip()
            for key in ("Width", "Height", "Absolute upper-left X", "Absolute upper-left Y", "Map State"):
                if line.startswith(key + ":"):
                    info[key] = line.split(":", 1)[1].strip()
        return info


class E2ETestCase(unittest.TestCase):
    """Gives each test a Desktop and a Portal, both cleaned up afterwards."""

    display = True
    bus = True

    def setUp(self):
        self.desktop = Desktop(display=self.display, bus=self.bus)
        self.addCleanup(self.desktop.close)
        self.addCleanup(self._print_logs_if_failed, self._problems())
        self.portal = Portal(self.desktop.root).start()
        self.addCleanup(self.portal.stop)
        self.portal.page("/operator", "<h1>Operator</h1>", title="Operator")

    def _problems(self):
        result = getattr(self._outcome, "result", None)
        return len(result.failures) + len(result.errors) if result is not None else 0

    def _print_logs_if_failed(self, before):
        """A failed test shows what its programs printed; the desktop's folder is gone afterwards."""
        if self._problems() == before:
            return
        for name in sorted(os.listdir(self.desktop.root)):
            if name.startswith("app-") and name.endswith(".log"):
                with open(os.path.join(self.desktop.root, name), errors="replace") as log:
                    sys.stderr.write("--- %s ---\n%s\n" % (name, log.read()[-20000:]))

    def notifications(self):
        """Starts a notification server on the session bus (dbusmock's);
        returns a reader of the (summary, body) of every notification it got."""
        import dbus
        self.desktop.start(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bus = dbus.bus.BusConnection(self.desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        self.addCleanup(bus.close)
        name = "org.freedesktop.Notifications"
        wait_for(lambda: bus.name_has_owner(name), what="the notification server")
        mock = bus.get_object(name, "/org/freedesktop/Notifications")

        def received():
            return [(str(args[3]), str(args[4])) for _, args in
                    mock.GetMethodCalls("Notify", dbus_interface="org.freedesktop.DBus.Mock")]
        return received

    def app(self, args=(), env=None, start=True):
        app = App(self.desktop, self.portal, args, env)
        if start:
            app.start()
        return app
