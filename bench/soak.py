#!/usr/bin/python3
"""`make soak`: a whole shift in the life of the program, compressed only in
how busy the page is. The real korvane-ops runs under Xvfb in a private
session (tray host and notification server on its bus) against the local
HTTPS portal, showing an operator page that works like a busy portal:

  a status call every second, a badge and a notification every minute, a
  table of a few thousand rows replaced every few seconds, and a reload of
  the page every ten minutes.

Every 30 s it samples RSS, PSS, open descriptors and threads of each process
of the program's tree (the UI process, the web process, the network process).
At the end it prints, per process and figure, the slope per hour after the
first five minutes (a least-squares line through the samples), and writes
the samples (CSV) and a plot (PNG) under BUILDDIR/soak/.

Environment: KVOPS_SOAK_MINUTES (30), KVOPS_SOAK_SAMPLE_SECONDS (30),
KVOPS_SOAK_WARMUP_MINUTES (5).
Usage: bench/soak.py BUILDDIR"""

import csv
import os
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "tools", "portal"))

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Desktop, wait_for  # noqa: E402
from side_by_side import env_number, process_table  # noqa: E402
from testportal import Portal  # noqa: E402
from trayhost import TrayHost  # noqa: E402


MINUTES = env_number("KVOPS_SOAK_MINUTES", 30.0)
SAMPLE_SECONDS = env_number("KVOPS_SOAK_SAMPLE_SECONDS", 30.0)
WARMUP_MINUTES = env_number("KVOPS_SOAK_WARMUP_MINUTES", 5.0)
FIGURES = ("rss_kb", "pss_kb", "fds", "threads")

# The busy operator page. Every timer is the page's own: the driver only
# watches. Each reload starts the page again, timers and all.
PAGE = r"""<!doctype html>
<meta charset="utf-8"><title>Schichtbetrieb</title>
<h1>Leitstand</h1><p id="state"></p><table id="rows"></table>
<script>
(function () {
  "use strict";
  var call = window.__KV_OPS_INVOKE__;
  var calls = 0, failures = 0, minute = 0;
  function invoke(command, args) {
    if (typeof call !== "function") { ++failures; return; }
    call(command, args).then(function () { ++calls; }, function () { ++failures; });
  }
  setInterval(function () {
    invoke("desktop_status", { online: true, pending: calls % 50, unread: minute % 7 });
    document.getElementById("state").textContent = calls + " Aufrufe, " + failures + " Fehler";
  }, 1000);
  setInterval(function () {
    ++minute;
    invoke("desktop_badge", { count: minute % 100 });
    invoke("desktop_notify", { title: "Auftrag " + minute, body: "Neuer Auftrag eingegangen", url: "/operator" });
  }, 60000);
  function churn() {
    var table = document.createElement("table");
    table.id = "rows";
    for (var i = 0; i < 3000; ++i) {
      var row = table.insertRow();
      row.insertCell().textContent = "Flug " + (i + Math.floor(Math.random() * 1000));
      row.insertCell().textContent = new Date().toISOString();
      row.insertCell().textContent = Math.random().toString(36).slice(2);
    }
    document.getElementById("rows").replaceWith(table);
  }
  churn();
  setInterval(churn, 4000);
  setTimeout(function () { location.reload(); }, 600000);
})();
</script>
"""


# ------------------------------------------------------------------ sampling

def tree(root):
    """(pid, role) of `root` and its descendants; the role names the process
    by what it is (UI, web, network), so reloads and restarts of helpers
    continue one line."""
    kids = {}
    for pid, (ppid, comm, _, _) in process_table().items():
        kids.setdefault(ppid, []).append((pid, comm))
    found, todo = [], [(root, "ui")]
    while todo:
        pid, role = todo.pop()
        found.append((pid, role))
        for child, comm in kids.get(pid, []):
            name = comm.lower()
            todo.append((child, "network" if "network" in name else "web" if "web" in name else comm))
    return found


def sample(pid):
    figures = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as handle:
            for line in handle:
                name, _, rest = line.partition(":")
                if name in ("Rss", "Pss"):
                    figures[name.lower() + "_kb"] = int(rest.split()[0])
        figures["fds"] = len(os.listdir("/proc/%d/fd" % pid))
        figures["threads"] = len(os.listdir("/proc/%d/task" % pid))
    except OSError:
        return None
    return figures


def slope_per_hour(points):
    """Least-squares slope of (seconds, value) points, per hour."""
    if len(points) < 2:
        return None
    n = float(len(points))
    mean_t = sum(t for t, _ in points) / n
    mean_v = sum(v for _, v in points) / n
    var = sum((t - mean_t) ** 2 for t, _ in points)
    if var == 0:
        return None
    return sum((t - mean_t) * (v - mean_v) for t, v in points) / var * 3600.0


