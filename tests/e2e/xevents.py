"""What programs ask of the window manager, seen on the X root window.
Xvfb runs no window manager, so a request to minimise (ICCCM's
WM_CHANGE_STATE client message to the root window) changes nothing on
screen; `xev` listening on the root window shows that it was made."""

import re

from harness import wait_for

_EVENT = re.compile(r"^(\w+) event, serial \d+, synthetic \w+, window (0x[0-9a-f]+),\s*\n\s*(.*)$", re.M)


class RootEvents:
    def __init__(self, desktop):
        self.desktop = desktop
        self.log = desktop.path("root-events.txt")
        with open(self.log, "w") as out:
            desktop.start(["stdbuf", "-oL", "xev", "-root", "-event", "substructure", "-event", "property"],
                          stdout=out)
        # Ready once it reports a change of a root property; changed until it does.
        def ready():
            desktop.run(["xprop", "-root", "-f", "_KVOPS_TEST", "8s", "-set", "_KVOPS_TEST", "ready"])
            return "_KVOPS_TEST" in self._text()
        wait_for(ready, what="xev listening on the root window", interval=0.2)

    def _text(self):
        with open(self.log) as f:
            return f.read()

    def minimise_requests(self):
        """The windows (X ids) the program asked the window manager to minimise, in order."""
        return [int(window, 16) for kind, window, detail in _EVENT.findall(self._text())
                if kind == "ClientMessage" and "(WM_CHANGE_STATE)" in detail]

    def wait_minimise_request(self, window, count=1):
        wait_for(lambda: self.minimise_requests().count(window) >= count,
                 what="a request to minimise window %#x (%d)" % (window, count))
