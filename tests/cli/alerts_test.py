#!/usr/bin/env python3
"""dosedesk-cli's alerts against devsim and real local sinks: a command, an
HTTP server that is down for a while, and an SMTP server with STARTTLS and a
CA made here (Debian's aiosmtpd, run by /usr/bin/python3). Every server
listens on 127.0.0.1 only.

    python3 tests/cli/alerts_test.py [-v] [TestCase[.test]...]
"""
import json
import os
import socket
import stat
import subprocess
import sys
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import CLI, DEVSIM, CliCase  # noqa: E402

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
import json, os, sys
with open(os.environ["RECORD_TO"], "a") as f:
    env = {k: v for k, v in os.environ.items() if k.startswith("DOSEDESK_")}
    f.write(json.dumps({"arg": sys.argv[1:], "env": env}) + "\\n")
"""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for(pred, seconds, step=0.05):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if pred():
            return True
        time.sleep(step)
    return pred()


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
        ]
        for args, why in cases:
            with self.subTest(args=args):
                rc, out, err = self.cli("watch", "--count", "1", *args, drive=sim.root)
                self.assertEqual(rc, 2, err)
                self.assertIn(why, err)
        self.assertEqual(sim.texts(), [], "the instrument was touched")


if __name__ == "__main__":
    for exe in (CLI, DEVSIM):
        if not os.access(exe, os.X_OK):
            sys.exit("missing %s: build the native preset first" % exe)
    unittest.main()
