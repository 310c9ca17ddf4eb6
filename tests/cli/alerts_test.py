#!/usr/bin/env python3
"""dosedesk-cli's alerts against devsim and real local sinks: a command, an
HTTP server that is down for a while, and an SMTP server with STARTTLS and a
CA made here (Debian's aiosmtpd, run by /usr/bin/python3). Every server
listens on 127.0.0.1 only.

    python3 tests/cli/alerts_test.py [-v] [TestCase[.test]...]
"""
import json
import os
import stat
import subprocess
import sys
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import CLI, DEVSIM, CliCase, parse_time  # noqa: E402
from netwait import free_port, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"  # the one Debian's aiosmtpd is installed for

# The gamma threshold is 0.3 uSv/h. Quiet, then a reading that hovers at the
# threshold for 12 s (the instrument's alarm flickering with it), then quiet.
HOVER = """set S=1 C=0.3 d=0.1
every 2 from 4 until 16 set d=0.34
every 2 from 5 until 16 set d=0.27
at 16.5 set d=0.1
"""

# A recorder: one JSON line per run with its argument and the DOSEDESK_*
# variables, and whether a secret leaked into its environment.
RECORDER = """#!/usr/bin/env python3
import json, os, sys, time
with open(os.environ["RECORD_TO"], "a") as f:
    env = {k: v for k, v in os.environ.items() if k.startswith("DOSEDESK_")}
    f.write(json.dumps({"arg": sys.argv[1:], "env": env, "at": time.time()}) + "\\n")
"""

# Above the threshold from 1 s to 12 s, then quiet again.
HELD = """set S=1 C=0.3 d=0.1
at 1 set d=0.5
at 12 set d=0.1
"""
# A reminder every 3 s (0.05 minutes): a test can wait for several.
REMIND = ["--alert-on-alarm", "--alert-clear-after", "1", "--alert-remind", "0.05"]


class AlertCase(CliCase):
    def script(self, name, text):
        path = os.path.join(self.base, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
        return path

    def secret_file(self, name, text, mode=0o600):
        path = os.path.join(self.base, name)
        with open(path, "w") as f:
            f.write(text + "\n")
        os.chmod(path, mode)
        return path

    def records(self, path):
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]


