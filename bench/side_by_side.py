#!/usr/bin/python3
"""Side-by-side benchmark of korvane-ops against the bare WebKitGTK window
(bench/bare_webkit.c), Chromium's app mode and GNOME Web's application mode,
all loading the demo operator page from the local HTTPS portal, in one run.

Each run gets a fresh desktop (Xvfb, private session bus, temporary HOME, so
every profile is new). Measured per run:
  start-up   process spawn to the page's load event; the page posts Date.now()
             and performance.now() to the portal, the driver took the wall
             clock just before spawning;
  memory     total PSS (smaps_rollup) of the whole process tree SETTLE s after
             the load report: the subject's descendants, orphans it left (the
             driver is their subreaper) and services its bus activated; and
             "own" memory, every physical page resident in that tree counted
             once (from pagemap, root only), which other programs on the
             machine do not move;
  idle CPU   user+system time of that tree (and, apart, of the X server) over
             the idle window after that;
  bridge     (korvane-ops and the bare window) a cheap command called from the
             page: per-call round trips serially, then calls per second with
             16 in flight.
Absolute figures on a shared 2-core machine are noise; the ratios of figures
taken side by side, interleaved run by run, are the result.

Environment: KVOPS_BENCH_RUNS (5), KVOPS_BENCH_IDLE_SECONDS (20),
KVOPS_BENCH_SETTLE_SECONDS (3), KVOPS_BENCH_VARIANTS=1 adds web view setting
variants, KVOPS_BENCH_NO_INSTALL=1 skips installing missing peers,
KVOPS_BENCH_ONLY=key,key limits the subjects (while working on the bench)."""

import array
import base64
import ctypes
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "tools", "portal"))

from harness import Desktop  # noqa: E402
from testportal import Portal  # noqa: E402


def env_number(name, default):
    value = os.environ.get(name)
    return type(default)(value) if value else default


RUNS = env_number("KVOPS_BENCH_RUNS", 5)
IDLE_SECONDS = env_number("KVOPS_BENCH_IDLE_SECONDS", 20.0)
SETTLE_SECONDS = env_number("KVOPS_BENCH_SETTLE_SECONDS", 3.0)
LOAD_TIMEOUT = 90
BRIDGE = {"warmup": 200, "serial": 10000, "coarse_batch": 50, "concurrent": 10000, "in_flight": 16}
BRIDGE_COMMAND = ("desktop_badge", {"count": 0})
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# A second start hands this link to the running copy.
HANDOVER_PATH = "/operator/handover"
HANDOVER_LINK = "korvane-ops://open?path=" + HANDOVER_PATH

# Reports load timing once the page has loaded, then waits for the driver's
# go: nothing, or a bridge benchmark to run and report.
BENCH_SCRIPT = r"""
<script>
(function () {
  "use strict";
  var instance = Math.random().toString(36).slice(2);
  function post(value) {
    value.instance = instance;
    return fetch("/report", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(value) });
  }
  function transport(spec) {
    if (spec.transport === "bare") {
      var handlers = window.webkit && window.webkit.messageHandlers;
      if (!handlers || !handlers.kvbench) return null;
      return function () { return handlers.kvbench.postMessage({ command: spec.command, args: spec.args }); };
    }
    if (typeof window.__KV_OPS_INVOKE__ !== "function") return null;
    return function () { return window.__KV_OPS_INVOKE__(spec.command, spec.args); };
  }
  // The smallest step of performance.now() over a few ticks.
  function clockStep() {
    var step = Infinity, last = performance.now();
    for (var ticks = 0, i = 0; ticks < 10 && i < 1e7; ++i) {
      var now = performance.now();
      if (now !== last) { step = Math.min(step, now - last); last = now; ++ticks; }
    }
    return step;
  }
  async function bridge(spec) {
    var call = transport(spec);
    if (!call) return { kind: "bridge", skipped: "window.__KV_OPS_INVOKE__ is not there" };
    var first;
    try { first = await call(); } catch (error) { return { kind: "bridge", skipped: "the call fails: " + String(error && error.message || error) }; }
    var i;
    for (i = 0; i < spec.warmup; ++i) await call();
    // Per-call round trips where the clock is fine enough; else (WebKit
    // rounds to 1 ms) per-call means over batches that span several steps.
    var step = clockStep(), batch = step > 0.02 ? spec.coarse_batch : 1, samples = [];
    for (i = 0; i < spec.serial; i += batch) {
      var start = performance.now();
      for (var j = 0; j < batch; ++j) await call();
      samples.push((performance.now() - start) / batch);
    }
    var started = 0, begin = performance.now();
    async function lane() { while (started < spec.concurrent) { ++started; await call(); } }
    var lanes = [];
    for (i = 0; i < spec.in_flight; ++i) lanes.push(lane());
    await Promise.all(lanes);
    var seconds = (performance.now() - begin) / 1000;
    return { kind: "bridge", first_value: first === undefined ? "undefined" : JSON.stringify(first), samples_ms: samples, batch: batch, clock_step_ms: step, calls_per_second: spec.concurrent / seconds };
  }
  addEventListener("load", function () {
    var now = performance.now();
    post({ kind: "load", wall_ms: Date.now(), perf_now_ms: now, user_agent: navigator.userAgent });
    fetch("/bench/go", { cache: "no-store" }).then(function (response) { return response.json(); }).then(function (go) {
      if (go && go.bridge) return bridge(go.bridge).then(post);
    });
  });
})();
</script>
"""


