#!/usr/bin/python3
"""dosedesk-cli serve, the monitoring station, against devsim on loopback:
the metrics and the status JSON against devsim's state, the HTTP rules,
unplug and replug (also in another folder), two instruments, a second
program on a served instrument, SIGTERM during scrapes, the notify protocol
and the journal's level prefixes, the config file; the page in headless
Chromium and a real Prometheus scraping the station.

    /usr/bin/python3 tests/cli/serve_test.py [-v] [TestCase[.test]...]
    /usr/bin/python3 tests/cli/serve_test.py --screenshot docs/station.png [SECONDS]

Debian's python3 (its python3-prometheus-client parses the exposition).
"""
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import CLI, DEVSIM, CliCase, parse_time  # noqa: E402
import netwait  # noqa: E402
from netwait import free_port  # noqa: E402
from prometheus_client.parser import text_string_to_metric_families  # noqa: E402

LISTEN_RE = re.compile(r"listening on http://([0-9.]+):([0-9]+)/")


def promtool():
    return "/usr/bin/promtool" if os.path.exists("/usr/bin/promtool") else None


def wait_for(what, cond, seconds, log=lambda: ""):
    got = netwait.wait_for(cond, seconds, 0.1)
    if not got:
        raise AssertionError("timed out waiting for %s; log:\n%s" % (what, log()))
    return got


class Served:
    """One serve process, its log in a file, its URL once it listens."""

    def __init__(self, case, *args, env=None, wrap=()):
        """wrap: the command that runs it (nsenter into a mount namespace)."""
        self.case = case
        self.err_path = os.path.join(case.base, "serve-%d.err" % len(case.procs))
        with open(self.err_path, "wb") as err:  # serve keeps its own copy
            self.proc = subprocess.Popen([*wrap, CLI, "serve", "--listen", "127.0.0.1:0", *args],
                                         stdout=subprocess.DEVNULL, stderr=err,
                                         env=env or case.env)
        case.procs.append(self.proc)
        m = netwait.wait_for(lambda: LISTEN_RE.search(self.log()), 10, 0.02, proc=self.proc)
        if not m:
            raise AssertionError("serve did not listen: " + self.log())
        self.url = "http://%s:%s" % m.groups()
        self.port = int(m.group(2))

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
        return wait_for(what, cond, seconds, self.log)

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

    def test_the_background_shows_where_the_window_draws_it(self):
        # The window's panel draws the background while subtraction is on,
        # in every mode but Dose; the page shows station.display.background.
        cases = (  # serial, scenario, what the page shows
            (11, "set S=1 s=2.5\n", r"^BKG = \d+\.\d\d$"),
            (12, "set S=1 s=0\n", r"^$"),
            (13, "set S=2 s=2.5\n", r"^$"),
            (14, "set S=0 s=2.5\n", r"^BKG = 2\.50$"),
        )
        sims = [self.sim(scen, args=["--set", "M=%d" % serial], name="d%d" % serial)
                for serial, scen, _ in cases]
        st = Served(self, *[a for sim in sims for a in ("--drive", sim.root)])
        st.wait("all up", lambda: all(st.up(serial) for serial, _, _ in cases))
        s = st.status()
        for serial, scen, shown in cases:
            with self.subTest(scenario=scen.strip()):
                self.assertRegex(s[serial]["station"]["display"]["background"], shown)
        self.assertEqual(st.stop(), 0)


def prometheus(case, target_port):
    """A real Prometheus scraping target_port every second, on loopback;
    query(PromQL) gives the API's result list (None until it answers),
    raising on an expression it refuses."""
    port = free_port()
    cfg = os.path.join(case.base, "prometheus.yml")
    with open(cfg, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                "scrape_configs:\n  - job_name: dosedesk\n    static_configs:\n"
                "      - targets: ['127.0.0.1:%d']\n" % target_port)
    with open(os.path.join(case.base, "prom.log"), "wb") as log:  # Prometheus keeps its own copy
        prom = subprocess.Popen(["/usr/bin/prometheus", "--config.file=" + cfg,
                                 "--storage.tsdb.path=" + os.path.join(case.base, "tsdb"),
                                 "--web.listen-address=127.0.0.1:%d" % port],
                                stdout=subprocess.DEVNULL, stderr=log)
    case.procs.append(prom)
    api = "http://127.0.0.1:%d/api/v1/query?query=" % port

    def query(q):
        try:
            with urllib.request.urlopen(api + urllib.parse.quote(q), timeout=5) as r:
                return json.loads(r.read())["data"]["result"]
        except urllib.error.HTTPError as e:
            if e.code == 400:  # a bad expression
                raise AssertionError("Prometheus refuses %r: %s" % (q, e.read().decode()))
            return None
        except (urllib.error.URLError, ConnectionError):
            return None
    return prom, query


