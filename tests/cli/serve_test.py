#!/usr/bin/python3
"""dosedesk-cli serve, the monitoring station, against devsim on loopback:
the metrics and the status JSON against devsim's state, the HTTP rules,
unplug and replug (also in another folder), two instruments, a second
program on a served instrument, SIGTERM during scrapes, the notify protocol
and the journal's level prefixes, the config file.

    /usr/bin/python3 tests/cli/serve_test.py [-v] [TestCase[.test]...]

Debian's python3 (its python3-prometheus-client parses the exposition).
"""
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import CLI, DEVSIM, CliCase  # noqa: E402
from prometheus_client.parser import text_string_to_metric_families  # noqa: E402

LISTEN_RE = re.compile(r"listening on http://([0-9.]+):([0-9]+)/")


def promtool():
    return "/usr/bin/promtool" if os.path.exists("/usr/bin/promtool") else None


class Served:
    """One serve process, its log in a file, its URL once it listens."""

    def __init__(self, case, *args, env=None):
        self.case = case
        self.err_path = os.path.join(case.base, "serve-%d.err" % len(case.procs))
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen([CLI, "serve", "--listen", "127.0.0.1:0", *args],
                                     stdout=subprocess.DEVNULL, stderr=self.err,
                                     env=env or case.env)
        case.procs.append(self.proc)
        deadline = time.time() + 10
        while True:
            m = LISTEN_RE.search(self.log())
            if m:
                self.url = "http://%s:%s" % m.groups()
                self.port = int(m.group(2))
                break
            if self.proc.poll() is not None or time.time() > deadline:
                raise AssertionError("serve did not listen: " + self.log())
            time.sleep(0.02)

    def log(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def get(self, path, method="GET"):
        req = urllib.request.Request(self.url + path, method=method)
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status, dict(r.headers), r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read().decode()

    def status(self):
        code, _, body = self.get("/status.json")
        self.case.assertEqual(code, 200)
        return {i["device"]["serial"]: i for i in json.loads(body)["instruments"]}

    def metrics(self):
        """{(name, serial): (labels, value)}"""
        code, headers, body = self.get("/metrics")
        self.case.assertEqual(code, 200)
        self.case.assertEqual(headers["Content-Type"], "text/plain; version=0.0.4; charset=utf-8")
        out = {}
        for fam in text_string_to_metric_families(body):
            for s in fam.samples:
                out[(s.name, s.labels.get("serial"))] = (s.labels, s.value)
        return out, body

    def wait(self, what, cond, seconds=15):
        deadline = time.time() + seconds
        last = None
        while time.time() < deadline:
            last = cond()
            if last:
                return last
            time.sleep(0.1)
        raise AssertionError("timed out waiting for %s; log:\n%s" % (what, self.log()))

    def up(self, serial):
        m, _ = self.metrics()
        v = m.get(("dosedesk_up", str(serial)))
        return v is not None and v[1] == 1

    def down(self, serial):
        m, _ = self.metrics()
        v = m.get(("dosedesk_up", str(serial)))
        return v is not None and v[1] == 0

    def stop(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)
        self.proc.wait(20)
        self.err.close()
        return self.proc.returncode


class Metrics(CliCase):
    def test_values_follow_devsim_and_pass_promtool(self):
        sim = self.sim("set S=1 d=0.25 C=0.3 g=12 b=3.5 a=42\nauto x on\n", args=["--set", "M=1187"])
        st = Served(self, "--drive", sim.root)
        st.wait("up", lambda: st.up(1187))
        m, body = st.metrics()
        labels, v = m[("dosedesk_reading_dose_rate_sieverts_per_second", "1187")]
        self.assertEqual(labels["mode"], "gamma")
        self.assertAlmostEqual(v, 0.25e-6 / 3600, delta=1e-18)
        self.assertAlmostEqual(m[("dosedesk_threshold_dose_rate_sieverts_per_second", "1187")][1],
                               0.3e-6 / 3600, delta=1e-18)
        self.assertEqual(m[("dosedesk_alarm", "1187")][1], 0)
        self.assertAlmostEqual(m[("dosedesk_statistical_error_ratio", "1187")][1], 0.12, places=6)
        self.assertGreater(m[("dosedesk_dose_sieverts", "1187")][1], 3.4e-6)
        self.assertGreater(m[("dosedesk_measurement_time_seconds", "1187")][1], 0)
        info = m[("dosedesk_instrument_info", "1187")][0]
        self.assertEqual((info["model"], info["firmware"], info["type"]), ("VTR-61ZE1", "3.2", "2"))
        self.assertLess(m[("dosedesk_block_age_seconds", "1187")][1], 3)
        # Only the current mode's quantity has a series.
        self.assertNotIn(("dosedesk_reading_count_rate_per_second", "1187"), m)
        if promtool():
            r = subprocess.run([promtool(), "check", "metrics"], input=body.encode(), capture_output=True)
            self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())

        # A mode change moves the reading to its own quantity; an alarm shows.
        rc, _, err = self.cli("status", drive=sim.root)
        self.assertEqual(rc, 5, "a second program got the served instrument: " + err)
        sim2 = self.sim("set S=0 x=900 p=250\n", args=["--set", "M=2002"], name="b")
        st2 = Served(self, "--drive", sim2.root)
        st2.wait("up", lambda: st2.up(2002))
        m2, _ = st2.metrics()
        self.assertEqual(m2[("dosedesk_reading_count_rate_per_second", "2002")], ({"serial": "2002", "mode": "scan"}, 900))
        self.assertEqual(m2[("dosedesk_alarm", "2002")][1], 1)
        self.assertNotIn(("dosedesk_reading_dose_rate_sieverts_per_second", "2002"), m2)
        self.assertEqual(st.stop(), 0)
        self.assertEqual(st2.stop(), 0)
        self.assert_session_ended(sim)
        self.assert_session_ended(sim2)
        self.assert_paced(sim)

    def test_status_json_is_the_status_object_with_the_station(self):
        sim = self.sim("lively")
        st = Served(self, "--drive", sim.root)
        st.wait("up", lambda: st.up(20417))
        s = st.status()[20417]
        for key in ("mode", "value", "unit", "threshold", "alarm", "statError", "dose", "measureTime",
                    "device", "display", "time", "language"):
            self.assertIn(key, s)
        self.assertEqual(s["station"]["root"], sim.root)
        self.assertTrue(s["station"]["up"])
        self.assertRegex(s["station"]["display"]["barColour"], r"^#(00ff00|ffff00|ff0000)$")
        self.assertEqual(st.get("/healthz")[0], 200)
        st.stop()