class Command(AlertCase):
    def test_a_hovering_reading_makes_one_start_and_one_end(self):
        rec = self.script("record", RECORDER)
        self.env["DOSEDESK_MQTT_PASSWORD"] = "mqtt-secret-never-passed-on"
        # Each kind of hysteresis on its own holds the hover in one episode:
        # the time the alarm must stay off, and the lower value of the mean.
        rules = {
            "alarm": ["--alert-on-alarm", "--alert-clear-after", "3"],
            "mean": ["--alert-above", "0.3", "--alert-clear-below", "0.25", "--alert-mean", "2",
                     "--alert-clear-after", "0"],
        }
        for name, rule in rules.items():
            with self.subTest(rule=name):
                sim = self.sim(HOVER, name="drive-" + name)
                record = os.path.join(self.base, name + ".jsonl")
                self.env["RECORD_TO"] = record
                log = os.path.join(self.base, name + ".csv")
                rc, out, err = self.cli("watch", "--every", "1", "--count", "26", "--output", log,
                                        *rule, "--alert-command", rec, drive=sim.root, timeout=90)
                self.assertEqual(rc, 0, err)
                # The hover really flickered: the alarm went off and on again in the rows.
                with open(log) as f:
                    alarms = "".join(row.split(",")[5] for row in f.read().splitlines()[1:])
                self.assertGreaterEqual(alarms.count("10"), 2, alarms)
                runs = self.records(record)
                events = [r["env"]["DOSEDESK_EVENT"] for r in runs]
                self.assertEqual(events, ["start", "end"], err)
                start, end = runs[0]["env"], runs[1]["env"]
                self.assertEqual([r["arg"] for r in runs], [["start"], ["end"]])
                self.assertEqual((start["DOSEDESK_MODE"], start["DOSEDESK_UNIT"], start["DOSEDESK_SERIAL"],
                                  start["DOSEDESK_REASON"]), ("gamma", "uSv/h", "20417", name))
                self.assertGreater(float(start["DOSEDESK_VALUE"]), 0.25)
                self.assertLess(float(end["DOSEDESK_VALUE"]), 0.25)
                self.assertEqual(json.loads(start["DOSEDESK_JSON"])["event"], "start")
                self.assertNotIn("DOSEDESK_MQTT_PASSWORD", start)
                # Each send is logged with its outcome.
                self.assertEqual(err.count("to command " + rec + ": sent (exit 0)"), 2, err)
                self.assert_session_ended(sim)

    def test_a_frozen_instrument_is_lost_then_back(self):
        # The instrument stops writing for 7 s: the block read again and
        # again is no new reading, so after 4 s it counts as lost.
        sim = self.sim("set S=1 C=0.3 d=0.1\nat 2 freeze on\nat 9 freeze off\n")
        record = os.path.join(self.base, "record.jsonl")
        self.env["RECORD_TO"] = record
        rec = self.script("record", RECORDER)
        rc, out, err = self.cli("watch", "--every", "1", "--count", "14", "--alert-on-alarm",
                                "--alert-lost-after", "4", "--alert-command", rec, drive=sim.root, timeout=60)
        self.assertEqual(rc, 0, err)
        events = [r["env"]["DOSEDESK_EVENT"] for r in self.records(record)]
        self.assertEqual(events, ["lost", "back"], err)

    def test_a_command_that_hangs_is_ended_and_counted_failed(self):
        marker = "61.%d" % os.getpid()
        hang = self.script("hang", "#!/bin/sh\nsleep %s &\nwait\n" % marker)
        ok = self.script("ok", "#!/bin/sh\nexit 0\n")
        t0 = time.time()
        rc, out, err = self.cli("watch", "--alert-test", "--alert-command", hang, "--alert-command", ok,
                                "--alert-command-timeout", "1")
        self.assertEqual(rc, 9, err)
        self.assertLess(time.time() - t0, 10)
        self.assertIn("to command %s: failed (timed out after 1 s, ended)" % hang, err)
        self.assertIn("to command %s: sent (exit 0)" % ok, err)

        # Its whole process group went with it: no sleep left behind.
        def sleepers():
            found = []
            for pid in os.listdir("/proc"):
                if pid.isdigit():
                    try:
                        with open("/proc/%s/cmdline" % pid, "rb") as f:
                            if marker.encode() in f.read():
                                found.append(pid)
                    except OSError:
                        pass
            return found
        self.assertTrue(wait_for(lambda: not sleepers(), 3), sleepers())

        rc, out, err = self.cli("watch", "--alert-test", "--alert-command", ok)
        self.assertEqual(rc, 0, err)
        rc, out, err = self.cli("watch", "--alert-test", "--alert-command", os.path.join(self.base, "missing"))
        self.assertEqual(rc, 9, err)
        self.assertIn("cannot run it", err)

    def test_settings_that_cannot_work_are_refused_before_anything_runs(self):
        sim = self.sim()
        ok = self.script("ok", "#!/bin/sh\nexit 0\n")
        cases = [
            (["--alert-above", "0.3"], "needs somewhere to go"),
            (["--alert-command", ok], "without a rule"),
            (["--alert-above", "x", "--alert-command", ok], "is not a number"),
            (["--alert-above", "0.3", "--alert-clear-below", "0.5", "--alert-command", ok], "must not be above"),
            (["--alert-on-alarm", "--alert-webhook", "ftp://x/"], "not an http"),
            (["--alert-on-alarm", "--alert-smtp", "smtp://127.0.0.1:1"], "needs --alert-mail-from"),
            (["--alert-on-alarm", "--alert-command", ok, "--alert-mail-to", "a@b"], "need --alert-smtp"),
            (["--alert-state", self.base], "needs somewhere to go"),
        ]
        for args, why in cases:
            with self.subTest(args=args):
                rc, out, err = self.cli("watch", "--count", "1", *args, drive=sim.root)
                self.assertEqual(rc, 2, err)
                self.assertIn(why, err)
        self.assertEqual(sim.texts(), [], "the instrument was touched")