# Three instruments held still (no dose accumulating, no count-rate walk): a
# gamma reading with the background on (20 counts at 0.01 uSv/h each), one
# in Dose mode and one counting.
STILL_GAMMA = "set S=1 d=0.25 C=0.3 b=0.37 s=20 T=0.01\nauto b off\nauto x off\n"
STILL_DOSE = "set S=2 b=1500 D=2000\nauto b off\nauto x off\n"
STILL_SCAN = "set S=0 x=30 p=250 b=0.5\nauto b off\nauto x off\n"

# Per unit: how many of it one uSv (or uSv/h) is, its dose unit, and what the
# page shows of each instrument: the gamma reading, its background and dose,
# and the Dose-mode reading (no ranging: the unit is the one asked for).
UNIT_CASES = [
    ("uSv/h", 1, "uSv", "0.25", "BKG = 0.20", "0.37 uSv", "1500"),
    ("nSv/h", 1000, "nSv", "250", "BKG = 200", "370 nSv", "1500000"),
    ("mSv/h", 0.001, "mSv", "0.00025", "BKG = 0.00020", "0.00037 mSv", "1.50"),
    ("uR/h", 100, "uR", "25.0", "BKG = 20.0", "37.0 uR", "150000"),
    ("mrem/h", 0.1, "mrem", "0.025", "BKG = 0.020", "0.037 mrem", "150"),
]


class Units(CliCase):
    def still_instruments(self):
        return (self.sim(STILL_GAMMA, name="gamma"), self.sim(STILL_DOSE, args=["--set", "M=1187"], name="dose"),
                self.sim(STILL_SCAN, args=["--set", "M=2002"], name="scan"))

    def each_unit(self, check, config_for=()):
        """check(st, case) with a station serving the still instruments in each
        unit (from its config file for the units in config_for), stopped after
        each, also when its check failed, so the next one gets the drives."""
        sims = self.still_instruments()
        drives = [a for s in sims for a in ("--drive", s.root)]
        for case in UNIT_CASES:
            unit = case[0]
            with self.subTest(unit=unit):
                if unit in config_for:
                    cfg = os.path.join(self.base, "units.toml")
                    with open(cfg, "w") as f:
                        f.write('[serve]\nunit = "%s"\n' % unit)
                    st = Served(self, "--config", cfg, *drives)
                else:
                    st = Served(self, *drives, "--unit", unit)
                try:
                    st.wait("all up", lambda: st.up(20417) and st.up(1187) and st.up(2002))
                    check(st, case)
                finally:
                    if st.proc.poll() is None:
                        self.assertEqual(st.stop(), 0)
        return sims

    def test_status_and_chart_json_in_every_unit_and_metrics_in_base_units(self):
        def check(st, case):
            unit, per_usv, dose_unit, gamma_text, background, dose_text, dose_mode_text = case
            s = st.status()
            g, d, c = s[20417], s[1187], s[2002]
            near = lambda got, want, what: self.assertAlmostEqual(got, want, delta=abs(want) * 1e-9, msg=what)
            self.assertEqual((g["unit"], g["doseUnit"]), (unit, dose_unit))
            near(g["value"], 0.25 * per_usv, "gamma value")
            near(g["threshold"], 0.3 * per_usv, "gamma threshold")
            near(g["dose"], 0.37 * per_usv, "gamma instrument's dose")
            self.assertEqual((d["mode"], d["unit"], d["doseUnit"]), ("dose", dose_unit, dose_unit))
            near(d["value"], 1500 * per_usv, "Dose-mode value")
            near(d["threshold"], 2000 * per_usv, "Dose-mode threshold")
            # A count rate keeps its unit; its instrument's dose does not.
            self.assertEqual((c["mode"], c["value"], c["unit"], c["threshold"]), ("scan", 30, "1/s", 250))
            near(c["dose"], 0.5 * per_usv, "scan instrument's dose")
            # What the page shows, and the window's own texts beside it, unchanged.
            gd, dd, cd = g["station"]["display"], d["station"]["display"], c["station"]["display"]
            self.assertEqual((gd["value"], gd["unit"], gd["background"], gd["dose"]),
                             (gamma_text, unit, background, dose_text))
            self.assertEqual((dd["value"], dd["unit"]), (dose_mode_text, dose_unit))
            self.assertEqual((cd["value"], cd["unit"]), ("30", "1/sec"))  # the window's text
            self.assertEqual((g["display"]["text"], g["display"]["unit"]), ("0.25", "uSv/h"))
            # The chart in the same units.
            chart = json.loads(st.get("/chart.json")[2])
            near(chart["20417"][-1][2], 0.25 * per_usv, "gamma chart point")
            near(chart["1187"][-1][2], 1500 * per_usv, "Dose-mode chart point")
            self.assertEqual(chart["2002"][-1][2], 30)
            # /metrics never moves from base units.
            m, _ = st.metrics()
            self.assertAlmostEqual(m[("dosedesk_reading_dose_rate_sieverts_per_second", "20417")][1],
                                   0.25e-6 / 3600, delta=1e-18)
            self.assertAlmostEqual(m[("dosedesk_dose_sieverts", "20417")][1], 0.37e-6, delta=1e-15)
            self.assertAlmostEqual(m[("dosedesk_reading_dose_sieverts", "1187")][1], 1500e-6, delta=1e-12)

        sims = self.each_unit(check, config_for=("mrem/h", "uR/h"))
        rc, _, err = self.cli("serve", "--unit", "Sv/h", "--listen", "127.0.0.1:0", "--drive", sims[0].root)
        self.assertEqual(rc, 2, err)

    def test_the_page_in_every_unit(self):
        driver = webdriver_or_skip(412, 915)
        self.addCleanup(driver.quit)

        def check(st, case):
            unit, per_usv, dose_unit, gamma_text, background, dose_text, dose_mode_text = case
            driver.get(st.url + "/")

            def part(serial, cls):
                return driver.find_element("css selector", '.card[data-serial="%d"] .%s' % (serial, cls)).text

            def drawn():
                try:
                    return all(part(serial, "value") for serial in (20417, 1187, 2002))
                except Exception:  # the cards not drawn yet
                    return False
            wait_for("the cards", drawn, 10)
            self.assertEqual((part(20417, "value"), part(20417, "unit")), (gamma_text, unit))
            card = driver.find_element("css selector", '.card[data-serial="20417"]').text
            self.assertIn(background, card)
            self.assertIn("Dose: " + dose_text + " \u00b7", card)
            self.assertEqual((part(1187, "value"), part(1187, "unit")), (dose_mode_text, dose_unit))
            self.assertEqual((part(2002, "value"), part(2002, "unit")), ("30", "1/sec"))

        self.each_unit(check)