class Http(CliCase):
    def test_only_our_routes_get_and_head_bounded_requests(self):
        sim = self.sim()
        st = Served(self, "--drive", sim.root)
        st.wait("up", lambda: st.up(20417))
        for path in ("/", "/metrics", "/status.json", "/chart.json", "/healthz"):
            with self.subTest(path=path):
                code, headers, body = st.get(path)
                self.assertEqual(code, 200)
                self.assertTrue(body)
                code, headers, body = st.get(path, method="HEAD")
                self.assertEqual((code, body), (200, ""))
                for method in ("POST", "PUT", "DELETE", "OPTIONS", "PATCH"):
                    code, headers, _ = st.get(path, method=method)
                    self.assertEqual(code, 405, method)
                    self.assertEqual(headers["Allow"], "GET, HEAD")
        # Nothing from disk, however the path is spelt.
        for path in ("/etc/passwd", "/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/index.html",
                     "/metrics/", "/metricsx", "//metrics", "/status.json?x=1/../../etc/passwd"):
            with self.subTest(path=path):
                code, _, body = st.get(path)
                if path.startswith("/status.json?"):
                    self.assertEqual(code, 200)  # the query is ignored
                    json.loads(body)
                else:
                    self.assertEqual(code, 404, body)
                self.assertNotIn("root:", body)
        # A huge request line or header is refused, and the server lives on.
        c = http.client.HTTPConnection("127.0.0.1", st.port, timeout=10)
        c.request("GET", "/" + "a" * 20000)
        self.assertIn(c.getresponse().status, (400, 414))
        c.close()
        c = http.client.HTTPConnection("127.0.0.1", st.port, timeout=10)
        c.request("GET", "/healthz", headers={"X-Big": "b" * 20000})
        self.assertIn(c.getresponse().status, (400, 431))
        c.close()
        # A client that sends half a request and stays is cut off, not waited for.
        s = socket.create_connection(("127.0.0.1", st.port))
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
        t0 = time.time()
        s.settimeout(20)
        try:
            data = s.recv(100)
        except ConnectionResetError:
            data = b""
        self.assertLess(time.time() - t0, 12)
        s.close()
        self.assertEqual(st.get("/healthz")[0], 200)
        self.assertEqual(st.stop(), 0)

    def test_a_port_in_use_or_a_bad_listen_ends_with_exit_2(self):
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        for listen in ("127.0.0.1:%d" % port, "nonsense", "127.0.0.1:99999"):
            with self.subTest(listen=listen):
                rc, out, err = self.cli("serve", "--listen", listen, "--drive", self.base, timeout=20)
                self.assertEqual(rc, 2, err)
        holder.close()