# ---------------------------------------------------------------------- plot

def plot(rows, roles, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return "no plot: python3-matplotlib is not installed"
    figure, axes = plt.subplots(2, 2, figsize=(12, 8))
    for axis, name, unit, scale in ((axes[0][0], "rss_kb", "RSS MiB", 1 / 1024.0),
                                    (axes[0][1], "pss_kb", "PSS MiB", 1 / 1024.0),
                                    (axes[1][0], "fds", "descriptors", 1),
                                    (axes[1][1], "threads", "threads", 1)):
        for role in roles:
            points = [(row["minute"], row[name] * scale) for row in rows if row["role"] == role]
            if points:
                axis.plot([p[0] for p in points], [p[1] for p in points], label=role)
        axis.axvline(WARMUP_MINUTES, color="grey", linestyle=":")
        axis.set_xlabel("Minuten")
        axis.set_ylabel(unit)
        axis.legend()
    figure.suptitle("korvane-ops über %.0f Minuten: busy operator page" % MINUTES)
    figure.tight_layout()
    figure.savefig(path, dpi=80)
    return None


# ----------------------------------------------------------------------- run

def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
    out_dir = os.path.join(build, "soak")
    os.makedirs(out_dir, exist_ok=True)
    root = tempfile.mkdtemp(prefix="kvops-soak-")
    portal = Portal(root)
    portal.pages["/operator"] = PAGE
    portal.start()
    desktop = Desktop()
    process = None
    rows = []
    try:
        desktop.start(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                      stdout=open(os.devnull, "w"), stderr=open(os.devnull, "w"))
        TrayHost(desktop).start_watcher()
        env = dict(desktop.env, KVOPS_PORTAL_URL=portal.url("/operator"), KVOPS_EXTRA_CA_FILE=portal.cert)
        log = open(desktop.path("program.log"), "w")
        process = subprocess.Popen([os.path.join(build, "korvane-ops")], env=env, stdout=log, stderr=log)
        wait_for(lambda: any(role == "web" for _, role in tree(process.pid)), timeout=60, what="the web process")
        started = time.monotonic()
        end = started + MINUTES * 60.0
        print("soak: %.0f minutes, a sample every %.0f s" % (MINUTES, SAMPLE_SECONDS), flush=True)
        next_sample = started
        while True:
            if process.poll() is not None:
                raise RuntimeError("the program ended during the soak (exit %s)" % process.returncode)
            now = time.monotonic()
            if now >= next_sample:
                minute = round((now - started) / 60.0, 2)
                # Processes of one role (two web processes for a moment, say) count together.
                sums = {}
                for pid, role in tree(process.pid):
                    figures = sample(pid)
                    if figures and role in ("ui", "web", "network"):
                        row = sums.setdefault(role, dict.fromkeys(FIGURES, 0))
                        for name in FIGURES:
                            row[name] += figures.get(name, 0)
                        row["pids"] = row.get("pids", "") + ("+" if row.get("pids") else "") + str(pid)
                rows.extend(dict(row, minute=minute, role=role) for role, row in sums.items())
                next_sample += SAMPLE_SECONDS
                if now >= end:
                    break
            time.sleep(max(0.0, min(next_sample, end) - time.monotonic()))
    finally:
        if process is not None and process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=20)
            except Exception:
                process.kill()
        desktop.close()
        portal.stop()
        shutil.rmtree(root, ignore_errors=True)

    csv_path = os.path.join(out_dir, "samples.csv")
    with open(csv_path, "w", newline="") as handle:
        writer = csv.DictWriter(handle, fieldnames=["minute", "role", "pids"] + list(FIGURES))
        writer.writeheader()
        writer.writerows(rows)
    roles = [role for role in ("ui", "web", "network") if any(row["role"] == role for row in rows)]
    print("\nSlope per hour after the first %.0f minutes (least squares over the samples):" % WARMUP_MINUTES)
    print("%-9s %14s %14s %14s %14s" % ("process", "RSS MB/h", "PSS MB/h", "fds/h", "threads/h"))
    for role in roles:
        later = [row for row in rows if row["role"] == role and row["minute"] >= WARMUP_MINUTES]
        cells = []
        for name in FIGURES:
            slope = slope_per_hour([(row["minute"] * 60.0, row[name]) for row in later])
            scale = 1 / 1024.0 if name.endswith("_kb") else 1
            cells.append("-" if slope is None else "%+.2f" % (slope * scale))
        print("%-9s %14s %14s %14s %14s" % tuple([role] + cells))
    problem = plot(rows, roles, os.path.join(out_dir, "soak.png"))
    print("\nWritten: %s%s" % (csv_path, "" if problem else ", " + os.path.join(out_dir, "soak.png")))
    if problem:
        print(problem)
    return 0


if __name__ == "__main__":
    sys.exit(main())