class RealPrometheus(CliCase):
    def test_prometheus_scrapes_the_station(self):
        if not os.path.exists("/usr/bin/prometheus"):
            self.skipTest("prometheus is not installed")
        sim = self.sim("set S=1 d=0.25 C=0.3 g=12\nat 14 set d=0.5\n", args=["--set", "M=1187"])
        st = Served(self, "--drive", sim.root)
        st.wait("up", lambda: st.up(1187))
        prom, query = prometheus(self, st.port)

        def value(q):
            res = query(q)
            return float(res[0]["value"][1]) if res else None

        st.wait("prometheus' first scrape", lambda: value('up{job="dosedesk"}') == 1, seconds=30)
        st.wait("the reading", lambda: value('dosedesk_reading_dose_rate_sieverts_per_second{serial="1187"}') is not None, seconds=15)
        res = query('dosedesk_reading_dose_rate_sieverts_per_second{serial="1187"}')
        self.assertEqual(len(res), 1, res)
        self.assertEqual(res[0]["metric"]["mode"], "gamma")
        self.assertAlmostEqual(float(res[0]["value"][1]) * 3.6e9, 0.25, places=9)
        self.assertAlmostEqual(value('dosedesk_threshold_dose_rate_sieverts_per_second{serial="1187"}') * 3.6e9, 0.3, places=9)
        self.assertEqual(value('dosedesk_up{serial="1187"}'), 1)
        self.assertEqual(value('dosedesk_alarm{serial="1187"}'), 0)
        self.assertAlmostEqual(value('dosedesk_statistical_error_ratio{serial="1187"}'), 0.12)
        info = query('dosedesk_instrument_info')[0]["metric"]
        self.assertEqual((info["serial"], info["model"], info["firmware"]), ("1187", "VTR-61ZE1", "3.2"))
        # devsim raises the reading above the threshold: Prometheus sees the alarm.
        st.wait("the alarm in Prometheus", lambda: value('dosedesk_alarm{serial="1187"}') == 1, seconds=25)
        self.assertAlmostEqual(value('dosedesk_reading_dose_rate_sieverts_per_second{serial="1187"}') * 3.6e9, 0.5, places=9)
        # The counter only grows; rate() over it is the poll cadence (a block per 0.7 s).
        rate = st.wait("a rate", lambda: value('rate(dosedesk_blocks_read_total{serial="1187"}[10s])'), seconds=15)
        self.assertGreater(rate, 0.8)
        self.assertLess(rate, 1.8)
        sim.stop()
        os.remove(os.path.join(sim.root, "DATA.TXT"))
        st.wait("down in Prometheus", lambda: value('dosedesk_up{serial="1187"}') == 0, seconds=20)
        self.assertEqual(value('up{job="dosedesk"}'), 1)  # the station itself is still up
        prom.terminate()
        prom.wait(20)
        self.assertEqual(st.stop(), 0)


