#!/usr/bin/env python3
"""dosedesk-cli's waiting, each figure beside its baseline in the same run.

    tests/bench/cli/cli_bench.py [idle|status|latency|all] [--seconds N]

idle     watch (1 row/s) and mqtt (--every 1, a loopback broker) with the
         instrument attached and nothing else happening, for N s (default 60):
         CPU of one core and context switches per second, per thread, beside
         a minimal loop doing the same cache-bypassing exchange at the same
         0.7 s cadence (the loop below, kept here as the baseline).
status   `status --json` end to end on devsim, beside `cat DATA.TXT`.
latency  a new value written into DATA.TXT -> the watch row that carries it,
         and -> the MQTT state message that carries it (the benchmark is the
         instrument here: it writes the blocks itself, at random moments).

CLI_BIN and DEVSIM_BIN name the programs (default build/native/...). Medians
are printed; the machine's load is printed with them.
"""
import json
import mmap
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
CLI = os.environ.get("CLI_BIN", os.path.join(ROOT, "build/native/dosedesk-cli"))
DEVSIM = os.environ.get("DEVSIM_BIN", os.path.join(ROOT, "build/native/devsim"))
BLOCK = 512


def load():
    return open("/proc/loadavg").read().split()[0]


# ---- the baseline: the smallest program that keeps the instrument polled ----

BASELINE = r'''
import mmap, os, sys, time
root = sys.argv[1]
buf = mmap.mmap(-1, 512)            # page-aligned, as O_DIRECT wants
cmd = mmap.mmap(-1, 512)
cmd.write(b"COMMANDLINE:2\r" + bytes(512 - 14))
def direct(path, flags):
    try:
        return os.open(path, flags | os.O_DIRECT, 0o644)
    except OSError:
        return os.open(path, flags, 0o644)
while True:
    fd = direct(os.path.join(root, "ZATA.TXT"), os.O_WRONLY | os.O_CREAT)
    os.writev(fd, [cmd]); os.close(fd)
    fd = direct(os.path.join(root, "DATA.TXT"), os.O_RDONLY)
    os.readv(fd, [buf]); os.close(fd)
    time.sleep(0.7)
'''


def threads_of(pid):
    """{tid: (name, runtime ns, voluntary, involuntary)}"""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            base = f"/proc/{pid}/task/{tid}"
            name = open(base + "/comm").read().strip()
            ns = int(open(base + "/schedstat").read().split()[0])
            v = n = 0
            for line in open(base + "/status"):
                if line.startswith("voluntary_ctxt_switches"):
                    v = int(line.split()[1])
                elif line.startswith("nonvoluntary_ctxt_switches"):
                    n = int(line.split()[1])
            out[int(tid)] = (name, ns, v, n)
        except OSError:
            pass
    return out


def measure(pid, seconds):
    a = threads_of(pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    b = threads_of(pid)
    wall = time.monotonic() - t0
    rows, cpu, sw = [], 0, 0
    for tid in sorted(set(a) & set(b)):
        ns = b[tid][1] - a[tid][1]
        s = (b[tid][2] - a[tid][2]) + (b[tid][3] - a[tid][3])
        cpu += ns
        sw += s
        rows.append((tid, b[tid][0], 100.0 * ns / 1e9 / wall, s / wall))
    return 100.0 * cpu / 1e9 / wall, sw / wall, rows


def report(name, res):
    cpu, sw, rows = res
    print(f"  {name}: {cpu:.3f} % of a core, {sw:.1f} context switches/s")
    for tid, tname, c, s in rows:
        print(f"      thread {tid} {tname}: {c:.3f} %, {s:.1f}/s")


class Work:
    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="ddbench-", dir=os.path.join(ROOT, "build"))
        self.runtime = os.path.join(self.base, "runtime")
        os.mkdir(self.runtime)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, LC_ALL="C.UTF-8")
        self.procs = []

    def spawn(self, argv, **kw):
        p = subprocess.Popen(argv, env=self.env, **kw)
        self.procs.append(p)
        return p

    def devsim(self, name="drive", scenario="quiet"):
        root = os.path.join(self.base, name)
        self.spawn([DEVSIM, "--scenario", scenario, root], stdout=subprocess.DEVNULL)
        while not os.path.exists(os.path.join(root, "DATA.TXT")):
            time.sleep(0.02)
        return root

    def broker(self):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        conf = os.path.join(self.base, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
        self.spawn(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), 0.1).close()
                return port
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("mosquitto did not start")

    def end(self, p, sig=signal.SIGTERM):
        if p.poll() is None:
            p.send_signal(sig)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def close(self):
        for p in reversed(self.procs):
            self.end(p)
        shutil.rmtree(self.base, ignore_errors=True)