class NeverGiveUp(CliCase):
    def test_unplug_and_replug_in_the_same_and_another_folder(self):
        sim = self.sim("lively")
        other = os.path.join(self.base, "elsewhere")
        st = Served(self, "--drive", sim.root, "--drive", other, "--scan-every", "1")
        st.wait("up", lambda: st.up(20417))
        blocks = st.metrics()[0][("dosedesk_blocks_read_total", "20417")][1]

        sim.stop()  # devsim's own end leaves DATA.TXT behind: a frozen instrument
        os.remove(os.path.join(sim.root, "DATA.TXT"))
        st.wait("down", lambda: st.down(20417))
        self.assertEqual(st.metrics()[0][("dosedesk_losses_total", "20417")][1], 1)
        self.assertIn("is down; looking for it again", st.log())

        # Back in the same folder.
        sim = self.sim("lively")
        st.wait("up again", lambda: st.up(20417))
        self.assertGreater(st.metrics()[0][("dosedesk_blocks_read_total", "20417")][1], blocks)

        # Unplugged there, plugged in elsewhere: the same series, another root.
        sim.stop()
        os.remove(os.path.join(sim.root, "DATA.TXT"))
        st.wait("down", lambda: st.down(20417))
        sim2 = self.sim("lively", name="elsewhere")
        st.wait("up elsewhere", lambda: st.up(20417))
        self.assertEqual(st.status()[20417]["station"]["root"], other)
        self.assertEqual(st.metrics()[0][("dosedesk_losses_total", "20417")][1], 2)
        self.assertEqual(st.stop(), 0)
        self.assert_session_ended(sim2)

    def test_an_instrument_that_stops_writing_is_down_until_it_writes_again(self):
        sim = self.sim("set S=1 d=0.2\nat 3 freeze on\nat 9 freeze off\n")
        st = Served(self, "--drive", sim.root, "--stale-after", "2")
        st.wait("up", lambda: st.up(20417))
        st.wait("down while frozen", lambda: st.down(20417), seconds=10)
        st.wait("the log", lambda: "no new block for 2 s" in st.log())
        st.wait("up after the freeze", lambda: st.up(20417), seconds=10)
        st.wait("the log", lambda: "writes new blocks again" in st.log())
        self.assertEqual(st.stop(), 0)

    def test_two_instruments_and_a_second_program(self):
        a = self.sim("lively", name="a")
        b = self.sim("set S=0 x=30\n", args=["--set", "M=1187"], name="b")
        st = Served(self, "--drive", a.root, "--drive", b.root)
        st.wait("both up", lambda: st.up(20417) and st.up(1187))
        s = st.status()
        self.assertEqual((s[20417]["mode"], s[1187]["mode"]), ("gamma", "scan"))
        # Another program on a served instrument is refused; the station goes on.
        before = st.metrics()[0][("dosedesk_blocks_read_total", "1187")][1]
        for args in (("status",), ("watch", "--count", "1"), ("set", "mode", "beta")):
            with self.subTest(args=args):
                rc, out, err = self.cli(*args, drive=b.root)
                self.assertEqual(rc, 5, err)
        self.assertNotIn("S4", b.texts())
        time.sleep(1.6)
        m = st.metrics()[0]
        self.assertGreater(m[("dosedesk_blocks_read_total", "1187")][1], before)
        self.assertEqual(m[("dosedesk_up", "1187")][1], 1)
        self.assertEqual(st.stop(), 0)
        time.sleep(0.2)
        self.assert_session_ended(a)
        self.assert_session_ended(b)
        self.assert_paced(a)
        self.assert_paced(b)

    def test_sigterm_during_scrapes(self):
        sim = self.sim("lively")
        st = Served(self, "--drive", sim.root)
        st.wait("up", lambda: st.up(20417))
        results, stop = [], threading.Event()

        def scrape():
            while not stop.is_set():
                try:
                    c = http.client.HTTPConnection("127.0.0.1", st.port, timeout=10)
                    c.request("GET", "/metrics")
                    r = c.getresponse()
                    body = r.read().decode()
                    results.append((r.status, body.endswith("\n")))
                    c.close()
                except (ConnectionError, OSError, http.client.HTTPException):
                    results.append(("refused", True))
                    time.sleep(0.01)

        threads = [threading.Thread(target=scrape) for _ in range(8)]
        for t in threads:
            t.start()
        time.sleep(1.0)
        t0 = time.time()
        rc = st.stop()
        took = time.time() - t0
        stop.set()
        for t in threads:
            t.join()
        self.assertEqual(rc, 0, st.log())
        self.assertLess(took, 8)
        answered = [r for r in results if r[0] != "refused"]
        self.assertGreater(len(answered), 10)
        self.assertTrue(all(r == (200, True) for r in answered), [r for r in answered if r != (200, True)][:5])
        self.assert_session_ended(sim)