class Serve(AlertCase):
    def test_the_station_alerts_on_episodes_and_a_stale_instrument_from_its_config_file(self):
        # An alarm from 2 s to 7 s; at 12 s the instrument stops writing new
        # blocks for 10 s, then writes again.
        sim = self.sim("set S=1 C=0.3 d=0.1\nat 2 set d=0.5\nat 7 set d=0.1\n"
                       "at 12 freeze on\nat 22 freeze off\n")
        record = os.path.join(self.base, "record.jsonl")
        self.env["RECORD_TO"] = record
        rec = self.script("record", RECORDER)
        cfg = os.path.join(self.base, "serve.toml")
        with open(cfg, "w") as f:
            f.write('[serve]\ndrive = ["%s"]\nalert-on-alarm = true\nalert-clear-after = 2\n'
                    'alert-lost-after = 4\nalert-command = ["%s"]\n' % (sim.root, rec))
        err_path = os.path.join(self.base, "serve.err")
        with open(err_path, "wb") as err:
            p = subprocess.Popen([CLI, "--config", cfg, "serve", "--listen", "127.0.0.1:0"],
                                 stdout=subprocess.DEVNULL, stderr=err, env=self.env)
            self.procs.append(p)
            events = lambda: [r["env"]["DOSEDESK_EVENT"] for r in self.records(record)]
            ok = wait_for(lambda: events() == ["start", "end", "lost", "back"], 45, step=0.2)
            p.send_signal(15)
            p.wait(40)
        with open(err_path) as f:
            log = f.read()
        self.assertTrue(ok, (events(), log))
        self.assertEqual(p.returncode, 0, log)
        runs = self.records(record)
        self.assertEqual(runs[0]["env"]["DOSEDESK_SERIAL"], "20417")
        self.assertEqual(runs[2]["env"]["DOSEDESK_REASON"], "lost")
        self.assertIn("to command %s: sent (exit 0)" % rec, log)
        self.assert_session_ended(sim)