# ---------------------------------------------------------------- processes

def set_child_subreaper():
    """Orphans of a subject (double-forked helpers) become our children, so
    they stay countable in its tree."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except OSError:
        pass


def process_table():
    """pid -> (ppid, comm, cpu ticks, state)."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as handle:
                data = handle.read()
        except OSError:
            continue
        close = data.rfind(")")
        comm = data[data.find("(") + 1:close]
        fields = data[close + 2:].split()
        table[int(name)] = (int(fields[1]), comm, int(fields[11]) + int(fields[12]), fields[0])
    return table


def descendants(roots, table):
    children = {}
    for pid, (ppid, _, _, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = set(), list(roots)
    while todo:
        pid = todo.pop()
        if pid in found or pid not in table:
            continue
        found.add(pid)
        todo.extend(children.get(pid, []))
    return found


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as handle:
            return handle.read().split(b"\0")
    except OSError:
        return []


def memory_kb(pid):
    """PSS and anonymous PSS kB of one process (smaps_rollup)."""
    values = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as handle:
            for line in handle:
                name, _, rest = line.partition(":")
                if name in ("Pss", "Pss_Anon"):
                    values[name] = int(rest.split()[0])
    except OSError:
        pass
    return values.get("Pss", 0), values.get("Pss_Anon", 0)


def resident_frames(pid, frames):
    """Adds the physical page frames that `pid` has resident to `frames`
    (root only: without CAP_SYS_ADMIN pagemap hides frame numbers). Only
    mappings with resident pages are read: JavaScriptCore reserves gigabytes
    of address space it never touches."""
    page = os.sysconf("SC_PAGE_SIZE")
    mask = (1 << 55) - 1
    try:
        with open("/proc/%d/smaps" % pid) as handle:
            lines = handle.read().splitlines()
        pagemap = open("/proc/%d/pagemap" % pid, "rb")
    except OSError:
        return
    with pagemap:
        span = None
        for line in lines:
            head = line.split(None, 1)
            if not head:
                continue
            if not head[0].endswith(":"):
                low, _, high = head[0].partition("-")
                span = (int(low, 16), int(high, 16)) if high else None
            elif head[0] == "Rss:" and span and int(head[1].split()[0]) > 0:
                pagemap.seek(span[0] // page * 8)
                entries = array.array("Q")
                entries.frombytes(pagemap.read((span[1] - span[0]) // page * 8))
                frames.update(entry & mask for entry in entries if entry >> 63)


def role(pid, comm):
    """A short name for the breakdown: the program, or its kind of helper."""
    # Chromium rewrites its command line into one string.
    for arg in b" ".join(cmdline(pid)).split():
        if arg.startswith(b"--type="):
            return comm + ":" + arg[7:].decode(errors="replace")
    return comm


class Tree:
    """The process tree of one subject in its own desktop."""

    def __init__(self, root_pid, bus_pid, infrastructure):
        self.root_pid = root_pid
        self.bus_pid = bus_pid
        self.infrastructure = set(infrastructure) | {os.getpid()}

    def pids(self, table=None):
        table = table or process_table()
        orphans = [pid for pid, entry in table.items() if entry[0] == os.getpid() and pid not in self.infrastructure]
        pids = descendants([self.root_pid, self.bus_pid] + orphans, table)
        pids.discard(self.bus_pid)
        return pids

    def cpu_ticks(self):
        table = process_table()
        return {pid: table[pid][2] for pid in self.pids(table)}

    def memory(self):
        table = process_table()
        parts = []
        for pid in sorted(self.pids(table)):
            if table[pid][3] == "Z":
                continue
            pss, pss_anon = memory_kb(pid)
            parts.append({"pid": pid, "role": role(pid, table[pid][1]), "pss_kb": pss, "pss_anon_kb": pss_anon})
        return parts

    def own_kb(self):
        """Every physical page the tree has resident, counted once: what it
        holds whoever else runs. PSS divides library pages with every other
        process that maps them, so other people's WebKit processes on a
        shared machine make a WebKit tree's PSS up to 50 MiB smaller."""
        if os.geteuid() != 0:
            return None
        table = process_table()
        frames = set()
        for pid in self.pids(table):
            if table[pid][3] != "Z":
                resident_frames(pid, frames)
        return len(frames) * os.sysconf("SC_PAGE_SIZE") // 1024


def cpu_seconds_between(before, after):
    # A process that started within the window counts from zero; one that
    # ended within it is lost (none of the subjects ends helpers when idle).
    return sum(ticks - before.get(pid, 0) for pid, ticks in after.items()) / CLOCK_TICKS


def process_ticks(pid):
    entry = process_table().get(pid)
    return entry[2] if entry else 0


def stop_tree(process, tree):
    """SIGTERM to the subject, then SIGKILL to whatever of its tree is left."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
    for _ in range(50):
        left = [pid for pid in tree.pids() if pid != os.getpid()]
        if not left:
            break
        for pid in left:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        time.sleep(0.1)
    if process.poll() is None:
        process.kill()
        process.wait()
    reap_orphans()


def reap_orphans():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


# ------------------------------------------------------------------- portal

class BenchPortal:
    """The local HTTPS portal serving the demo operator page with the bench
    script; /bench/go holds the page until the driver says what comes next."""

    def __init__(self, directory):
        self.portal = Portal(directory)
        with open(os.path.join(SOURCE, "demo", "operator.html"), encoding="utf-8") as handle:
            html = handle.read()
        marker = "</body>"
        page = html.replace(marker, BENCH_SCRIPT + marker) if marker in html else html + BENCH_SCRIPT
        self.portal.pages["/operator"] = page
        self.portal.pages[HANDOVER_PATH] = page
        self.portal.pages["/bench/go"] = self._go
        self._lock = threading.Lock()
        self._go_event = threading.Event()
        self._go_value = None

    def _go(self, _handler):
        with self._lock:
            event = self._go_event
        event.wait(timeout=IDLE_SECONDS + SETTLE_SECONDS + 120)
        with self._lock:
            value = self._go_value if event is self._go_event else None
        return 200, json.dumps(value), "application/json"

    def start(self):
        self.portal.start()
        return self

    def stop(self):
        self.release(None)
        self.portal.stop()

    @property
    def url(self):
        return self.portal.url("/operator")

    @property
    def cert(self):
        return self.portal.cert

    def new_run(self):
        """Forgets what earlier runs reported and frees their waiting pages."""
        with self._lock:
            self._go_event.set()
            self._go_event = threading.Event()
            self._go_value = None
        while not self.portal.reports.empty():
            self.portal.reports.get_nowait()

    def release(self, value):
        with self._lock:
            self._go_value = value
            self._go_event.set()

    def wait_report(self, kind, timeout, instance=None):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no %s report within %d s" % (kind, timeout))
            try:
                report = self.portal.reports.get(timeout=left)
            except Exception:
                continue
            if isinstance(report, dict) and report.get("kind") == kind and (
                    instance is None or report.get("instance") == instance):
                return report


# ----------------------------------------------------------------- subjects

def spki_pin(cert):
    """Base64 SHA-256 of the certificate's public key, as Chromium takes it."""
    key = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"], check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key, check=True,
                         capture_output=True).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der, check=True,
                            capture_output=True).stdout
    return base64.b64encode(digest).decode()


class Subject:
    """One program under test; `command` gives argv and environment for a run
    in `desktop`."""

    def __init__(self, key, label, command, packages=(), bridge=None, note="", handover=False):
        self.key = key
        self.handover = handover
        self.label = label
        self.command = command
        self.packages = packages
        self.bridge = bridge  # "kv", "bare" or None
        self.skipped = None
        self.note = note


def korvane_command(build, extra_args=(), extra_env=None):
    def command(desktop, portal):
        env = dict(desktop.env, KVOPS_PORTAL_URL=portal.url, KVOPS_EXTRA_CA_FILE=portal.cert)
        env.update(extra_env or {})
        return [os.path.join(build, "korvane-ops")] + list(extra_args), env
    return command


def bare_command(build, extra_args=()):
    def command(desktop, portal):
        return [os.path.join(build, "bare_webkit"), portal.url, "--cert", portal.cert] + list(extra_args), dict(desktop.env)
    return command


def chromium_command(pin):
    def command(desktop, portal):
        args = ["chromium", "--app=" + portal.url, "--user-data-dir=" + desktop.path("chromium-profile"),
                "--password-store=basic", "--no-first-run", "--no-default-browser-check",
                "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-gpu",
                "--window-size=1440,900", "--ignore-certificate-errors-spki-list=" + pin]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        return args, dict(desktop.env)
    return command


def epiphany_command(desktop, portal):
    # Application mode wants a profile folder named after the web app with an
    # empty .app file in it.
    profile = desktop.path("home", ".local", "share", "org.gnome.Epiphany.WebApp_kvbench")
    os.makedirs(profile, exist_ok=True)
    open(os.path.join(profile, ".app"), "w").close()
    # GNOME Web has no switch to trust one certificate: in a private mount
    # namespace of its own, the system CA bundle it reads gets the portal's
    # certificate added.
    bundle = desktop.path("ca-bundle.crt")
    with open(bundle, "w") as out:
        for name in ("/etc/ssl/certs/ca-certificates.crt", portal.cert):
            with open(name) as handle:
                out.write(handle.read())
    script = 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"'
    args = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, bundle,
            "epiphany-browser", "--application-mode", "--profile=" + profile, portal.url]
    return args, dict(desktop.env)


def ensure_peer(subject):
    """Installs a missing peer from Debian's packages when we may; else says
    why it is skipped."""
    program = shutil.which(subject.packages[0][1])
    if program:
        return
    if os.environ.get("KVOPS_BENCH_NO_INSTALL"):
        subject.skipped = "not installed (KVOPS_BENCH_NO_INSTALL set)"
        return
    if os.geteuid() != 0:
        subject.skipped = "not installed, and installing needs root"
        return
    names = [package for package, _ in subject.packages]
    print("bench: installing %s from Debian's packages" % " ".join(names), flush=True)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    lock = ["-o", "DPkg::Lock::Timeout=600"]
    subprocess.run(["apt-get"] + lock + ["update", "-qq"], env=env, check=False)
    result = subprocess.run(["apt-get"] + lock + ["install", "-y", "-qq", "--no-install-recommends"] + names,
                            env=env, capture_output=True, text=True)
    if result.returncode != 0 or not shutil.which(subject.packages[0][1]):
        tail = (result.stderr or result.stdout).strip().splitlines()[-1:] or ["unknown error"]
        subject.skipped = "apt-get install %s failed: %s" % (" ".join(names), tail[0])


# -------------------------------------------------------------------- runs

def one_run(subject, portal, measure_idle, bridge):
    """Starts `subject` in a fresh desktop; returns its figures."""
    desktop = Desktop()
    xvfb, bus = desktop._processes[0], desktop._processes[1]  # the harness starts them in this order
    result = {}
    process = None
    tree = None
    try:
        argv, env = subject.command(desktop, portal)
        portal.new_run()
        log = open(desktop.path("subject.log"), "w")
        spawned = time.time()
        process = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        tree = Tree(process.pid, bus.pid, [xvfb.pid, bus.pid])
        try:
            load = portal.wait_report("load", LOAD_TIMEOUT)
        except TimeoutError as error:
            with open(desktop.path("subject.log"), errors="replace") as handle:
                output = handle.read()[-2000:]
            raise RuntimeError("%s: %s; its output ends:\n%s" % (subject.label, error, output))
        loaded = time.monotonic()
        result["startup_ms"] = load["wall_ms"] - spawned * 1000.0
        result["navigation_to_load_ms"] = load["perf_now_ms"]
        result["user_agent"] = load.get("user_agent")
        if subject.handover:
            portal.release(None)
            result.update(hand_over(argv, env, portal, load.get("instance"), desktop))
            return result
        if measure_idle:
            time.sleep(max(0.0, loaded + SETTLE_SECONDS - time.monotonic()))
            parts = tree.memory()
            result["pss_mib"] = sum(part["pss_kb"] for part in parts) / 1024.0
            own = tree.own_kb()
            result["own_mib"] = None if own is None else own / 1024.0
            result["processes"] = parts
            cpu_before, x_before = tree.cpu_ticks(), process_ticks(xvfb.pid)
            time.sleep(IDLE_SECONDS)
            cpu_after, x_after = tree.cpu_ticks(), process_ticks(xvfb.pid)
            result["idle_cpu_s"] = cpu_seconds_between(cpu_before, cpu_after)
            result["idle_xvfb_cpu_s"] = (x_after - x_before) / CLOCK_TICKS
        if bridge:
            spec = dict(BRIDGE, transport=bridge, command=BRIDGE_COMMAND[0], args=BRIDGE_COMMAND[1])
            portal.release({"bridge": spec})
            report = portal.wait_report("bridge", 300, instance=load.get("instance"))
            if report.get("skipped"):
                result["bridge_skipped"] = report["skipped"]
            else:
                samples = sorted(report["samples_ms"])
                result["bridge_median_us"] = statistics.median(samples) * 1000.0
                result["bridge_p99_us"] = samples[min(len(samples) - 1, int(round(0.99 * (len(samples) - 1))))] * 1000.0
                result["bridge_calls_per_s"] = report["calls_per_second"]
                result["bridge_first_value"] = report.get("first_value")
                result["bridge_batch"] = report["batch"]
                result["bridge_clock_step_ms"] = report["clock_step_ms"]
        else:
            portal.release(None)
    finally:
        if process is not None:
            stop_tree(process, tree)
        desktop.close()
        reap_orphans()
    return result


def hand_over(argv, env, portal, first_instance, desktop):
    """A second start with a link while the first copy runs: spawn to the
    second process's exit, and spawn to the load event of the linked page in
    the running copy."""
    with open(desktop.path("second.log"), "w") as log:
        spawned = time.time()
        second = subprocess.Popen(argv + [HANDOVER_LINK], env=env, stdout=log, stderr=subprocess.STDOUT)
        code = second.wait(timeout=LOAD_TIMEOUT)
        exited = time.time()
    if code != 0:
        raise RuntimeError("the second start ended with %d" % code)
    while True:
        load = portal.wait_report("load", LOAD_TIMEOUT)
        if load.get("instance") != first_instance:
            break
    return {"handover_exit_ms": (exited - spawned) * 1000.0, "handover_page_ms": load["wall_ms"] - spawned * 1000.0}


def summary(values):
    values = [value for value in values if value is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "n": len(values)}


def measure(subjects, portal, runs):
    """The first start of every subject, then `runs` rounds that take the
    subjects in turn, so that drift of the machine hits all alike."""
    results = {subject.key: {"first": None, "runs": [], "errors": []} for subject in subjects}
    active = [subject for subject in subjects if not subject.skipped]
    for subject in active:
        print("bench: first start of %s" % subject.label, flush=True)
        try:
            results[subject.key]["first"] = one_run(subject, portal, measure_idle=False, bridge=None)
        except Exception as error:  # a peer that fails is reported, not fatal
            results[subject.key]["errors"].append(str(error))
    for index in range(runs):
        for subject in active:
            print("bench: run %d/%d: %s" % (index + 1, runs, subject.label), flush=True)
            try:
                results[subject.key]["runs"].append(one_run(subject, portal, True, subject.bridge))
            except Exception as error:
                results[subject.key]["errors"].append(str(error))
    for subject in subjects:
        entry = results[subject.key]
        runs_ = entry["runs"]
        entry["label"] = subject.label
        entry["note"] = subject.note
        if subject.skipped:
            entry["skipped"] = subject.skipped
        elif not runs_ and entry["errors"]:
            entry["skipped"] = "failed: " + entry["errors"][0].splitlines()[0]
        for name in ("startup_ms", "handover_exit_ms", "handover_page_ms", "pss_mib", "own_mib", "idle_cpu_s", "idle_xvfb_cpu_s", "bridge_median_us",
                     "bridge_p99_us", "bridge_calls_per_s"):
            entry[name] = summary([run.get(name) for run in runs_])
        skips = {run["bridge_skipped"] for run in runs_ if run.get("bridge_skipped")}
        if skips:
            entry["bridge_skipped"] = sorted(skips)[0]
        if entry["first"]:
            entry["first_startup_ms"] = entry["first"]["startup_ms"]
    return results


# -------------------------------------------------------------------- sizes

def stripped_size(path):
    if not os.path.exists(path):
        return None
    with tempfile.TemporaryDirectory() as directory:
        target = os.path.join(directory, "stripped")
        subprocess.run(["strip", "-o", target, path], check=True, capture_output=True)
        return os.path.getsize(target)


def installed_tree_size(build):
    """Bytes that `cmake --install --strip` puts under a fresh prefix."""
    with tempfile.TemporaryDirectory() as prefix:
        result = subprocess.run(["cmake", "--install", build, "--prefix", prefix, "--strip"], capture_output=True,
                                text=True)
        if result.returncode != 0:
            return None
        total = 0
        for root, _, files in os.walk(prefix):
            for name in files:
                path = os.path.join(root, name)
                if not os.path.islink(path):
                    total += os.path.getsize(path)
        return total


def package_sizes(packages):
    """Installed-Size (KiB) of those of `packages` that are installed."""
    result = subprocess.run(["dpkg-query", "-W", "-f=${Package}\t${db:Status-Abbrev}\t${Installed-Size}\n"] + list(packages),
                            capture_output=True, text=True)
    sizes = {}
    for line in result.stdout.splitlines():
        name, status, size = (line.split("\t") + ["", ""])[:3]
        if status.startswith("ii") and size:
            sizes[name] = int(size) * 1024
    return sizes


def sizes(build, chromium_packages, epiphany_packages):
    out = {}
    # The program is its launcher and its shell module together.
    parts = [stripped_size(os.path.join(build, name)) for name in ("korvane-ops", "libkorvane-ops-shell.so")]
    out["korvane-ops"] = {"stripped_bytes": None if None in parts else sum(parts),
                          "installed_bytes": installed_tree_size(build)}
    bare = os.path.join(build, "bare_webkit")
    out["bare"] = {"stripped_bytes": stripped_size(bare)}
    for key, packages in (("chromium", chromium_packages), ("epiphany", epiphany_packages),
                          ("webkitgtk", ("libwebkit2gtk-4.1-0", "libjavascriptcoregtk-4.1-0"))):
        found = package_sizes(packages)
        out[key] = {"installed_bytes": sum(found.values()) if found else None, "packages": found}
    return out


# ------------------------------------------------------------------- output

def fmt(entry, name, digits=0, scale=1.0):
    value = entry.get(name) if entry else None
    if not value:
        return "-"
    pattern = "%%.%df" % digits
    return "%s (%s-%s)" % (pattern % (value["median"] * scale), pattern % (value["min"] * scale),
                           pattern % (value["max"] * scale))


def ratio(ours, theirs, name):
    return ratio_of(ours, name, theirs, name)


def ratio_of(ours, name, theirs, their_name):
    a = ours.get(name) if ours else None
    b = theirs.get(their_name) if theirs else None
    if not a or not b or not b["median"]:
        return None
    return a["median"] / b["median"]


def idle_pair(ours, theirs):
    a = ours.get("idle_cpu_s") if ours else None
    b = theirs.get("idle_cpu_s") if theirs else None
    return None if not a or not b else (a["median"], b["median"])


def mib(value):
    if value is None:
        return "-"
    if value < 1048576:
        return "%.0f KiB" % (value / 1024.0)
    return "%.1f MiB" % (value / 1048576.0)


def render(results, variants, size_info, environment):
    lines = []
    add = lines.append
    add("")
    add("Korvane Ops side by side (%s)" % environment["when"])
    add("Machine: %d cores, Xvfb with software rendering (%s); absolute figures are noise here, the ratios count."
        % (environment["cores"], environment["renderer"]))
    add("Median (min-max) of %d runs; each run a fresh desktop and profile. Start-up: spawn to the page's load event."
        % RUNS)
    add("Memory: PSS of the whole process tree %.0f s after load. Idle CPU: CPU seconds of the tree over %.0f s after that"
        % (SETTLE_SECONDS, IDLE_SECONDS))
    add("(KVOPS_BENCH_IDLE_SECONDS; the issue's window is 60 s), X server apart. First: first start in this bench run.")
    add("Own: every physical page resident in the tree counted once (pagemap); unlike PSS it does not shrink when")
    add("other WebKit programs run on the machine at the same time (they share the library pages that PSS divides).")
    add("")
    header = "%-30s %-18s %-6s %-18s %-18s %-17s %-16s" % ("subject", "start-up ms", "first", "PSS MiB", "own MiB",
                                                            "idle CPU s", "Xvfb CPU s")
    add(header)
    add("-" * len(header))
    for key, entry in list(results.items()) + list(variants.items()):
        if entry.get("skipped"):
            add("%-30s skipped: %s" % (entry["label"], entry["skipped"]))
            continue
        first = entry.get("first_startup_ms")
        add("%-30s %-18s %-6s %-18s %-18s %-17s %-16s" % (
            entry["label"], fmt(entry, "startup_ms"), "-" if first is None else "%.0f" % first,
            fmt(entry, "pss_mib"), fmt(entry, "own_mib"), fmt(entry, "idle_cpu_s", 2), fmt(entry, "idle_xvfb_cpu_s", 2)))
        for error in entry.get("errors", []):
            add("%-30s   error in a run: %s" % ("", error.splitlines()[0]))
    handover = results.get("korvane-ops-handover")
    if handover and not handover.get("skipped"):
        add("%-30s to exit %s ms, to the linked page's load event %s ms" % (
            "  hand-over (second start)", fmt(handover, "handover_exit_ms"), fmt(handover, "handover_page_ms")))
    notes = [entry for entry in list(results.values()) + list(variants.values()) if entry.get("note")]
    for entry in notes:
        add("  %s: %s" % (entry["label"], entry["note"]))

    add("")
    add("Bridge: %s %s from the page, serial round trip, then calls/s with %d in flight"
        % (BRIDGE_COMMAND[0], json.dumps(BRIDGE_COMMAND[1]), BRIDGE["in_flight"]))
    add("(korvane-ops: window.__KV_OPS_INVOKE__; bare: script message with reply answered with null).")
    header = "%-30s %-22s %-22s %-22s" % ("subject", "median us", "p99 us", "calls/s")
    add(header)
    add("-" * len(header))
    for key in ("korvane-ops", "bare"):
        entry = results.get(key)
        if not entry:
            continue
        if entry.get("skipped"):
            add("%-30s skipped: %s" % (entry["label"], entry["skipped"]))
        elif entry.get("bridge_skipped") and not entry.get("bridge_median_us"):
            add("%-30s skipped: %s" % (entry["label"], entry["bridge_skipped"]))
        else:
            add("%-30s %-22s %-22s %-22s" % (entry["label"], fmt(entry, "bridge_median_us"), fmt(entry, "bridge_p99_us"),
                                             fmt(entry, "bridge_calls_per_s")))
    batches = {run.get("bridge_batch") for entry in results.values() for run in entry.get("runs", [])
               if run.get("bridge_batch")}
    if batches - {1}:
        add("(WebKit rounds performance.now() to 1 ms: median and p99 are of per-call means over batches of %s serial calls)"
            % "/".join(str(batch) for batch in sorted(batches)))

    add("")
    add("Size")
    ours = size_info["korvane-ops"]
    add("  korvane-ops stripped %s (target <= 2 MB); `cmake --install --strip` tree %s"
        % (mib(ours["stripped_bytes"]), mib(ours["installed_bytes"])))
    add("  bare WebKitGTK window stripped %s" % mib(size_info["bare"]["stripped_bytes"]))
    for key, label in (("chromium", "Chromium packages"), ("epiphany", "GNOME Web packages"),
                       ("webkitgtk", "WebKitGTK 4.1 + JavaScriptCore (shared by korvane-ops, bare and GNOME Web)")):
        info = size_info[key]
        add("  %s installed %s %s" % (label, mib(info["installed_bytes"]),
                                      "(" + ", ".join(sorted(info["packages"])) + ")" if info["packages"] else ""))

    add("")
    ours = results.get("korvane-ops")
    hidden = results.get("korvane-ops-hidden")
    handover = results.get("korvane-ops-handover")
    bare = results.get("bare")
    chromium = results.get("chromium")
    epiphany = results.get("epiphany")
    unsandboxed = variants.get("korvane-ops-no-sandbox")
    rows = [
        ("start-up", "ours / bare WebKitGTK", ratio(ours, bare, "startup_ms"), 0.9),
        ("start-up", "ours / Chromium app", ratio(ours, chromium, "startup_ms"), 0.9),
        ("start-up", "ours / GNOME Web app", ratio(ours, epiphany, "startup_ms"), 0.45),
        ("hand-over", "second start to exit / start", ratio_of(handover, "handover_exit_ms", ours, "startup_ms"), 0.15),
        ("hand-over", "second start to page / start", ratio_of(handover, "handover_page_ms", ours, "startup_ms"), 0.5),
        ("memory", "PSS ours / bare WebKitGTK", ratio(ours, bare, "pss_mib"), 0.9),
        ("memory", "PSS ours / Chromium app", ratio(ours, chromium, "pss_mib"), 0.9),
        ("memory", "PSS ours / GNOME Web app", ratio(ours, epiphany, "pss_mib"), None),
        ("memory", "own ours / bare WebKitGTK", ratio(ours, bare, "own_mib"), 0.8),
        ("memory", "own ours / Chromium app", ratio(ours, chromium, "own_mib"), 0.75),
        ("memory", "own ours / GNOME Web app", ratio(ours, epiphany, "own_mib"), None),
        ("idle CPU", "ours shown vs bare WebKitGTK", idle_pair(ours, bare), None),
        ("idle CPU", "ours shown vs Chromium app", idle_pair(ours, chromium), 1.0),
        ("idle CPU", "ours hidden vs Chromium app", idle_pair(hidden, chromium), 1.0),
        ("idle CPU", "ours shown vs GNOME Web app", idle_pair(ours, epiphany), None),
        ("bridge", "median round trip ours / bare", ratio(ours, bare, "bridge_median_us"), 1.2),
        ("bridge", "p99 round trip ours / bare", ratio(ours, bare, "bridge_p99_us"), None),
        ("bridge", "calls/s ours / bare", ratio(ours, bare, "bridge_calls_per_s"), None),
        ("sandbox", "start-up ours / without sandbox", ratio(ours, unsandboxed, "startup_ms"), 1.10),
        ("sandbox", "own memory ours / without", ratio(ours, unsandboxed, "own_mib"), 1.05),
        ("sandbox", "PSS ours / without sandbox", ratio(ours, unsandboxed, "pss_mib"), None),
    ]
    header = "%-10s %-32s %-12s %-14s %s" % ("ratio", "", "measured", "target", "met")
    add(header)
    add("-" * len(header))
    for group, name, value, target in rows:
        if isinstance(value, tuple):
            # Idle CPU is near zero for several subjects: the two figures, not
            # their ratio; "no more than" within one clock tick.
            shown, met = "%.2f/%.2f s" % value, value[0] <= value[1] + 1.0 / CLOCK_TICKS
            target_text = "ours <= theirs"
        else:
            shown = "-" if value is None else "%.2f" % value
            met = value is not None and target is not None and value <= target
            target_text = "-" if target is None else "<= %.2f" % target
        add("%-10s %-32s %-12s %-14s %s" % (group, name, shown, target_text,
                                            "" if value is None or target is None else ("yes" if met else "no")))
    stripped = size_info["korvane-ops"]["stripped_bytes"]
    add("%-10s %-32s %-12s %-14s %s" % ("size", "ours stripped MB", "-" if stripped is None else "%.2f" % (stripped / 1e6),
                                        "<= 2.00", "" if stripped is None else ("yes" if stripped <= 2e6 else "no")))
    for key, entry in list(results.items()) + list(variants.items()):
        if entry.get("skipped"):
            add("(%s skipped: %s)" % (entry["label"], entry["skipped"]))
    return "\n".join(lines)


def renderer_name():
    if os.path.exists("/dev/dri"):
        return "Xvfb's GLX is Mesa's software renderer; a GPU render node exists"
    return "Mesa software GL, no GPU render node"


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build-bench"))
    out_dir = os.path.join(build, "bench")
    os.makedirs(out_dir, exist_ok=True)
    set_child_subreaper()

    chromium_packages = ("chromium", "chromium-common", "chromium-sandbox", "chromium-l10n")
    epiphany_packages = ("epiphany-browser", "epiphany-browser-data")
    root = tempfile.mkdtemp(prefix="kvops-bench-")
    portal = BenchPortal(root).start()
    try:
        subjects = [
            Subject("korvane-ops", "korvane-ops", korvane_command(build), bridge="kv"),
            Subject("korvane-ops-hidden", "korvane-ops --hidden", korvane_command(build, ["--hidden"])),
            Subject("korvane-ops-handover", "korvane-ops, second start", korvane_command(build), handover=True,
                    note="a second start with " + HANDOVER_LINK + " while the first copy shows its page"),
            Subject("bare", "bare WebKitGTK window", bare_command(build), bridge="bare"),
            Subject("chromium", "Chromium --app", chromium_command(spki_pin(portal.cert)),
                    packages=[("chromium", "chromium")], note="own NSS stack; certificate pinned by SPKI"),
            Subject("epiphany", "GNOME Web app mode", epiphany_command,
                    packages=[("epiphany-browser", "epiphany-browser")],
                    note="started through unshare+mount (a few ms) to trust the portal certificate; "
                         "window at GNOME Web's default size, the others 1440x900"),
        ]
        # What the web view's settings could save: WebKit's own switch for
        # the acceleration policy "never" applied to korvane-ops unchanged.
        variants = [Subject("korvane-ops-no-compositing", "korvane-ops, acceleration off",
                            korvane_command(build, extra_env={"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
                            note="WEBKIT_DISABLE_COMPOSITING_MODE=1, the policy WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER"),
                    # What the web process sandbox costs: the program unchanged
                    # with WebKit's own switch, which the program never sets.
                    Subject("korvane-ops-no-sandbox", "korvane-ops, no sandbox",
                            korvane_command(build, extra_env={"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}),
                            note="WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1: no bubblewrap, no D-Bus proxy")]
        if os.environ.get("KVOPS_BENCH_VARIANTS"):
            variants += [
                Subject("bare-accel-never", "bare, acceleration never", bare_command(build, ["--accel", "never"])),
                Subject("bare-cache-document", "bare, cache document browser",
                        bare_command(build, ["--cache", "document"])),
                Subject("bare-cache-viewer", "bare, cache document viewer", bare_command(build, ["--cache", "viewer"])),
            ]
        only = [key for key in os.environ.get("KVOPS_BENCH_ONLY", "").split(",") if key]
        for subject in subjects + variants:
            if only and subject.key not in only:
                subject.skipped = "not in KVOPS_BENCH_ONLY"
            elif subject.packages:
                ensure_peer(subject)
            if subject.key == "epiphany" and not subject.skipped and os.geteuid() != 0:
                subject.skipped = "trusting the portal certificate needs a private mount namespace (root)"
        started = time.strftime("%Y-%m-%d %H:%M:%S")
        environment = {"when": started, "cores": os.cpu_count(), "renderer": renderer_name(),
                       "kernel": platform.release(), "runs": RUNS, "idle_seconds": IDLE_SECONDS,
                       "settle_seconds": SETTLE_SECONDS, "bridge": dict(BRIDGE, command=BRIDGE_COMMAND[0],
                                                                         args=BRIDGE_COMMAND[1])}
        results = measure(subjects + variants, portal, RUNS)
        variant_results = {subject.key: results.pop(subject.key) for subject in variants}
        size_info = sizes(build, chromium_packages, epiphany_packages)
    finally:
        portal.stop()
        shutil.rmtree(root, ignore_errors=True)

    table = render(results, variant_results, size_info, environment)
    print(table, flush=True)
    with open(os.path.join(out_dir, "side_by_side.json"), "w") as handle:
        json.dump({"environment": environment, "subjects": results, "variants": variant_results,
                   "sizes": size_info, "table": table}, handle, indent=1)
    with open(os.path.join(out_dir, "side_by_side.txt"), "w") as handle:
        handle.write(table + "\n")
    print("\nWritten: %s" % os.path.join(out_dir, "side_by_side.json"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
