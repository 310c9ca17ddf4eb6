#!/usr/bin/python3
"""The station's costs, side by side in one run (a benchmark, not a test):

    tests/bench/station/station_bench.py idle [SECONDS]      serve vs watch on one instrument
    tests/bench/station/station_bench.py load [SECONDS]      wrk on /metrics and /status.json
    tests/bench/station/station_bench.py soak [MINUTES]      unplug/replug, broker restarts

idle: CPU share of a core, context switches per second (every thread) and
RSS of `watch` and of `serve` (one instrument each, devsim), measured over
the same SECONDS (60) at the same time; the station may cost 1.5 times watch.
load: wrk, 50 connections for SECONDS (20) on loopback, against each route;
requests per second, p99 latency, and devsim's poll intervals during the
load against those before it. soak: MINUTES (30) of serve with --mqtt and
--log: the instrument unplugged for 10 s every minute, the broker restarted
every five; RSS and open descriptors sampled, the log checked for whole
rows and for gaps while the instrument was up.
"""
import glob
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "tests", "cli"))
from test_cli import CLI, CliCase  # noqa: E402
from serve_test import Served, readings  # noqa: E402

subprocess.run(["bash", "-c", 'source "%s/scripts/lib/common.sh"; ensure_packages "${BENCH_PACKAGES[@]}"' % ROOT],
               check=True)


def sample(pid):
    """(cpu seconds, context switches, rss kB, open descriptors) of a process, all threads."""
    # schedstat's time on a CPU in ns: clock ticks (10 ms) are too coarse for an idle process.
    cpu = 0.0
    for st in glob.glob("/proc/%d/task/*/schedstat" % pid):
        try:
            cpu += int(open(st).read().split()[0]) / 1e9
        except (FileNotFoundError, ProcessLookupError):
            pass
    switches = 0
    for st in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            for line in open(st):
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
        except FileNotFoundError:
            pass
    rss = 0
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            rss = int(line.split()[1])
    fds = len(os.listdir("/proc/%d/fd" % pid))
    return cpu, switches, rss, fds


def poll_gaps(sim, since):
    t = [s for s, text in sim.commands() if text == "2" and s >= since]
    return [b - a for a, b in zip(t, t[1:])]


def idle(case, seconds):
    a = case.sim("lively", name="a")
    b = case.sim("lively", name="b")
    watch = case.start("watch", "--every", "1", "--output", os.path.join(case.base, "w.csv"), drive=a.root)
    st = Served(case, "--drive", b.root)
    st.wait("up", lambda: st.up(20417))
    time.sleep(3)
    s0 = {"watch": sample(watch.pid), "serve": sample(st.proc.pid)}
    if watch.poll() is not None:
        sys.exit("watch ended: " + watch.stderr.read().decode())
    t0 = {k: max([t for t, _ in sim.commands()] or [0]) for k, sim in (("watch", a), ("serve", b))}
    time.sleep(seconds)
    s1 = {"watch": sample(watch.pid), "serve": sample(st.proc.pid)}
    sims = {"watch": a, "serve": b}
    print("idle, one instrument each, over %d s:" % seconds)
    # Polls are the work: watch --every 1 polls once a second, serve at the
    # window's 0.7 s; per poll the two should cost alike.
    print("%-6s %10s %14s %9s %8s %12s" % ("", "CPU %core", "switches/s", "RSS kB", "polls/s", "switches/poll"))
    cost = {}
    for k in ("watch", "serve"):
        cpu = (s1[k][0] - s0[k][0]) / seconds * 100
        sw = (s1[k][1] - s0[k][1]) / seconds
        polls = len([t for t, text in sims[k].commands() if text == "2" and t > t0[k]]) / seconds
        cost[k] = (cpu, sw, s1[k][2])
        print("%-6s %10.3f %14.1f %9d %8.2f %12.2f" % (k, cpu, sw, s1[k][2], polls, sw / polls if polls else 0))
    for i, what in ((0, "CPU"), (1, "switches")):
        ratio = cost["serve"][i] / cost["watch"][i] if cost["watch"][i] else float("inf")
        print("serve/watch %s: %.2f (at most 1.5 asked)" % (what, ratio))
    st.stop()


