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
        script = ('"$@" & app=$!; sleep 20; '
                  'command -v import >/dev/null && import -window root "%s"; kill $app; wait $app' % shot)
        program = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--",
                   "sh", "-c", script, "sh"] + program
    try:
        return subprocess.call(program, env=env)
    except KeyboardInterrupt:
        return 0
    finally:
        portal.stop()


if __name__ == "__main__":
    sys.exit(main())
