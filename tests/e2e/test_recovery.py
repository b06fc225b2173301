"""The web process behind the main window dies (SIGKILL stands in for a crash
or the memory limit): the window reloads its last address on a new web
process, at once and then with a growing delay while it keeps dying, and the
bridge answers on the reloaded page."""

import os
import signal
import unittest

from harness import E2ETestCase, wait_for


def descendants(pid):
    """The process ids below `pid` (WebKit's sandbox puts bwrap in between)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The parent id follows the command name, which may hold blanks.
        parent = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(parent, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def web_processes(pid):
    result = []
    for child in descendants(pid):
        try:
            with open("/proc/%d/comm" % child) as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    result.append(child)
        except OSError:
            pass
    return result


class WebProcessRecoveryTest(E2ETestCase):
    def test_killed_web_process_comes_back_with_page_and_bridge(self):
        self.portal.page("/operator/board", "<h1>Board</h1>", title="Board")
        app = self.app()
        app.wait_window()
        seen = self.portal.wait_page("/operator")
        # The last address, not the start address, is what comes back.
        self.portal.send_js("location.href = '/operator/board?tab=2'")
        seen = self.portal.wait_page("/operator/board?tab=2", newer_than=seen)

        # Three deaths in a row: reloads at once, after 1 s, after 2 s.
        for death in range(3):
            with self.subTest(death=death):
                before = wait_for(lambda: web_processes(app.process.pid), what="a web process")
                for pid in before:
                    os.kill(pid, signal.SIGKILL)
                seen = self.portal.wait_page("/operator/board?tab=2", newer_than=seen, timeout=60)
                self.assertTrue(set(web_processes(app.process.pid)).isdisjoint(before))
                answer = self.portal.value("return await kvCall('desktop_info')")
                self.assertTrue(answer["ok"], answer)
                self.assertEqual(answer["value"]["version"], "0.1.0")
                self.assertEqual(self.portal.value("return document.title"), "Board")
        self.assertTrue(app.running())
        self.assertTrue(app.windows())
        delays = [line.rsplit(" in ", 1)[1] for line in app.output().splitlines()
                  if line.startswith("Korvane Ops: web process ended")]
        self.assertEqual(delays, ["0 ms", "1000 ms", "2000 ms"])


if __name__ == "__main__":
    unittest.main()