def bench_idle(seconds):
    w = Work()
    try:
        print(f"idle, {seconds} s each, load {load()}:")
        root = w.devsim()
        port = w.broker()
        out = open(os.path.join(w.base, "rows.csv"), "w")
        for name, argv in [
            ("minimal exchange loop (0.7 s)", [sys.executable, "-c", BASELINE, root]),
            ("watch --every 1", [CLI, "--drive", root, "watch", "--every", "1"]),
            ("mqtt --every 1", [CLI, "--drive", root, "mqtt", "--broker", f"127.0.0.1:{port}",
                                "--every", "1"]),
        ]:
            p = w.spawn(argv, stdout=out, stderr=subprocess.DEVNULL)
            time.sleep(3)  # past the connection
            if p.poll() is not None:
                print(f"  {name}: ended early ({p.returncode})")
                continue
            report(name, measure(p.pid, seconds))
            w.end(p)
    finally:
        w.close()


def bench_status(runs=30):
    w = Work()
    try:
        root = w.devsim()
        data = os.path.join(root, "DATA.TXT")

        def timed(argv):
            t = time.monotonic()
            subprocess.run(argv, env=w.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            return time.monotonic() - t

        cli, cat = [], []
        for _ in range(runs):
            cli.append(timed([CLI, "--drive", root, "status", "--json"]))
            cat.append(timed(["cat", data]))
        print(f"status end to end, {runs} runs, load {load()}: dosedesk-cli status --json median "
              f"{1000 * statistics.median(cli):.1f} ms (max {1000 * max(cli):.1f}); "
              f"cat DATA.TXT median {1000 * statistics.median(cat):.1f} ms")
    finally:
        w.close()


def write_block(root, value, serial):
    """A complete block with d=value (and the measure time moving), in place."""
    body = (f"A30,B600,C0.3,D100,F1.25,G0.92,L0,M{serial},O0,P480,1,Q1,R1,S1,T0.0057,U0.012,"
            f"V0.0049,W2.1e-06,X3.5e-10,Y3.2,a0,b0.37,c{value},d{value},e4.2,f0.3,g14.5,k12,l0,"
            f"p250,q0,s0,t12,00,00,u25,01,01,v23,11,14,x24.6,y2,Z").encode()
    tmp = os.path.join(root, ".DATA.new")
    with open(tmp, "wb") as f:
        f.write(body + bytes(BLOCK - len(body)))
    os.rename(tmp, os.path.join(root, "DATA.TXT"))


def bench_latency(changes=20):
    # One program at a time: the drive's lock admits one.
    print(f"new value -> output, {changes} changes each, load {load()}:")
    for name, args, topic in (
            ("watch --every 0.7 row", ["watch", "--every", "0.7", "--format", "jsonl"], None),
            ("mqtt --every 0.7 state message", ["mqtt", "--every", "0.7", "--topic", "bench", "--no-discovery"],
             "bench/state")):
        w = Work()
        try:
            root = os.path.join(w.base, "drive")
            os.mkdir(root)
            open(os.path.join(root, "ZATA.TXT"), "wb").write(bytes(BLOCK))
            serial = [0]

            def block(value):
                serial[0] += 1
                write_block(root, value, serial[0])

            block(1)
            if topic:
                port = w.broker()
                args = args + ["--broker", f"127.0.0.1:{port}"]
                out = w.spawn(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t", topic],
                              stdout=subprocess.PIPE).stdout
                w.spawn([CLI, "--drive", root] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            else:
                out = w.spawn([CLI, "--drive", root] + args, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL).stdout
            lines = Lines(out)
            # The clock moves in every block, as a live instrument's does.
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                block(1)
                lines.values(0.3)
            lat = []
            for i in range(changes):
                value = 100 + i
                pause = time.monotonic() + random.uniform(0, 0.7)
                while time.monotonic() < pause:
                    lines.values(pause - time.monotonic())
                block(value)
                t = time.monotonic()
                while time.monotonic() < t + 5:
                    if value in lines.values(t + 5 - time.monotonic()):
                        lat.append(time.monotonic() - t)
                        break
            if lat:
                print(f"  {name}: median {1000 * statistics.median(lat):.0f} ms, max {1000 * max(lat):.0f} ms "
                      f"({len(lat)} of {changes} seen)")
            else:
                print(f"  {name}: none seen")
        finally:
            w.close()


class Lines:
    """The JSON values ("value") arriving on a pipe."""

    def __init__(self, stream):
        self.fd = stream.fileno()
        self.buf = b""

    def values(self, timeout):
        import select
        got = []
        r, _, _ = select.select([self.fd], [], [], max(0.0, timeout))
        if r:
            self.buf += os.read(self.fd, 65536)
            *lines, self.buf = self.buf.split(b"\n")
            for line in lines:
                try:
                    got.append(json.loads(line)["value"])
                except (ValueError, KeyError, TypeError):
                    pass
        return got


def main():
    args = sys.argv[1:]
    seconds = 60
    if "--seconds" in args:
        i = args.index("--seconds")
        seconds = float(args[i + 1])
        del args[i:i + 2]
    what = args[0] if args else "all"
    if what in ("idle", "all"):
        bench_idle(seconds)
    if what in ("status", "all"):
        bench_status()
    if what in ("latency", "all"):
        bench_latency()


if __name__ == "__main__":
    main()