class Reminders(AlertCase):
    def check_reminders(self, runs, err, log):
        """start, a reminder each 3 s while the reading is held above, end;
        none once it has dropped. A reminder goes out with the first block
        (or the station's tick) at or after its time, so it may come up to
        one block late."""
        events = [r["env"]["DOSEDESK_EVENT"] for r in runs]
        n = len(events) - 2
        # Started at 1-2 s, reminders every 3-4 s, the drop at 12 s.
        self.assertIn(n, (2, 3), events)
        self.assertEqual(events, ["start"] + ["reminder"] * n + ["end"], err)
        reminders = runs[1:-1]
        self.assertEqual([r["arg"] for r in reminders], [["reminder"]] * n)
        for r in reminders:
            self.assertEqual((r["env"]["DOSEDESK_REASON"], r["env"]["DOSEDESK_MODE"]), ("alarm", "gamma"))
            self.assertGreater(float(r["env"]["DOSEDESK_VALUE"]), 0.3)
            self.assertEqual(json.loads(r["env"]["DOSEDESK_JSON"])["event"], "reminder")
        # Never before the period is over, by the time each message was
        # made (DOSEDESK_TIME): when the command itself ran adds the queue's
        # and the spawn's delays, which differ from one message to the next
        # on a busy machine (2.89 s between two runs was seen on two cores).
        made = [parse_time(r["env"]["DOSEDESK_TIME"]).timestamp() for r in runs[:-1]]
        gaps = [b - a for a, b in zip(made, made[1:])]
        for gap in gaps:
            self.assertGreaterEqual(gap, 2.9, gaps)
        # And at most a block after it, as the command saw it.
        ran = [b["at"] - a["at"] for a, b in zip(runs[:-2], runs[1:-1])]
        for gap in ran:
            self.assertLess(gap, 4.6, ran)
        # None left out before the drop: the first reading below the
        # threshold (the log's row) came within a period and a block of the
        # last reminder.
        with open(log) as f:
            rows = [line.split(",") for line in f.read().splitlines()[1:]]
        last = parse_time(reminders[-1]["env"]["DOSEDESK_TIME"]).timestamp()
        drop = min(parse_time(r[0]).timestamp() for r in rows
                   if float(r[2]) < 0.3 and parse_time(r[0]).timestamp() > last)
        self.assertLess(drop - last, 3 + 1.6, (reminders[-1]["env"]["DOSEDESK_TIME"], rows))
        self.assertEqual(err.count("to command "), n + 2, err)

    def test_watch_reminds_while_the_reading_stays_above(self):
        sim = self.sim(HELD)
        record = os.path.join(self.base, "record.jsonl")
        self.env["RECORD_TO"] = record
        rec = self.script("record", RECORDER)
        log = os.path.join(self.base, "rows.csv")
        rc, out, err = self.cli("watch", "--every", "1", "--count", "16", "--output", log, *REMIND,
                                "--alert-command", rec, drive=sim.root, timeout=90)
        self.assertEqual(rc, 0, err)
        self.check_reminders(self.records(record), err, log)

    def test_serve_reminds_while_the_reading_stays_above(self):
        sim = self.sim(HELD)
        record = os.path.join(self.base, "record.jsonl")
        self.env["RECORD_TO"] = record
        rec = self.script("record", RECORDER)
        err_path = os.path.join(self.base, "serve.err")
        with open(err_path, "wb") as err:
            rows = os.path.join(self.base, "rows.csv")
            p = subprocess.Popen([CLI, "serve", "--listen", "127.0.0.1:0", "--drive", sim.root, "--log", rows,
                                  *REMIND, "--alert-command", rec],
                                 stdout=subprocess.DEVNULL, stderr=err, env=self.env)
            self.procs.append(p)
            events = lambda: [r["env"]["DOSEDESK_EVENT"] for r in self.records(record)]
            wait_for(lambda: "end" in events(), 30, step=0.2)
            time.sleep(4)  # no reminder comes after the end
            p.send_signal(15)
            p.wait(40)
        with open(err_path) as f:
            log = f.read()
        self.assertEqual(p.returncode, 0, log)
        self.check_reminders(self.records(record), log, rows)
        self.assert_session_ended(sim)