DASHBOARD = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                         "docs", "grafana", "dosedesk.json")
# What PromQL has besides metric names, and Grafana's variables as a run of
# the dashboard fills them in.
PROMQL_WORDS = {"and", "or", "unless", "by", "without", "on", "ignoring", "group_left", "group_right",
                "offset", "bool", "inf", "nan"}
GRAFANA_VARS = {"$serial": ".*", "$__interval": "10s", "$__rate_interval": "20s", "$__range": "1h"}


def dashboard_queries(dash):
    """(where, PromQL) of every query the dashboard sends: the panels'
    targets and the query variables' label_values(METRIC, LABEL)."""
    out = []
    for p in dash["panels"]:
        for t in p.get("targets", []):
            out.append(("panel %r target %s" % (p["title"], t["refId"]), t["expr"]))
    for v in dash["templating"]["list"]:
        if v["type"] == "query":
            m = re.fullmatch(r"\s*label_values\(\s*(.+?)\s*,\s*\w+\s*\)\s*", v["query"]["query"])
            out.append(("variable %r" % v["name"], m.group(1) if m else v["query"]["query"]))
    return out


def promql_metrics(expr):
    """The metric names a PromQL expression reads."""
    e = re.sub(r'"(\\.|[^"\\])*"', '""', expr)  # strings, label values among them
    e = re.sub(r"\{[^}]*\}", " ", e)  # label matchers
    e = re.sub(r"\[[^\]]*\]", " ", e)  # ranges
    e = re.sub(r"\b(by|without|on|ignoring|group_left|group_right)\s*\([^)]*\)", " ", e)
    e = re.sub(r"\$\{?\w+\}?", " ", e)
    e = re.sub(r"(?<![\w.])\d+(\.\d+)?([eE][+-]?\d+)?[smhdwy]?\b", " ", e)  # numbers, durations
    names = set()
    for m in re.finditer(r"[A-Za-z_:][A-Za-z0-9_:]*", e):
        if e[m.end():].lstrip().startswith("(") or m.group(0).lower() in PROMQL_WORDS:
            continue  # a function or an operator
        names.add(m.group(0))
    return names


