"""Load on the running program: 10,000 bridge calls from one page, one after
the other and 64 at a time, all settle and leave the UI process's memory
where it was; a long row of second starts leaves the first copy with no more
open descriptors or threads than before.

KVOPS_LOAD_SECOND_STARTS sets the number of second starts (default 200)."""

import os
import unittest

from harness import E2ETestCase, wait_for

CALLS = 10000
SECOND_STARTS = int(os.environ.get("KVOPS_LOAD_SECOND_STARTS", "200"))
# Memory the allocator may keep after a burst without it being a leak.
RSS_SLACK_KB = 4096

# Every call of the mix settles; two of the five are refused on purpose.
BURST = r"""
const mix = [
  ["desktop_info", {}],
  ["desktop_status", {online: true, pending: 3}],
  ["desktop_update_state", {}],
  ["desktop_badge", {count: -1}],
  ["desktop_no_such_command", {}],
];
const total = %(calls)d, inFlight = %(in_flight)d;
let next = 0, ok = 0, refused = 0;
async function worker() {
  while (next < total) {
    const [name, args] = mix[next++ %% mix.length];
    const answer = await kvCall(name, args);
    if (answer.ok) ok++; else refused++;
  }
}
await Promise.all(Array.from({length: inFlight}, worker));
return {ok, refused};
"""


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


def open_fds(pid):
    # WebKit's memory pressure monitor opens these once, a while after the
    # first web process starts, and keeps them; they are not the second
    # starts' doing.
    monitor = ("/proc/meminfo", "/proc/zoneinfo", "/proc/%d/cgroup" % pid, "/sys/fs/cgroup/")
    count = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            count += not os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith(monitor)
        except OSError:
            pass
    return count


def threads(pid):
    return len(os.listdir("/proc/%d/task" % pid))


class LoadTest(E2ETestCase):
    def burst(self, calls, in_flight):
        return self.portal.value(BURST % {"calls": calls, "in_flight": in_flight}, timeout=300)

    def settled_rss_kb(self, pid):
        # Right after the first page the UI process still grows by 10 to 15 MB
        # (fonts, caches, WebKit's monitors) whether or not the page calls
        # anything; measure from where it comes to rest.
        samples = []

        def resting():
            samples.append(rss_kb(pid))
            return len(samples) > 1 and abs(samples[-1] - samples[-2]) < 256

        wait_for(resting, timeout=60, what="the UI process's memory to come to rest", interval=1)
        return samples[-1]

    def test_ten_thousand_bridge_calls_settle_and_memory_returns(self):
        app = self.app()
        self.portal.wait_page("/operator")
        pid = app.process.pid
        # A few calls first, so the bridge's own first-use set-up is not counted.
        self.assertEqual(self.burst(100, 8), {"ok": 60, "refused": 40})
        before = self.settled_rss_kb(pid)
        for in_flight in (64, 1, 64):
            with self.subTest(in_flight=in_flight):
                self.assertEqual(self.burst(CALLS, in_flight), {"ok": CALLS * 3 // 5, "refused": CALLS * 2 // 5})
        after = rss_kb(pid)
        print("\nUI process RSS: %d kB before, %d kB after %d calls" % (before, after, 3 * CALLS))
        self.assertLess(after - before, RSS_SLACK_KB, "RSS grew from %d kB to %d kB" % (before, after))
        self.assertTrue(app.running())

    def test_second_starts_leave_no_descriptors_or_threads_behind(self):
        first = self.app()
        self.portal.wait_page("/operator")
        pid = first.process.pid

        def second_start():
            second = self.app()
            self.assertEqual(second.wait_exit(timeout=60), 0, second.output())

        # The first second start sets up the bus side of the running copy.
        second_start()
        fds, tasks = open_fds(pid), threads(pid)
        for _ in range(SECOND_STARTS):
            second_start()
        # Threads of a pool may take a moment to end; wait for that, not for a time.
        try:
            wait_for(lambda: open_fds(pid) <= fds and threads(pid) <= tasks, timeout=60)
        except AssertionError:
            self.fail("descriptors %d -> %d, threads %d -> %d" % (fds, open_fds(pid), tasks, threads(pid)))
        print("\nfirst copy after %d second starts: %d descriptors (before %d), %d threads (before %d)"
              % (SECOND_STARTS, open_fds(pid), fds, threads(pid), tasks))
        self.assertTrue(first.running())


if __name__ == "__main__":
    unittest.main()