class Service(CliCase):
    def test_notify_protocol_and_journal_prefixes(self):
        sim = self.sim("lively")
        path = os.path.join(self.base, "notify.sock")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind(path)
        sock.settimeout(0.2)
        err_path = os.path.join(self.base, "journal.err")
        err = open(err_path, "wb")
        stat = os.fstat(err.fileno())
        env = dict(self.env, NOTIFY_SOCKET=path, WATCHDOG_USEC="1000000", JOURNAL_STREAM="%d:%d" % (stat.st_dev, stat.st_ino))
        p = subprocess.Popen([CLI, "serve", "--listen", "127.0.0.1:0", "--drive", sim.root],
                             stdout=subprocess.DEVNULL, stderr=err, env=env)
        self.procs.append(p)
        got = []  # (time, message)
        deadline = time.time() + 4
        while time.time() < deadline:
            try:
                got.append((time.time(), sock.recv(4096).decode()))
            except socket.timeout:
                pass
        p.send_signal(signal.SIGTERM)
        end = time.time() + 10
        while time.time() < end:
            try:
                got.append((time.time(), sock.recv(4096).decode()))
            except socket.timeout:
                if p.poll() is not None:
                    break
        p.wait(10)
        sock.close()
        err.close()
        self.assertEqual(p.returncode, 0)
        msgs = [m for _, m in got]
        ready = [i for i, m in enumerate(msgs) if "READY=1" in m.split("\n")]
        self.assertEqual(len(ready), 1, msgs)
        dogs = [t for t, m in got if m == "WATCHDOG=1"]
        self.assertGreaterEqual(len(dogs), 5, msgs)  # every 0.5 s for 4 s
        for a, b in zip(dogs, dogs[1:]):
            self.assertLess(b - a, 0.8)
        statuses = [line for m in msgs for line in m.split("\n") if line.startswith("STATUS=")]
        self.assertTrue(any("20417 up" in line for line in statuses), msgs)
        self.assertIn("STOPPING=1", msgs[-1].split("\n"))
        lines = open(err_path, "rb").read().decode().splitlines()
        self.assertTrue(lines)
        for line in lines:
            self.assertRegex(line, r"^<[3-6]>dosedesk-cli: ")
        self.assertTrue(any(line.startswith("<5>dosedesk-cli: listening on") for line in lines), lines)

        # Without JOURNAL_STREAM (or with another stream's), no prefixes.
        env = dict(self.env, JOURNAL_STREAM="1:2")
        st = Served(self, "--drive", sim.root, env=env)
        st.wait("up", lambda: st.up(20417))
        st.stop()
        self.assertTrue(st.log().startswith("dosedesk-cli: listening on"), st.log())

    def test_config_file(self):
        sim = self.sim("lively")
        for name, text in (("serve.toml", '[serve]\ndrive = ["%s"]\nstale-after = 4\nlisten = "127.0.0.1:0"\n'),
                           ("serve.ini", "[serve]\ndrive=%s\nstale-after=4\nlisten=127.0.0.1:0\n")):
            with self.subTest(config=name):
                cfg = os.path.join(self.base, name)
                with open(cfg, "w") as f:
                    f.write(text % sim.root)
                st = Served(self, "--config", cfg)  # its --listen wins over the file's
                st.wait("up", lambda: st.up(20417))
                self.assertEqual(st.status()[20417]["station"]["root"], sim.root)
                self.assertEqual(st.stop(), 0)
        bad = os.path.join(self.base, "bad.toml")
        with open(bad, "w") as f:
            f.write("[serve]\nno-such-option = 1\n")
        rc, out, err = self.cli("serve", "--config", bad, timeout=20)
        self.assertEqual(rc, 2, err)


if __name__ == "__main__":
    for exe in (CLI, DEVSIM):
        if not os.access(exe, os.X_OK):
            sys.exit("missing %s: build the native preset first" % exe)
    unittest.main()