class Recorder(BaseHTTPRequestHandler):
    """Takes every POST; the first `fail` posts to /text get 503."""

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        srv = self.server
        with srv.lock:
            failing = srv.fail > 0 and self.path == "/text"
            srv.fail -= 1 if failing else 0
            srv.seen.append({"path": self.path, "headers": dict(self.headers), "body": body.decode(),
                             "refused": failing})
        self.send_response(503 if failing else 200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class Http(AlertCase):
    def serve(self, port, fail=0):
        srv = ThreadingHTTPServer(("127.0.0.1", port), Recorder)
        srv.lock, srv.seen, srv.fail = threading.Lock(), [], fail
        threading.Thread(target=srv.serve_forever, daemon=True).start()
        self.addCleanup(srv.server_close)
        self.addCleanup(srv.shutdown)
        return srv

    def test_a_server_that_is_down_for_a_while_gets_every_message_in_order(self):
        # Alarm from 1 s to 8 s; the server comes up only at 5 s, and its
        # text path refuses the first two posts with 503.
        sim = self.sim("set S=1 C=0.3 d=0.1\nat 1 set d=0.5\nat 8 set d=0.1\n")
        port = free_port()
        secret = "s3cr3t-token-%d" % os.getpid()
        secret_path = self.secret_file("token", "Bearer " + secret)
        p = self.start("watch", "--every", "1", "--count", "16", "--alert-on-alarm", "--alert-clear-after", "2",
                       "--alert-webhook", "http://127.0.0.1:%d/hook" % port,
                       "--alert-post", "http://127.0.0.1:%d/text" % port,
                       "--alert-secret-file", secret_path, drive=sim.root)
        # Neither the command line nor the environment of the running
        # program holds the secret.
        for part in ("cmdline", "environ"):
            with open("/proc/%d/%s" % (p.pid, part), "rb") as f:
                self.assertNotIn(secret.encode(), f.read(), part)
        time.sleep(5)
        srv = self.serve(port, fail=2)
        out, err = p.communicate(timeout=90)
        out, err = out.decode(), err.decode()
        self.assertEqual(p.returncode, 0, err)
        hook = [r for r in srv.seen if r["path"] == "/hook"]
        text = [r for r in srv.seen if r["path"] == "/text" and not r["refused"]]
        bodies = [json.loads(r["body"]) for r in hook]
        self.assertEqual([b["event"] for b in bodies], ["start", "end"], err)
        self.assertEqual(bodies[0]["reason"], "alarm")
        self.assertEqual(bodies[0]["device"]["serial"], 20417)  # the status object, whole
        self.assertEqual(bodies[0]["mode"], "gamma")
        self.assertTrue(bodies[0]["alarm"])
        self.assertFalse(bodies[1]["alarm"])
        self.assertEqual([r["headers"]["Content-Type"] for r in hook], ["application/json"] * 2)
        self.assertEqual(len(text), 2, srv.seen)
        self.assertIn("alert start (alarm)", text[0]["body"])
        self.assertIn("alert end (alarm)", text[1]["body"])
        self.assertTrue(text[0]["headers"]["Content-Type"].startswith("text/plain"))
        self.assertIn("alert start", text[0]["headers"]["Title"])
        for r in srv.seen:
            self.assertEqual(r["headers"]["Authorization"], "Bearer " + secret)
        # The down time and the refusals are in the log, and then the sends.
        self.assertIn("to webhook http://127.0.0.1:%d/hook: failed (" % port, err)
        self.assertIn("webhook http://127.0.0.1:%d/hook will be tried again" % port, err)
        self.assertEqual(err.count("to text post to http://127.0.0.1:%d/text: failed (HTTP 503)" % port), 2, err)
        self.assertEqual(err.count("to webhook http://127.0.0.1:%d/hook: sent (HTTP 200)" % port), 2, err)
        self.assertNotIn(secret, err + out)
        self.assertNotIn("readable by other users", err)
        self.assert_session_ended(sim)

    def test_a_secret_file_others_can_read_is_warned_of_and_never_shown(self):
        port = free_port()
        srv = self.serve(port)
        secret = "open-secret-%d" % os.getpid()
        path = self.secret_file("token", secret, mode=0o644)
        rc, out, err = self.cli("watch", "--alert-test", "--alert-webhook", "http://127.0.0.1:%d/t" % port,
                                "--alert-secret-file", path, "--alert-secret-header", "X-Token")
        self.assertEqual(rc, 0, err)
        self.assertIn("is readable by other users", err)
        self.assertNotIn(secret, err + out)
        self.assertEqual(srv.seen[0]["headers"]["X-Token"], secret)
        self.assertEqual(json.loads(srv.seen[0]["body"])["event"], "test")
        # A server that never answers in time, or is not there: exit 9.
        rc, out, err = self.cli("watch", "--alert-test", "--alert-webhook", "http://127.0.0.1:%d/t" % free_port())
        self.assertEqual(rc, 9, err)
        self.assertIn("failed (", err)


class KeptAcrossRestarts(AlertCase):
    serve = Http.serve
    def test_serve_killed_while_a_sink_is_down_sends_its_alerts_after_the_restart(self):
        # An alarm from 1 s to 5 s; the webhook's server is not up at all
        # while the first station runs.
        sim = self.sim("set S=1 C=0.3 d=0.1\nat 1 set d=0.5\nat 5 set d=0.1\n")
        port = free_port()
        state = os.path.join(self.base, "state")
        os.mkdir(state, 0o700)
        kept = os.path.join(state, "alerts-pending.json")
        args = [CLI, "serve", "--listen", "127.0.0.1:0", "--drive", sim.root, "--alert-on-alarm",
                "--alert-clear-after", "1", "--alert-webhook", "http://127.0.0.1:%d/hook" % port]

        def kept_events():
            try:
                with open(kept) as f:
                    return [a["kind"] for sink in json.load(f)["sinks"] for a in sink["alerts"]]
            except (OSError, ValueError):
                return None

        err1 = os.path.join(self.base, "serve1.err")
        with open(err1, "wb") as err:
            first = subprocess.Popen(args + ["--alert-state", state], stdout=subprocess.DEVNULL, stderr=err,
                                     env=self.env)
            self.procs.append(first)
            ok = wait_for(lambda: kept_events() == ["start", "end"], 30, step=0.1)
            first.kill()  # no drain, no orderly end: what is on disk is all there is
            first.wait(10)
        with open(err1) as f:
            log1 = f.read()
        self.assertTrue(ok, (kept_events(), log1))
        self.assertIn("to webhook http://127.0.0.1:%d/hook: failed (" % port, log1)
        self.assertNotIn(": sent", log1)
        with open(kept) as f:
            before = json.load(f)["sinks"][0]["alerts"]

        # The server is up now; the station comes back as systemd starts it,
        # its state folder named by STATE_DIRECTORY. The instrument is quiet:
        # nothing new happens, only what was kept goes out, in order.
        srv = self.serve(port)
        err2 = os.path.join(self.base, "serve2.err")
        with open(err2, "wb") as err:
            second = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err,
                                      env=dict(self.env, STATE_DIRECTORY=state))
            self.procs.append(second)
            wait_for(lambda: len(srv.seen) >= 2 and kept_events() == [], 30, step=0.1)
            time.sleep(1)
            second.send_signal(15)
            second.wait(40)
        with open(err2) as f:
            log2 = f.read()
        self.assertEqual(second.returncode, 0, log2)
        bodies = [json.loads(r["body"]) for r in srv.seen]
        self.assertEqual([b["event"] for b in bodies], ["start", "end"], log2)
        # The very messages the first station made: their times and readings.
        self.assertEqual([b["eventTime"] for b in bodies], [a["time"] for a in before])
        self.assertTrue(bodies[0]["alarm"])
        self.assertEqual(bodies[0]["device"]["serial"], 20417)
        self.assertIn("2 alerts kept from before the restart, sent first", log2)
        self.assertEqual(log2.count("to webhook http://127.0.0.1:%d/hook: sent (HTTP 200)" % port), 2, log2)
        self.assertEqual(kept_events(), [])  # nothing is sent a third time

    def test_a_state_folder_that_is_not_there_or_is_another_programs_is_refused(self):
        sim = self.sim()
        alerts = ["--alert-on-alarm", "--alert-command", "/bin/true", "--alert-state"]
        rc, out, err = self.cli("watch", "--count", "1", *alerts, os.path.join(self.base, "missing"),
                                drive=sim.root)
        self.assertEqual(rc, 2, err)
        self.assertIn("is not a folder", err)
        # Two programs on two instruments, one state folder: the second would
        # overwrite the first's pending alerts at its first change.
        state = os.path.join(self.base, "state")
        os.mkdir(state)
        other = self.sim(name="other")

        def pending():
            with open(os.path.join(state, "alerts-pending.json"), "rb") as f:
                return f.read()
        with open(os.path.join(self.base, "first.err"), "wb") as err1:
            first = subprocess.Popen([CLI, "watch", "--drive", sim.root, *alerts, state],
                                     stdout=subprocess.DEVNULL, stderr=err1, env=self.env)
            self.procs.append(first)
            self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(state, "alerts-pending.json")), 20))
            kept = pending()
            rc, out, err = self.cli("watch", "--count", "1", *alerts, state, drive=other.root)
            self.assertEqual(rc, 2, err)
            self.assertIn('another dosedesk-cli keeps its pending alerts in "%s"' % state, err)
            self.assertEqual(other.texts(), [], "the second instrument was touched")
            self.assertEqual(pending(), kept)
            first.send_signal(15)
            first.wait(40)
        self.assertEqual(first.returncode, 0)
        rc, out, err = self.cli("watch", "--count", "1", *alerts, state, drive=other.root)
        self.assertEqual(rc, 0, err)  # free again once the first has ended