class Dashboard(CliCase):
    def test_promql_metrics_reads_names_only(self):
        for expr, names in (
                ('dosedesk_reading_dose_rate_sieverts_per_second{serial=~"$serial"} * 3.6e9',
                 {"dosedesk_reading_dose_rate_sieverts_per_second"}),
                ('max_over_time(dosedesk_alarm{serial=~"a_b"}[$__interval])', {"dosedesk_alarm"}),
                ("sum by (serial) (rate(dosedesk_blocks_read_total[5m])) / on (serial) dosedesk_up",
                 {"dosedesk_blocks_read_total", "dosedesk_up"}),
                ("dosedesk_up == 0 or dosedesk_block_age_seconds > 60", {"dosedesk_up", "dosedesk_block_age_seconds"}),
                ("no_such_metric offset 5m", {"no_such_metric"})):
            with self.subTest(expr=expr):
                self.assertEqual(promql_metrics(expr), names)

    def test_the_dashboard_asks_only_for_what_the_station_exposes(self):
        with open(DASHBOARD, encoding="utf-8") as f:
            dash = json.load(f)
        # Importable: a dashboard with its data source as a variable of
        # Prometheus' type, which every panel and query names.
        for key in ("title", "uid", "schemaVersion", "panels", "templating", "time"):
            self.assertIn(key, dash)
        variables = {v["name"]: v for v in dash["templating"]["list"]}
        ds = [v for v in variables.values() if v["type"] == "datasource"]
        self.assertEqual([v["query"] for v in ds], ["prometheus"])
        ref = {"type": "prometheus", "uid": "${%s}" % ds[0]["name"]}
        self.assertEqual(len({p["id"] for p in dash["panels"]}), len(dash["panels"]))
        for p in dash["panels"]:
            with self.subTest(panel=p["title"]):
                self.assertEqual(p["datasource"], ref)
                self.assertTrue(p["targets"])
                for t in p["targets"]:
                    self.assertEqual(t["datasource"], ref)
                    self.assertIn("{{serial}}", t["legendFormat"])  # per instrument
                    self.assertIn('serial=~"$serial"', t["expr"])
                self.assertEqual(set(p["gridPos"]), {"h", "w", "x", "y"})
        queries = dashboard_queries(dash)

        # A station with an instrument in every mode exposes every series.
        cases = [(100 + mode, "set S=%d\n" % mode) for mode in range(5)]
        sims = [self.sim(scen, args=["--set", "M=%d" % serial], name="m%d" % serial) for serial, scen in cases]
        st = Served(self, *[a for sim in sims for a in ("--drive", sim.root)])
        st.wait("all up", lambda: all(st.up(serial) for serial, _ in cases))
        exposed = {name for name, _ in st.metrics()[0]}
        used = set()
        for where, expr in queries:
            with self.subTest(query=where):
                names = promql_metrics(expr)
                self.assertTrue(names, expr)
                self.assertLessEqual(names, exposed, expr)
                used |= names
        # The panels asked for: the reading and its threshold in each unit,
        # the alarm, the dose, up and the block's age.
        for q in ("count_rate_per_second", "dose_rate_sieverts_per_second", "dose_sieverts",
                  "flux_per_second_per_square_metre"):
            self.assertIn("dosedesk_reading_" + q, used)
            self.assertIn("dosedesk_threshold_" + q, used)
        for name in ("dosedesk_alarm", "dosedesk_dose_sieverts", "dosedesk_up", "dosedesk_block_age_seconds"):
            self.assertIn(name, used)

        # A real Prometheus takes every expression as Grafana sends it and
        # answers with the instruments' series.
        if not os.path.exists("/usr/bin/prometheus"):
            self.skipTest("prometheus is not installed: the expressions were not evaluated")
        prom, query = prometheus(self, st.port)
        st.wait("prometheus' first scrapes", lambda: query('count_over_time(up{job="dosedesk"}[1m]) >= 3'), seconds=30)
        for where, expr in queries:
            for var, value in GRAFANA_VARS.items():
                expr = expr.replace(var, value)
            with self.subTest(query=where):
                serials = {r["metric"].get("serial") for r in query(expr)}
                self.assertTrue(serials and serials <= {str(n) for n, _ in cases}, (expr, serials))
        self.assertEqual(st.stop(), 0)


def readings():
    """The broker helpers of readings_test.py (its work folder goes when we end)."""
    import readings_test
    import atexit
    atexit.register(shutil.rmtree, readings_test.WORK, True)
    return readings_test