def load(case, seconds):
    sim = case.sim("lively")
    st = Served(case, "--drive", sim.root)
    st.wait("up", lambda: st.up(20417))
    time.sleep(10)
    before = poll_gaps(sim, sim.commands()[-1][0] - 9)
    for path in ("/metrics", "/status.json"):
        mark = sim.commands()[-1][0]
        r = subprocess.run(["wrk", "-t", "2", "-c", "50", "-d", "%ds" % seconds, "--latency", st.url + path],
                           capture_output=True, text=True, timeout=seconds + 60)
        during = poll_gaps(sim, mark)
        rps = re.search(r"Requests/sec:\s+([\d.]+)", r.stdout)
        p99 = re.search(r"99%\s+(\S+)", r.stdout)
        errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: .*", r.stdout)
        print("%-13s %9s req/s  p99 %-8s  polls: median %.3f s, max %.3f s during; median %.3f s, max %.3f s before%s" % (
            path, rps.group(1) if rps else "?", p99.group(1) if p99 else "?",
            statistics.median(during), max(during), statistics.median(before), max(before),
            ("  " + errors.group(0)) if errors else ""))
    st.stop()


def soak(case, minutes):
    rt = readings()
    broker = rt.Broker("soak")
    sim = case.sim("lively")
    log = os.path.join(case.base, "soak.csv")
    st = Served(case, "--drive", sim.root, "--scan-every", "1", "--mqtt", "127.0.0.1:%d" % broker.port,
                "--mqtt-every", "1", "--log", log)
    st.wait("up", lambda: st.up(20417))
    start = time.time()
    samples, down = [], []  # (t, rss, fds); (from, to) while unplugged
    minute = 0
    while time.time() - start < minutes * 60:
        t = time.time() - start
        if t >= minute * 60 + 30:
            minute += 1
            sim.stop()
            os.remove(os.path.join(sim.root, "DATA.TXT"))
            t_down = time.time()
            if minute % 5 == 0:
                broker.stop()
                time.sleep(2)
                broker.start()
            time.sleep(10)
            case.sims.remove(sim)
            sim = case.sim("lively")
            st.wait("up again", lambda: st.up(20417), seconds=30)
            down.append((t_down, time.time()))
        cpu, sw, rss, fds = sample(st.proc.pid)
        samples.append((time.time() - start, rss, fds))
        time.sleep(5)
    rc = st.stop()
    broker.stop()
    rows = open(log, newline="").read().splitlines()
    whole = all(len(r.split(",")) == 9 for r in rows)
    from datetime import datetime
    times = [datetime.strptime(r.split(",")[0][:23], "%Y-%m-%dT%H:%M:%S.%f").timestamp() for r in rows[1:]]
    gaps = []
    for a, b in zip(times, times[1:]):
        if b - a > 2.5 and not any(d0 - 3 <= a <= d1 + 3 for d0, d1 in down):
            gaps.append((a, b - a))
    first, last = samples[len(samples) // 10], samples[-1]
    print("soak: %.1f min, %d unplug/replug, %d broker restarts, exit %d" % (
        (time.time() - start) / 60, len(down), minute // 5, rc))
    print("RSS kB: %d after the first tenth, %d at the end, max %d" % (first[1], last[1], max(s[1] for s in samples)))
    print("open descriptors: %d after the first tenth, %d at the end, max %d" % (first[2], last[2], max(s[2] for s in samples)))
    print("log: %d rows, all whole: %s, gaps over 2.5 s while up: %d %s" % (len(rows) - 1, whole, len(gaps), gaps[:5]))
    # --log-every 1: a row a second while up; fewer is readings lost.
    up = (times[-1] - times[0]) - sum(d1 - d0 for d0, d1 in down if times[0] <= d0 <= times[-1])
    print("log: %.2f rows per second while up (one asked)" % ((len(times) - 1) / up if up > 0 else 0))


if __name__ == "__main__":
    what = sys.argv[1] if len(sys.argv) > 1 else "idle"
    arg = float(sys.argv[2]) if len(sys.argv) > 2 else None
    case = CliCase()
    case.setUp()
    try:
        if what == "idle":
            idle(case, int(arg or 60))
        elif what == "load":
            load(case, int(arg or 20))
        elif what == "soak":
            soak(case, arg or 30)
        else:
            sys.exit(__doc__)
    finally:
        case.tearDown()