def make_ca(base, name):
    """A CA of this test's own and a certificate for 127.0.0.1 signed by it."""
    d = os.path.join(base, name)
    os.mkdir(d)
    run = lambda *a: subprocess.run(a, cwd=d, check=True, capture_output=True)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test CA " + name,
        "-keyout", "ca.key", "-out", "ca.pem")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
        "-out", "server.csr")
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-extfile", "ext.cnf", "-out", "server.pem")
    return d


class Mail(AlertCase):
    def smtp(self, mode, ca, password_file):
        port = free_port()
        out = os.path.join(self.base, "mail-%d.jsonl" % port)
        p = subprocess.Popen([SYSTEM_PYTHON, os.path.join(HERE, "smtp_sink.py"), "--port", str(port),
                              "--cert", os.path.join(ca, "server.pem"), "--key", os.path.join(ca, "server.key"),
                              "--mode", mode, "--user", "station", "--password-file", password_file, "--out", out],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.procs.append(p)
        line = p.stdout.readline().decode()
        self.assertEqual(line.strip(), "ready", p.stderr.read().decode() if p.poll() is not None else line)
        return port, out

    def test_mail_over_starttls_and_tls_with_a_password_file(self):
        ca = make_ca(self.base, "ca")
        other = make_ca(self.base, "other")
        password = "pw-%d-mail" % os.getpid()
        pw = self.secret_file("smtp-pass", password)
        for mode, scheme in (("starttls", "smtp"), ("tls", "smtps")):
            with self.subTest(mode=mode):
                port, out = self.smtp(mode, ca, pw)
                url = "%s://127.0.0.1:%d" % (scheme, port)
                common = ["--alert-smtp", url, "--alert-smtp-user", "station", "--alert-smtp-password-file", pw,
                          "--alert-mail-from", "station@example.org", "--alert-mail-to", "me@example.org",
                          "--alert-mail-to", "you@example.org"]
                p = self.start("watch", "--alert-test", "--alert-cafile", os.path.join(ca, "ca.pem"), *common)
                with open("/proc/%d/cmdline" % p.pid, "rb") as f:
                    self.assertNotIn(password.encode(), f.read())
                o, e = p.communicate(timeout=60)
                err = e.decode()
                self.assertEqual(p.returncode, 0, err)
                self.assertIn("to mail to me@example.org, you@example.org via %s: sent (SMTP 250)" % url, err)
                self.assertNotIn(password, err + o.decode())
                mails = self.records(out)
                self.assertEqual(len(mails), 1)
                m = mails[0]
                self.assertTrue(m["tls"])
                self.assertEqual(m["user"], "station")  # logged in, over TLS only
                self.assertEqual(m["from"], "station@example.org")
                self.assertEqual(sorted(m["to"]), ["me@example.org", "you@example.org"])
                self.assertIn("Subject: dosedesk: test message", m["data"])
                self.assertIn('"event": "test"', m["data"])

                # A server whose certificate the given CA did not sign is refused.
                rc, o, e = self.cli("watch", "--alert-test", "--alert-cafile", os.path.join(other, "ca.pem"), *common)
                self.assertEqual(rc, 9, e)
                self.assertEqual(len(self.records(out)), 1)
                self.assertNotIn(password, e + o)

        # A wrong password: the server refuses, and the log says so without it.
        port, out = self.smtp("starttls", ca, pw)
        wrong = self.secret_file("wrong-pass", "not-" + password)
        rc, o, e = self.cli("watch", "--alert-test", "--alert-cafile", os.path.join(ca, "ca.pem"),
                            "--alert-smtp", "smtp://127.0.0.1:%d" % port, "--alert-smtp-user", "station",
                            "--alert-smtp-password-file", wrong, "--alert-mail-from", "a@example.org",
                            "--alert-mail-to", "b@example.org")
        self.assertEqual(rc, 9, e)
        self.assertIn("failed (", e)
        self.assertNotIn(password, e)
        self.assertEqual(self.records(out), [])


if __name__ == "__main__":
    for exe in (CLI, DEVSIM):
        if not os.access(exe, os.X_OK):
            sys.exit("missing %s: build the native preset first" % exe)
    unittest.main()