class StationOutputs(CliCase):
    def test_mqtt_per_instrument_offline_while_down_and_the_log(self):
        if not shutil.which("mosquitto"):
            self.skipTest("mosquitto is not installed")
        rt = readings()
        broker = rt.Broker("serve")
        self.addCleanup(broker.stop)
        a = self.sim("lively", name="a")
        b = self.sim("set S=0 x=30\n", args=["--set", "M=1187"], name="b")
        watcher = rt.Watcher(broker, "dosedesk/#")
        self.addCleanup(netwait.end, watcher.proc, kill=True)
        log = os.path.join(self.base, "log-{serial}.csv")
        st = Served(self, "--drive", a.root, "--drive", b.root, "--scan-every", "1",
                    "--mqtt", "127.0.0.1:%d" % broker.port, "--mqtt-every", "1", "--log", log)
        st.wait("both up", lambda: st.up(20417) and st.up(1187))
        for serial in (20417, 1187):
            watcher.wait(lambda l, s=serial: l[0] == "dosedesk/%d/availability" % s and l[1] == "online", 10, "online")
            states = watcher.wait(lambda l, s=serial: l[0] == "dosedesk/%d/state" % s, 10, "state")
            self.assertEqual(json.loads(states[-1][1])["device"]["serial"], serial)
        configs = broker.retained("homeassistant/#")
        self.assertIn("homeassistant/sensor/dosedesk_1187/scan_reading/config", configs)
        # One unplugged: offline for it alone, online again when it is back.
        a.stop()
        os.remove(os.path.join(a.root, "DATA.TXT"))
        watcher.wait(lambda l: l == ("dosedesk/20417/availability", "offline"), 15, "offline while down")
        self.assertEqual(broker.retained("dosedesk/1187/availability"), {"dosedesk/1187/availability": "online"})
        n = len(watcher.lines())
        a = self.sim("lively", name="a")
        st.wait("back", lambda: st.up(20417))
        st.wait("online again", lambda: ("dosedesk/20417/availability", "online") in watcher.lines()[n:])
        # A broker restart is retried; the station goes on meanwhile.
        broker.stop()
        time.sleep(2)
        self.assertTrue(st.up(20417) and st.up(1187))
        broker.start()
        netwait.end(watcher.proc, kill=True)
        watcher = rt.Watcher(broker, "dosedesk/+/state")
        self.addCleanup(netwait.end, watcher.proc, kill=True)
        watcher.wait(lambda l: l[0] == "dosedesk/1187/state", 20, "state after the restart")
        self.assertIn("reconnected to MQTT broker", st.log())
        self.assertEqual(st.stop(), 0)
        self.assertEqual(broker.retained("dosedesk/+/availability"),
                         {"dosedesk/20417/availability": "offline", "dosedesk/1187/availability": "offline"})
        # The log: a file per instrument, CSV with one header, rows from new blocks.
        import csv
        for serial, mode in ((20417, "gamma"), (1187, "scan")):
            with open(log.replace("{serial}", str(serial)), newline="") as f:
                rows = list(csv.reader(f))
            self.assertEqual(rows[0], ["time", "mode", "value", "unit", "threshold", "alarm", "stat_error", "dose_usv", "measure_time_s"])
            self.assertEqual(sum(1 for r in rows if r[0] == "time"), 1)
            self.assertGreater(len(rows), 5)
            self.assertTrue(all(r[1] == mode for r in rows[1:]), rows[:3])
            times = [r[0] for r in rows[1:]]
            self.assertEqual(len(times), len(set(times)))

    def test_the_log_keeps_its_cadence(self):
        # The polls come every 0.7 s: a row per --log-every on the whole, each
        # from a new block, none missing beyond a poll's lateness.
        cases = ((1, 9), (2, 13))  # --log-every, seconds served
        runs = []
        for every, seconds in cases:
            sim = self.sim("lively", name="c%d" % every)
            log = os.path.join(self.base, "cadence-%d.csv" % every)
            runs.append((every, seconds, log, Served(self, "--drive", sim.root, "--log", log,
                                                     "--log-every", str(every))))
        t0 = time.time()
        for every, seconds, log, st in runs:
            time.sleep(max(0, t0 + seconds - time.time()))
            self.assertEqual(st.stop(), 0)
            with self.subTest(every=every):
                with open(log) as f:
                    times = [parse_time(line.split(",")[0]).timestamp() for line in f.read().splitlines()[1:]]
                gaps = [b - a for a, b in zip(times, times[1:])]
                self.assertGreater(len(gaps), 3, times)
                rate = len(gaps) / (times[-1] - times[0])
                self.assertGreater(rate, 0.85 / every, gaps)
                self.assertLess(rate, 1.1 / every, gaps)
                self.assertGreater(min(gaps), 0.6, gaps)  # never two rows from one poll
                self.assertLess(max(gaps), every + 0.8, gaps)

    def test_mqtt_wait_never_gives_up(self):
        if not shutil.which("mosquitto"):
            self.skipTest("mosquitto is not installed")
        rt = readings()
        broker = rt.Broker("wait")
        self.addCleanup(broker.stop)
        drive = os.path.join(self.base, "drive")
        watcher = rt.Watcher(broker, "dosedesk/#")
        self.addCleanup(netwait.end, watcher.proc, kill=True)
        # Waits for an instrument that is not there yet.
        p = self.start("mqtt", "--broker", "127.0.0.1:%d" % broker.port, "--every", "1", "--wait", drive=drive)
        time.sleep(2)
        self.assertIsNone(p.poll())
        sim = self.sim("lively")
        watcher.wait(lambda l: l == ("dosedesk/20417/availability", "online"), 15, "online")
        sim.stop()
        os.remove(os.path.join(sim.root, "DATA.TXT"))
        watcher.wait(lambda l: l == ("dosedesk/20417/availability", "offline"), 15, "offline")
        time.sleep(1)
        self.assertIsNone(p.poll(), "mqtt --wait ended on a lost instrument")
        n = len(watcher.lines())
        sim = self.sim("lively")
        wait_for("online again", lambda: ("dosedesk/20417/availability", "online") in watcher.lines()[n:], 15)
        p.send_signal(signal.SIGTERM)
        out, err = p.communicate(timeout=15)
        self.assertEqual(p.returncode, 0, err)
        self.assertIn(b"the instrument is back on", err)
        self.assert_session_ended(sim)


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
        st.wait("the log", lambda: "no new status block for 2 s; marked down" in st.log())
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


