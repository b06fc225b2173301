"""The web process behind the main window dies (SIGKILL stands in for a crash
or the memory limit): the window reloads its last address on a new web
process, at once and then after a pause, and the bridge answers on the
reloaded page. A page whose process dies each time it loads gives way to the
built-in page "Die Seite ist wiederholt abgestürzt." at the third death;
its button loads the page again. Saves the picture of that page in docs/."""

import os
import signal
import unittest

from harness import E2ETestCase, wait_for

PAPER = "FAFAF8"  # the built-in pages' background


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
    def window_took_the_address(self):
        """The page is seen by the portal before the window may have taken in
        its address, which is what a crash reloads. A bridge call travels the
        same connection after it, so its answer means the window has it."""
        answer = self.portal.value("return await kvCall('desktop_info')")
        self.assertTrue(answer["ok"], answer)

    def test_killed_web_process_comes_back_with_page_and_bridge(self):
        self.portal.page("/operator/board", "<h1>Board</h1>", title="Board")
        app = self.app()
        app.wait_window()
        seen = self.portal.wait_page("/operator")
        # The last address, not the start address, is what comes back.
        self.portal.send_js("location.href = '/operator/board?tab=2'")
        seen = self.portal.wait_page("/operator/board?tab=2", newer_than=seen)
        self.window_took_the_address()

        # Two deaths in a row: reloads at once, then after 1 s.
        for death in range(2):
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
        self.assertEqual(delays, ["0 ms", "1000 ms"])

    def test_a_page_that_crashes_each_time_it_loads_gives_way_to_the_crashed_page(self):
        self.portal.page("/operator/crashing", "<h1>Crashing</h1>", title="Crashing")
        app = self.app()
        seen = self.portal.wait_page("/operator")
        self.portal.send_js("location.href = '/operator/crashing'")
        # The test ends the web process each time the page has loaded.
        for death in range(3):
            with self.subTest(death=death):
                seen = self.portal.wait_page("/operator/crashing", newer_than=seen, timeout=60)
                self.window_took_the_address()
                for pid in wait_for(lambda: web_processes(app.process.pid), what="a web process"):
                    os.kill(pid, signal.SIGKILL)
        app.wait_output("Korvane Ops: web process ended (crash) again; showing "
                        "kvops-app://app.kvops.invalid/crashed.html\n")
        app.screenshot("crashed-page", PAPER)
        self.assertEqual(self.portal.page_count(), seen, "the page was loaded a fourth time by itself")

        # Its button (in focus) loads the page again, which works this time.
        app.press("Return")
        self.portal.wait_page("/operator/crashing", newer_than=seen, timeout=60)
        answer = self.portal.value("return await kvCall('desktop_info')")
        self.assertTrue(answer["ok"], answer)
        delays = [line.rsplit(" in ", 1)[1] for line in app.output().splitlines()
                  if line.startswith("Korvane Ops: web process ended (crash); reloading")]
        self.assertEqual(delays, ["0 ms", "1000 ms"])

if __name__ == "__main__":
    unittest.main()
