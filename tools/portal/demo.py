#!/usr/bin/env python3
"""`make run`: serves the demo portal on https://127.0.0.1:PORT and starts the
demo build of korvane-ops on it. Without a display it runs under Xvfb and
saves a screenshot instead."""

import os
import shutil
import subprocess
import sys

from testportal import Portal

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))


# Takes the picture of the whole screen with GDK (python3-gi), which the demo
# has anyway; exits non-zero when the screen could not be read or saved.
SCREENSHOT = r"""
import sys
import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
if not Gdk.init_check(sys.argv)[0]:
    sys.exit("screenshot: no display")
root = Gdk.get_default_root_window()
shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
if shot is None or not shot.savev(sys.argv[1], "png", [], []):
    sys.exit("screenshot: the screen could not be read")
"""


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
    state = os.path.join(build, "demo")
    os.makedirs(state, exist_ok=True)
    port = int(os.environ.get("KVOPS_DEMO_PORT", "8443"))
    try:
        portal = Portal(state, port=port)
    except OSError:
        portal = Portal(state, port=0)
    with open(os.path.join(SOURCE, "demo", "operator.html"), encoding="utf-8") as page:
        html = page.read()
    for path in ("/operator", "/operator/", "/operator/flights/17", "/en/operator"):
        portal.pages[path] = html
    portal.start()
    print("Demo portal: %s/operator (certificate %s)" % (portal.origin, portal.cert), flush=True)

    env = dict(os.environ)
    env["KVOPS_PORTAL_URL"] = portal.url("/operator")
    env["KVOPS_EXTRA_CA_FILE"] = portal.cert
    program = [os.path.join(build, "korvane-ops")] + sys.argv[2:]
    if not env.get("DISPLAY") and not env.get("WAYLAND_DISPLAY"):
        shot = os.path.join(state, "screenshot.png")
        print("No display: running headless under Xvfb for 20 s; screenshot in %s" % shot, flush=True)
        if os.path.exists(shot):
            os.remove(shot)
        script = ('"$@" & app=$!; sleep 20; /usr/bin/python3 -c "$0" "%s"; taken=$?; kill $app; wait $app; '
                  'exit $taken' % shot)
        program = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--",
                   "sh", "-c", script, SCREENSHOT] + program
        try:
            code = subprocess.call(program, env=env)
        except KeyboardInterrupt:
            return 0
        finally:
            portal.stop()
        if code != 0 or not os.path.isfile(shot):
            print("The screenshot could not be taken (exit status %d); see the messages above." % code,
                  file=sys.stderr, flush=True)
            return code or 1
        print("Screenshot saved: %s" % shot, flush=True)
        return 0
    try:
        return subprocess.call(program, env=env)
    except KeyboardInterrupt:
        return 0
    finally:
        portal.stop()


if __name__ == "__main__":
    sys.exit(main())