def webdriver_or_skip(width, height):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service as ChromeService
    except ImportError:
        raise unittest.SkipTest("python3-selenium is not installed")
    if not os.path.exists("/usr/bin/chromedriver"):
        raise unittest.SkipTest("chromium-driver is not installed")
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=%d,%d" % (width, height),
              "--hide-scrollbars", "--force-device-scale-factor=1"):
        opts.add_argument(a)
    # A window cannot be that narrow: the page is laid out as on a phone instead.
    opts.add_experimental_option("mobileEmulation",
                                 {"deviceMetrics": {"width": width, "height": height, "pixelRatio": 1}})
    return webdriver.Chrome(service=ChromeService("/usr/bin/chromedriver"), options=opts)


SHOTS = os.path.join(os.path.dirname(CLI), "serve-shots")

# devsim's timeline for the page: a change at 10 s, an alarm at 16 s, unplugged
# at 22 s, back at 30 s. "log" lines mark the moments in devsim's log.
PAGE_SCENARIO = """set S=1 d=0.12 C=0.3 g=10
at 10 log change
at 10 set d=0.21
at 16 log alarm
at 16 set d=0.55
at 22 unplug
at 30 plug
"""


class Page(CliCase):
    def test_a_real_browser_follows_the_instrument(self):
        driver = webdriver_or_skip(412, 915)  # a phone's width
        self.addCleanup(driver.quit)
        os.makedirs(SHOTS, exist_ok=True)
        sim = self.sim(PAGE_SCENARIO)
        t0 = time.time()  # devsim's time 0, within the start's few ms
        ru = self.sim("set S=1 d=0.08 C=0.3 Q=0\n", args=["--set", "M=1187"], name="ru")
        st = Served(self, "--drive", sim.root, "--drive", ru.root, "--scan-every", "1")
        st.wait("both up", lambda: st.up(20417) and st.up(1187))
        code, headers, html = st.get("/")
        self.assertIn("default-src 'none'", headers.get("Content-Security-Policy", ""))
        # Nothing comes from elsewhere: no address, no external script, style or font.
        self.assertNotRegex(html, r"(?i)(https?:)?//[a-z0-9]|<link|\bsrc=|@import|url\(")
        driver.get(st.url + "/")

        def card(serial):
            return driver.find_element("css selector", '.card[data-serial="%d"]' % serial)

        def part(serial, cls):
            return card(serial).find_element("css selector", "." + cls).text

        def until(what, cond, deadline):
            while time.time() < deadline:
                try:
                    if cond():
                        return time.time()
                except Exception:  # the card not drawn yet
                    pass
                time.sleep(0.05)
            driver.save_screenshot(os.path.join(SHOTS, "failed.png"))
            raise AssertionError("the page did not show %s in time: %s" % (what, driver.find_element("id", "cards").text))

        until("the reading", lambda: part(20417, "value") == "0.12", t0 + 9)
        self.assertEqual(part(20417, "unit"), "uSv/h")
        self.assertEqual(part(20417, "mode"), "Gamma")
        self.assertIn("Disp.= 10%", card(20417).text)
        fill = card(20417).find_element("css selector", ".fill")
        self.assertEqual(fill.value_of_css_property("background-color"), "rgba(0, 255, 0, 1)")
        self.assertNotIn("alarm", card(20417).get_attribute("class"))
        # The Russian instrument's card in its language.
        self.assertEqual(part(1187, "mode"), "Гамма")
        self.assertEqual(part(1187, "unit"), "мкЗв/ч")
        self.assertIn("Доза", card(1187).text)
        self.assertEqual(driver.execute_script("return window.innerWidth"), 412)
        self.assertLessEqual(driver.execute_script("return document.documentElement.scrollWidth"), 412)
        driver.save_screenshot(os.path.join(SHOTS, "normal.png"))

        # A change shows within 2 s of devsim writing it.
        until("the change", lambda: part(20417, "value") == "0.21", t0 + 10 + 2)
        self.assertEqual(fill.value_of_css_property("background-color"), "rgba(255, 255, 0, 1)")
        until("the alarm", lambda: "alarm" in card(20417).get_attribute("class"), t0 + 16 + 2)
        self.assertEqual(part(20417, "value"), "0.55")
        self.assertEqual(card(20417).value_of_css_property("background-color"), "rgba(255, 0, 0, 1)")
        self.assertEqual(part(20417, "state"), "ALARM")
        self.assertEqual(fill.value_of_css_property("background-color"), "rgba(255, 0, 0, 1)")
        self.assertNotIn("alarm", card(1187).get_attribute("class"))
        driver.save_screenshot(os.path.join(SHOTS, "alarm.png"))

        # Unplugged: the last reading stays, with when it was read.
        until("no new reading", lambda: part(20417, "state").startswith("No new reading since "), t0 + 22 + 5)
        self.assertRegex(part(20417, "state"), r"^No new reading since \d\d:\d\d:\d\d$")
        self.assertNotIn("alarm", card(20417).get_attribute("class"))
        self.assertEqual(part(1187, "state"), "")
        driver.save_screenshot(os.path.join(SHOTS, "down.png"))
        # Plugged in again: live once more, without a reload.
        until("the instrument back", lambda: part(20417, "state") == "ALARM", t0 + 30 + 5)
        self.assertEqual(driver.execute_script("return performance.getEntriesByType('navigation').length"), 1)
        self.assertEqual(st.stop(), 0)


UNIT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "packaging", "dosedesk-serve.service")


class Service(CliCase):
    def test_the_unit_file_verifies_and_is_confined(self):
        if not shutil.which("systemd-analyze"):
            self.skipTest("systemd-analyze is not installed")
        # The unit as installed, but naming the program built here (verify
        # wants the executable; the man page comes with the package).
        unit = os.path.join(self.base, "dosedesk-serve.service")
        with open(UNIT) as f:
            text = f.read()
        for key in ("Type=notify", "WatchdogSec=", "Restart=on-failure", "User=dosedesk",
                    "ProtectSystem=strict", "NoNewPrivileges=yes", "CapabilityBoundingSet=\n"):
            self.assertIn(key.replace("\\n", "\n"), text)
        with open(unit, "w") as f:
            f.write(text.replace("/usr/bin/dosedesk-cli", CLI))
        r = subprocess.run(["systemd-analyze", "verify", "--man=no", unit], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        # systemd's own judgement of the confinement: 2.0 or less is "OK".
        r = subprocess.run(["systemd-analyze", "security", "--offline=true", "--man=no", "--threshold=20", unit],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout[-400:] + r.stderr)
        self.assertRegex(r.stdout, r"Overall exposure level for dosedesk-serve.service: [01]\.\d OK")

    def test_notify_protocol_and_journal_prefixes(self):
        # Unplugged after 2.5 s: the session's own message of the loss is a
        # journal line too.
        sim = self.sim("at 2.5 unplug\n")
        path = os.path.join(self.base, "notify.sock")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(sock.close)
        sock.bind(path)
        sock.settimeout(0.2)
        err_path = os.path.join(self.base, "journal.err")
        with open(err_path, "wb") as err:  # serve keeps its own copy
            stat = os.fstat(err.fileno())
            env = dict(self.env, NOTIFY_SOCKET=path, WATCHDOG_USEC="1000000",
                       JOURNAL_STREAM="%d:%d" % (stat.st_dev, stat.st_ino))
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
        with open(err_path, "rb") as f:
            lines = f.read().decode().splitlines()
        self.assertTrue(lines)
        for line in lines:
            self.assertRegex(line, r"^<[3-6]>dosedesk-cli: ")
        self.assertTrue(any(line.startswith("<5>dosedesk-cli: listening on") for line in lines), lines)
        self.assertTrue(any(line.startswith("<4>") and "stopped answering" in line for line in lines), lines)

        # Without JOURNAL_STREAM (or with another stream's), no prefixes.
        env = dict(self.env, JOURNAL_STREAM="1:2")
        sim = self.sim("lively", name="plugged")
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


def screenshot(out, seconds):
    """The README's picture: devsim's lively instrument served for a while,
    the page at a phone's width."""
    case = CliCase()
    case.setUp()
    try:
        sim = case.sim("lively")
        st = Served(case, "--drive", sim.root)
        driver = webdriver_or_skip(412, 915)
        try:
            driver.get(st.url + "/")
            time.sleep(seconds)
            driver.save_screenshot(out)
        finally:
            driver.quit()
        st.stop()
    finally:
        case.tearDown()


if __name__ == "__main__":
    for exe in (CLI, DEVSIM):
        if not os.access(exe, os.X_OK):
            sys.exit("missing %s: build the native preset first" % exe)
    if len(sys.argv) > 1 and sys.argv[1] == "--screenshot":  # --screenshot OUT.png [SECONDS]
        screenshot(sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 180)
        sys.exit(0)
    unittest.main()
