#!/usr/bin/env python3
"""dosedesk-cli against devsim, natively: every command, the exit codes, the
drive lock and the watch file. Output is read the way a user's script would
read it: with the csv and json modules.

    python3 tests/cli/test_cli.py [-v] [TestCase[.test]...]

CLI_BIN and DEVSIM_BIN name the programs (default build/native/...).
"""
import csv
import io
import json
import os
import pwd
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from datetime import datetime, timedelta

from netwait import end, wait_for  # beside this file

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The program's messages follow the locale: every program a test starts
# (and every test file imports this one) reads them in English, whatever the
# machine's, unless the test sets a locale of its own.
os.environ["LC_ALL"] = "C.UTF-8"
CLI = os.environ.get("CLI_BIN", os.path.join(ROOT, "build/native/dosedesk-cli"))
DEVSIM = os.environ.get("DEVSIM_BIN", os.path.join(ROOT, "build/native/devsim"))

HEADER = ["time", "mode", "value", "unit", "threshold", "alarm", "stat_error", "dose_usv", "measure_time_s"]
TIME_RE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")
CMD_RE = re.compile(r"^([0-9]+\.[0-9]{3}) CMD (.*)$")
EXIT_SEQUENCE = ["Z", "l0", "a"]


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            c = text[i + 1]
            if c == "x":
                out.append(chr(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append({"r": "\r", "n": "\n", "t": "\t", "\\": "\\"}[c])
            i += 2
            continue
        out.append(text[i])
        i += 1
    return "".join(out)


def parse_time(text):
    # "2026-12-22T09:05:04.123+01:00"
    return datetime.strptime(text[:-3] + text[-2:], "%Y-%m-%dT%H:%M:%S.%f%z")


class Sim:
    """devsim on a folder of its own, until stop()."""

    def __init__(self, base, scenario="quiet", args=(), name="drive"):
        self.root = os.path.join(base, name)
        self.log = os.path.join(base, name + ".log")
        scen = os.path.join(base, name + ".scenario")
        if scenario in ("quiet", "lively"):
            scen = scenario
        else:
            with open(scen, "w") as f:
                f.write(scenario)
        self.proc = subprocess.Popen([DEVSIM, "--scenario", scen, "--log", self.log, *args, self.root],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if not wait_for(lambda: os.path.exists(os.path.join(self.root, "DATA.TXT")), 10, 0.02, proc=self.proc):
            if self.proc.poll() is None:
                self.proc.kill()
            why = self.proc.stderr.read().decode()
            end(self.proc)
            raise RuntimeError("devsim did not start: " + why)

    def commands(self):
        """(seconds, text) of every command devsim saw."""
        out = []
        with open(self.log) as f:
            for line in f:
                m = CMD_RE.match(line.rstrip("\n"))
                if m:
                    out.append((float(m.group(1)), unescape(m.group(2))))
        return out

    def texts(self):
        return [t for _, t in self.commands()]

    def exact(self):
        """devsim sees every block as it is written (Linux, as root): no two
        commands merge, so a test can ask for each one."""
        with open(self.log) as f:
            return any(line.endswith(" EVENT commands: every block written is seen\n") for line in f)

    def wait_commands(self, n, seconds=10):
        wait_for(lambda: len(self.commands()) >= n, seconds, 0.02)
        return self.commands()

    def stop(self):
        end(self.proc)


class CliCase(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="ddcli-")
        # A runtime folder of the test's own: the drive lock leaves nothing in it.
        self.runtime = os.path.join(self.base, "runtime")
        os.mkdir(self.runtime)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, LC_ALL="C.UTF-8")
        self.sims = []
        self.procs = []

    def tearDown(self):
        # Every one ended even when one of them will not end: that one's
        # TimeoutExpired is raised last.
        errors = []
        for stop in [lambda p=p: end(p, kill=True) for p in self.procs] + [s.stop for s in self.sims]:
            try:
                stop()
            except subprocess.TimeoutExpired as e:
                errors.append(e)
        shutil.rmtree(self.base, ignore_errors=True)
        if errors:
            raise errors[0]

    def sim(self, scenario="quiet", args=(), name="drive"):
        s = Sim(self.base, scenario, args, name)
        self.sims.append(s)
        return s

    def cli(self, *args, drive=None, timeout=60):
        argv = [CLI] + (["--drive", drive] if drive else []) + list(args)
        r = subprocess.run(argv, capture_output=True, timeout=timeout, env=self.env)
        return r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8")

    def start(self, *args, drive=None):
        argv = [CLI] + (["--drive", drive] if drive else []) + list(args)
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        self.procs.append(p)
        return p

    def status(self, drive):
        rc, out, err = self.cli("status", "--json", drive=drive)
        self.assertEqual(rc, 0, err)
        return json.loads(out)

    def assert_session_ended(self, sim, after=0):
        """The session's last commands are the exit sequence, with no poll
        after it. Where devsim only looks at the file every tick it may merge
        commands written back to back, and a shortened sequence that ends in
        "a" counts; where it sees every block the whole sequence must be
        there. devsim logs a command a little after it was written: wait for
        it."""
        wait_for(lambda: sim.texts()[after:][-1:] == ["a"], 3, 0.02)
        texts = sim.texts()[after:]
        self.assertTrue(texts, "no commands at all")
        self.assertEqual(texts[-1], "a", texts[-6:])
        tail = texts[-3:]
        if sim.exact():
            self.assertEqual(tail, EXIT_SEQUENCE, texts[-6:])
            return
        first_exit = next(i for i, t in enumerate(tail) if t in EXIT_SEQUENCE)
        self.assertTrue(all(t in EXIT_SEQUENCE for t in tail[first_exit:]), tail)

    def assert_paced(self, sim):
        """In every session: polls at most every 0.7 s once connected (the
        probe and the connection's first two polls come together, as the
        window's do), and no poll within 100 ms after a command. devsim
        notes a command when it sees it, a little late under load (a gap of
        0.59 s was seen on a loaded machine), so the bounds leave room for
        that; a fault
        would show as polls 0.1 s apart (the worker's step) or at once after
        a command."""
        sessions, current, ended = [], [], False
        for t, text in sim.commands():
            if text in EXIT_SEQUENCE:
                ended = True
                continue
            if ended and text == "2":
                sessions.append(current)
                current, ended = [], False
            current.append((t, text))
        sessions.append(current)
        for cmds in sessions:
            if not cmds:
                continue
            start = cmds[0][0]
            polls = [t for t, text in cmds if text == "2" and t - start > 0.3]
            for a, b in zip(polls, polls[1:]):
                self.assertGreaterEqual(b - a, 0.5, cmds)
            for i, (t, text) in enumerate(cmds):
                if text == "2":
                    continue
                later = [u for u, x in cmds[i + 1:] if x == "2"]
                if later:
                    self.assertGreaterEqual(later[0] - t, 0.07, (text, cmds))


class Find(CliCase):
    def test_verdicts(self):
        sim = self.sim()
        empty = os.path.join(self.base, "empty")
        os.mkdir(empty)
        short = os.path.join(self.base, "short")
        os.mkdir(short)
        with open(os.path.join(short, "DATA.TXT"), "wb") as f:
            f.write(b"S1,Z".ljust(511, b"\0"))
        cases = [
            (sim.root, 0, "instrument found: VTR-61ZE1 , number 20417 , produced 14/11/23 , firmware 3.2"),
            (empty, 1, "no DATA.TXT"),
            (short, 1, "DATA.TXT of 511 bytes"),
        ]
        for drive, rc_expected, verdict in cases:
            with self.subTest(verdict=verdict):
                rc, out, err = self.cli("find", drive=drive)
                self.assertEqual(rc, rc_expected, err)
                self.assertEqual(out, "%s: %s\n" % (drive, verdict))
        self.assertEqual(os.listdir(empty), [], "a volume without DATA.TXT was written to")
        self.assert_session_ended(sim)

    def test_no_answer(self):
        # A data file of the right size whose block never ends with Z: the
        # connection gives up after its bound.
        sim = self.sim("noz on\n")
        rc, out, err = self.cli("find", drive=sim.root)
        self.assertEqual(rc, 1, err)
        self.assertEqual(out, "%s: no answer\n" % sim.root)
        self.assertNotIn("Z", sim.texts(), "no exit sequence for a drive that never answered")


class Language(CliCase):
    """The program's own messages follow the user's locale; the instrument's
    words follow the instrument."""

    def cli_in(self, locale, *args, drive=None):
        env = {k: v for k, v in self.env.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANG")}
        env.update(locale)
        argv = [CLI] + (["--drive", drive] if drive else []) + list(args)
        r = subprocess.run(argv, capture_output=True, timeout=60, env=env)
        return r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8")

    def test_a_russian_locale_gets_russian_messages(self):
        empty = os.path.join(self.base, "empty")
        os.mkdir(empty)
        cases = [
            ({"LANG": "ru_RU.UTF-8"}, "нет DATA.TXT"),
            ({"LC_MESSAGES": "ru_RU.UTF-8", "LANG": "en_US.UTF-8"}, "нет DATA.TXT"),
            ({"LC_ALL": "C.UTF-8", "LANG": "ru_RU.UTF-8"}, "no DATA.TXT"),
            ({"LC_ALL": "", "LANG": "ru_RU.UTF-8"}, "нет DATA.TXT"),
            ({}, "no DATA.TXT"),
        ]
        for locale, verdict in cases:
            with self.subTest(locale=locale):
                rc, out, err = self.cli_in(locale, "find", drive=empty)
                self.assertEqual((rc, out), (1, "%s: %s\n" % (empty, verdict)), err)
        ru = {"LANG": "ru_RU.UTF-8"}
        rc, out, err = self.cli_in(ru, "status", drive=empty)
        self.assertEqual((rc, out, err), (1, "", "dosedesk-cli: Нет подключённого прибора: %s: нет DATA.TXT\n" % empty))
        # A word CLI11 checks while it parses: its message is ours.
        rc, out, err = self.cli_in(ru, "set", "mode", "gama", drive=empty)
        self.assertEqual(rc, 2, err)
        self.assertIn("одно из: scan, gamma, dose, alpha, beta", err)
        self.assertTrue(err.rstrip("\n").endswith("(см. dosedesk-cli --help)"), err)

    def test_the_instruments_words_follow_the_instrument(self):
        sim = self.sim()  # an instrument set to English
        rc, out, err = self.cli_in({"LANG": "ru_RU.UTF-8"}, "set", "mode", "dose", drive=sim.root)
        self.assertEqual((rc, out), (0, "режим dose\nподтверждено\n"), err)
        rc, out, err = self.cli_in({"LANG": "ru_RU.UTF-8"}, "status", drive=sim.root)
        self.assertEqual(rc, 0, err)
        self.assertIn("\nAlarm: Off\n", out)
        self.assertIn("\nLanguage: Eng\n", out)
        self.assertNotRegex(out, "[а-яА-Я]")


class Status(CliCase):
    def test_json_per_mode(self):
        common = ("d=0.5 C=0.3 x=42 p=50 f=2.5 A=3 e=7.25 B=5 b=1.5 g=12 a=65 s=0.2 c=17.5 k=9 R=2 y=2 M=321 "
                  "Y=4.1 v=24,05,06 t=13,14,15 u=25,06,07\nauto a off\nauto b off\nauto clock off\n")
        table = [
            # mode, value, unit, threshold, alarm, display text, unit, info
            (0, "scan", 42, "1/s", 50, False, "42", "1/sec", ""),
            (1, "gamma", 0.5, "uSv/h", 0.3, True, "0.50", "uSv/h", "Disp.= 12%"),
            (2, "dose", 1.5, "uSv", 100, False, "1.50", "uSv", "Time = 00:01:05"),
            (3, "alpha", 2.5, "1/(min*cm2)", 3, False, "2.50", "1/min•cm²", "Disp.= 12%"),
            (4, "beta", 7.25, "1/(min*cm2)", 5, True, "7.25", "1/min•cm²", "Disp.= 12%"),
        ]
        for s, name, value, unit, threshold, alarm, text, shown_unit, info in table:
            with self.subTest(mode=name):
                sim = self.sim("set S=%d %s" % (s, common), name="mode%d" % s)
                j = self.status(sim.root)
                self.assertEqual(j["mode"], name)
                self.assertEqual(j["value"], value)
                self.assertEqual(j["unit"], unit)
                self.assertEqual(j["threshold"], threshold)
                self.assertIs(j["alarm"], alarm)
                self.assertEqual(j["display"]["text"], text)
                self.assertEqual(j["display"]["unit"], shown_unit)
                self.assertEqual(j["display"]["info"], info)
                self.assertEqual(j["display"]["bar"], min(1, value / threshold))
                self.assertEqual(j["statError"], 12)
                self.assertEqual(j["dose"], 1.5)
                self.assertEqual(j["measureTime"], 65)
                self.assertEqual(j["background"], {"on": True, "sample": 17.5})
                self.assertEqual(j["language"], "en")
                self.assertEqual(j["clock"], "2025-06-07T13:14:15")
                self.assertEqual(j["deviceDiary"], {"period": "5min", "count": 9})
                self.assertEqual(j["device"], {"type": 2, "model": "VTR-61ZE1", "serial": 321, "made": "06/05/24",
                                               "firmware": "4.1",
                                               "title": "VTR-61ZE1 , number 321 , produced 06/05/24 , firmware 4.1"})
                self.assertRegex(j["time"], TIME_RE)
                self.assertLess(abs(parse_time(j["time"]).timestamp() - time.time()), 30)
                self.assert_session_ended(sim)

    def test_out_of_range_values(self):
        sim = self.sim("set S=9 R=7 y=99 Q=5 d=0.5 b=0.25 D=0.1\n")
        j = self.status(sim.root)
        self.assertEqual(j["mode"], 9)
        self.assertIsNone(j["value"])
        self.assertIsNone(j["unit"])
        self.assertIsNone(j["threshold"])
        self.assertEqual(j["deviceDiary"]["period"], 7)
        self.assertIsNone(j["device"]["model"])
        self.assertEqual(j["language"], "en")  # every value but 0 is English
        # The window shows a mode above 4 as Dose, and sounds the alarm by it.
        self.assertEqual(j["display"]["text"], "0.25")
        self.assertEqual(j["display"]["unit"], "uSv")
        self.assertIs(j["alarm"], True)

    def test_human_text_follows_the_language(self):
        sim = self.sim("set S=1 d=0.14 C=0.3 b=0.37 a=30 k=12 R=1 g=15\nauto a off\nauto b off\n",
                       args=["--lang", "ru"])
        rc, out, err = self.cli("status", drive=sim.root)
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertEqual(lines[0], "VTR-61ZE1 , номер 20417 , изготовлен 14/11/23 , версия ПО 3.2")
        for expected in ["Гамма: 0.14 мкЗв/ч", "Дисп. = 15%", "Порог: 0.30 мкЗв/ч", "Тревога: Выкл",
                         "Доза: 0.37 мкЗв", "Время измерения: 00:00:30", "Язык: Рус",
                         "Приборный журнал: Период записей 1 мин, Записей: 12"]:
            self.assertIn(expected, lines)
        self.assertEqual(self.cli("set", "language", "en", drive=sim.root)[0], 0)
        rc, out, err = self.cli("status", drive=sim.root)
        self.assertIn("Gamma: 0.14 uSv/h", out.splitlines())
        self.assertIn("Language: Eng", out.splitlines())
        self.assert_session_ended(sim)


class Settings(CliCase):
    def test_each_setting_is_sent_and_confirmed(self):
        sim = self.sim("set S=1 C=0.3 c=17.8 s=0 b=2.5 k=12 R=1 Q=1\n")
        table = [
            # args, commands expected, stdout, check of the state afterwards
            (["set", "mode", "dose"], ["S2"], "mode dose", lambda j: j["mode"] == "dose"),
            (["set", "mode", "gamma"], ["S1"], "mode gamma", lambda j: j["mode"] == "gamma"),
            # Already so: the first block confirms it.
            (["set", "mode", "gamma"], ["S1"], "mode gamma", lambda j: j["mode"] == "gamma"),
            (["set", "threshold", "0.5"], ["C0.50"], "gamma threshold 0.50", lambda j: j["threshold"] == 0.5),
            (["set", "threshold", "-3"], ["C0.00"], "gamma threshold 0.00", lambda j: j["threshold"] == 0),
            (["set", "threshold", "5e6", "--mode", "scan"], ["T999999.00"], "scan threshold 999999.00",
             lambda j: j["threshold"] == 0),
            (["set", "background", "on"], ["P17.80000"], "background on (P17.80000)",
             lambda j: j["background"]["on"]),
            (["set", "background", "off"], ["P0"], "background off", lambda j: not j["background"]["on"]),
            (["set", "language", "ru"], ["Q0"], "language ru", lambda j: j["language"] == "ru"),
            (["set", "language", "en"], ["Q1"], "language en", lambda j: j["language"] == "en"),
            (["set", "clock", "2024-02-03 04:05:06"], ["u24,02,03\r", "t04,05,06\r"], "clock 2024-02-03 04:05:06",
             lambda j: j["clock"].startswith("2024-02-03T04:05")),
            (["clear-dose"], ["d"], "dose cleared", lambda j: j["dose"] < 2.5),
            (["device-diary", "period", "30"], ["R3"], "device diary period 30min",
             lambda j: j["deviceDiary"]["period"] == "30min"),
            (["device-diary", "period", "1"], ["R1"], "device diary period 1min",
             lambda j: j["deviceDiary"]["period"] == "1min"),
            (["device-diary", "period", "5"], ["R2"], "device diary period 5min",
             lambda j: j["deviceDiary"]["period"] == "5min"),
            (["device-diary", "period", "off"], ["R0"], "device diary period off",
             lambda j: j["deviceDiary"]["period"] == "off"),
            (["device-diary", "write"], ["V"], "device diary record written",
             lambda j: j["deviceDiary"]["count"] == 13),
            (["device-diary", "clear"], ["e"], "device diary cleared", lambda j: j["deviceDiary"]["count"] == 0),
        ]
        for args, sent, printed, check in table:
            with self.subTest(args=args):
                before = len(sim.commands())
                t0 = time.time()
                rc, out, err = self.cli(*args, drive=sim.root)
                self.assertEqual(rc, 0, err)
                self.assertEqual(out, printed + "\nconfirmed\n")
                # Confirmed by the first blocks after the command, not at the
                # end of the 5 s wait.
                self.assertLess(time.time() - t0, 4.5, args)
                texts = sim.texts()[before:]
                others = [t for t in texts if t != "2" and t not in EXIT_SEQUENCE]
                # The date and time go out back to back, as the window sends
                # them; devsim looking every tick may see only the later one.
                self.assertTrue(others == sent or (not sim.exact() and len(sent) == 2 and others == sent[1:]),
                                texts)
                self.assert_session_ended(sim, before)
                self.assertTrue(check(self.status(sim.root)), args)
        self.assert_paced(sim)

    def test_clock_now_is_the_pcs(self):
        sim = self.sim("set u=01,01,01 t=00,00,00\n")
        rc, out, err = self.cli("set", "clock", "now", drive=sim.root)
        self.assertEqual(rc, 0, err)
        clock = datetime.strptime(self.status(sim.root)["clock"], "%Y-%m-%dT%H:%M:%S")
        self.assertLess(abs((clock - datetime.now()).total_seconds()), 5)

    def test_ignored_setting_is_not_confirmed(self):
        # The instrument takes the command but its block never changes again:
        # the mode stays, the dose is kept, the diary count stays.
        sim = self.sim("set S=1 b=2.5 k=12\nauto b off\nat 0.3 freeze on\n")
        time.sleep(0.5)
        for args, sent in ((["set", "mode", "alpha"], "S3"), (["clear-dose"], "d"),
                           (["device-diary", "write"], "V")):
            with self.subTest(args=args):
                before = len(sim.commands())
                rc, out, err = self.cli(*args, drive=sim.root)
                self.assertEqual(rc, 4, (out, err))
                self.assertNotIn("confirmed\n", out)
                self.assertIn("not confirmed", err)
                self.assert_session_ended(sim, before)
                texts = sim.texts()[before:]
                self.assertIn(sent, texts)
                # About 5 s of polls at the window's pace after the command,
                # neither a burst nor a give-up after the first block.
                waiting = texts[texts.index(sent) + 1:texts.index("Z")]
                self.assertTrue(5 <= waiting.count("2") <= 9, texts)
        self.assert_paced(sim)

    def test_usage_errors_send_nothing(self):
        sim = self.sim()
        for args in (["set", "threshold", "abc"], ["set", "threshold", "nan"], ["set", "mode", "fast"],
                     ["set", "clock", "yesterday"], ["device-diary", "period", "2"], ["watch", "--every", "x"],
                     ["set"], [], ["frobnicate"]):
            with self.subTest(args=args):
                rc, out, err = self.cli(*args, drive=sim.root)
                self.assertEqual(rc, 2, (out, err))
        self.assertEqual(sim.commands(), [])


class ExitCodes(CliCase):
    def test_no_instrument(self):
        empty = os.path.join(self.base, "nothing")
        os.mkdir(empty)
        for args in (["status"], ["status", "--json"], ["watch", "--count", "1"], ["set", "mode", "scan"],
                     ["clear-dose"], ["device-diary", "write"], ["find"]):
            with self.subTest(args=args):
                rc, out, err = self.cli(*args, drive=empty)
                self.assertEqual(rc, 1, (out, err))
        self.assertEqual(os.listdir(empty), [])

    def test_lost_instrument(self):
        sim = self.sim("at 2.5 unplug\n")
        rc, out, err = self.cli("watch", "--every", "0.7", drive=sim.root, timeout=30)
        self.assertEqual(rc, 3, err)
        self.assertIn("No connected device", err)
        rows = list(csv.reader(io.StringIO(out)))
        self.assertEqual(rows[0], HEADER)
        self.assertGreaterEqual(len(rows), 3)
        self.assertNotIn("Z", sim.texts(), "the exit sequence went to a lost instrument")
        # Unplugged from the start: no instrument.
        self.assertEqual(self.cli("status", drive=sim.root)[0], 1)

    def test_help_everywhere(self):
        rc, out, err = self.cli("--help")
        self.assertEqual(rc, 0)
        for code in ("0  success", "1  no instrument", "2  usage error", "3  instrument lost", "4  not confirmed",
                     "5  in use by another dosedesk program"):
            self.assertIn(code, out)
        for cmd in (["find"], ["status"], ["watch"], ["set"], ["set", "mode"], ["set", "threshold"],
                    ["set", "background"], ["set", "language"], ["set", "clock"], ["clear-dose"],
                    ["device-diary"], ["device-diary", "period"], ["device-diary", "clear"],
                    ["device-diary", "write"]):
            with self.subTest(cmd=cmd):
                rc, out, err = self.cli(*cmd, "--help")
                self.assertEqual(rc, 0)
                self.assertIn("dosedesk-cli " + " ".join(cmd), out.split("Example")[1])

    def test_version_is_the_projects(self):
        with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
            version = re.search(r"project\(dosedesk VERSION ([0-9.]+)", f.read()).group(1)
        rc, out, err = self.cli("--version")
        self.assertEqual((rc, out, err), (0, "dosedesk-cli %s\n" % version, ""))
        r = subprocess.run([DEVSIM, "--version"], capture_output=True, timeout=10)
        self.assertEqual((r.returncode, r.stdout.decode(), r.stderr.decode()), (0, "devsim %s\n" % version, ""))


class Watch(CliCase):
    def test_csv_and_jsonl(self):
        sim = self.sim("lively")
        rc, out, err = self.cli("watch", "--count", "3", drive=sim.root)
        self.assertEqual(rc, 0, err)
        rows = list(csv.DictReader(io.StringIO(out)))
        self.assertEqual(list(rows[0].keys()), HEADER)
        self.assertEqual(len(rows), 3)
        times = [parse_time(r["time"]) for r in rows]
        for r in rows:
            self.assertRegex(r["time"], TIME_RE)
            self.assertEqual((r["mode"], r["unit"], r["threshold"]), ("gamma", "uSv/h", "0.3"))
            self.assertIn(r["alarm"], ("0", "1"))
            for k in ("value", "stat_error", "dose_usv", "measure_time_s"):
                self.assertRegex(r[k], r"^-?\d+(\.\d+)?$")  # plain decimals
        # One row per interval (1 s by default), give or take a poll's wait:
        # never a burst.
        for a, b in zip(times, times[1:]):
            self.assertGreater((b - a).total_seconds(), 0.5)
        self.assert_session_ended(sim)

        rc, out, err = self.cli("watch", "--count", "2", "--every", "0.2", "--format", "jsonl", drive=sim.root)
        self.assertEqual(rc, 0, err)
        self.assertIn("raised to 0.7", err)
        objs = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(len(objs), 2)
        self.assertEqual(objs[0]["device"]["serial"], 20417)
        self.assert_paced(sim)

    def test_kill_leaves_whole_lines_and_append_adds_no_header(self):
        sim = self.sim("lively")
        path = os.path.join(self.base, "log.csv")
        rng = random.Random(11)
        for i in range(6):
            p = self.start("watch", "--every", "0.7", "--output", path, drive=sim.root)
            time.sleep(rng.uniform(0.2, 2.5))
            p.kill()
            p.wait()
            with open(path, "rb") as f:
                data = f.read()
            self.assertTrue(data == b"" or data.endswith(b"\n"), data[-80:])
        with open(path, newline="") as f:
            rows_before = list(csv.reader(f))
        rc, out, err = self.cli("watch", "--count", "2", "--every", "0.7", "--output", path, drive=sim.root)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "")
        with open(path, newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], HEADER)
        self.assertEqual(sum(1 for r in rows if r == HEADER), 1, "a second header")
        self.assertEqual(len(rows), len(rows_before) + 2 if rows_before else 3)
        for r in rows[1:]:
            self.assertEqual(len(r), len(HEADER), r)
            self.assertRegex(r[0], TIME_RE)

    def test_a_file_cut_mid_line_gets_its_line_ended(self):
        sim = self.sim()
        path = os.path.join(self.base, "cut.csv")
        with open(path, "w") as f:
            f.write(",".join(HEADER) + "\n2026-01-01T00:00:00.000+00:00,gam")
        rc, out, err = self.cli("watch", "--count", "1", "--output", path, drive=sim.root)
        self.assertEqual(rc, 0, err)
        with open(path, newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(len(rows), 3)
        self.assertEqual(rows[2][1], "gamma")

    def test_interrupt_ends_with_the_exit_sequence(self):
        # SIGHUP: the terminal was closed.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                sim = self.sim("lively", name="drive-" + sig.name)
                p = self.start("watch", "--every", "0.7", drive=sim.root)
                lines = [p.stdout.readline(), p.stdout.readline(), p.stdout.readline()]
                self.assertEqual(lines[0].decode().strip().split(","), HEADER)
                p.send_signal(sig)
                out, err = p.communicate(timeout=10)
                self.assertEqual(p.returncode, 0, err)
                self.assertTrue(out == b"" or out.endswith(b"\n"))
                time.sleep(0.2)
                self.assert_session_ended(sim)


    def test_a_reader_that_goes_away_ends_the_session(self):
        # "dosedesk-cli watch | head -3"
        sim = self.sim("lively")
        p = self.start("watch", "--every", "0.7", drive=sim.root)
        for _ in range(3):
            p.stdout.readline()
        p.stdout.close()
        self.assertEqual(p.wait(10), 0, p.stderr.read())
        self.assert_session_ended(sim)


class Freshness(CliCase):
    """A reading is a new complete block: never a repeat, never a block
    without its Z, and a frozen instrument is said to be so."""

    def watch_jsonl(self, sim, *args, count=6):
        rc, out, err = self.cli("watch", "--every", "0.7", "--count", str(count), "--format", "jsonl",
                                *args, drive=sim.root)
        return rc, [json.loads(line) for line in out.splitlines()], err

    def test_each_row_is_a_new_block(self):
        # For 2 s the instrument writes nothing new: no row may carry its
        # last block again with a new time; the rows go on when it does.
        sim = self.sim("at 1.5 freeze on\nat 3.5 freeze off\n")
        rc, rows, err = self.watch_jsonl(sim, count=7)
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(rows), 7)
        blocks = [json.dumps({k: v for k, v in r.items() if k != "time"}, sort_keys=True) for r in rows]
        self.assertEqual(len(blocks), len(set(blocks)), rows)
        times = [parse_time(r["time"]) for r in rows]
        self.assertEqual(times, sorted(times))
        self.assertTrue(any((b - a).total_seconds() > 1.2 for a, b in zip(times, times[1:])), rows)
        self.assert_session_ended(sim)

    def test_a_block_without_z_is_never_a_reading(self):
        sim = self.sim("set S=1 d=0.25\nat 1 block \"S0,x999999,p1,g77,\"\nat 3 block off\n")
        rc, rows, err = self.watch_jsonl(sim, count=7)
        self.assertEqual(rc, 0, err)
        for r in rows:
            self.assertEqual((r["mode"], r["value"]), ("gamma", 0.25), r)
        # The torn blocks were passed over, not ended the rows: they stand
        # in a gap of at least the 2 s they lasted.
        times = [parse_time(r["time"]) for r in rows]
        self.assertTrue(any((b - a).total_seconds() > 1.2 for a, b in zip(times, times[1:])), rows)

    def test_a_frozen_instrument_ends_watch_with_exit_3(self):
        sim = self.sim("at 2 freeze on\n")
        started = time.time()
        rc, rows, err = self.watch_jsonl(sim, "--stale-after", "2", count=100)
        self.assertEqual(rc, 3, err)
        self.assertIn("no new status block for 2 s", err)
        # Rows until the freeze, none of them repeated; then the 2 s.
        self.assertGreaterEqual(len(rows), 1)
        self.assertLessEqual(len(rows), 5)
        self.assertLess(time.time() - started, 10)
        blocks = [json.dumps({k: v for k, v in r.items() if k != "time"}, sort_keys=True) for r in rows]
        self.assertEqual(len(blocks), len(set(blocks)), rows)
        self.assert_session_ended(sim)

    def test_status_with_stale_after_proves_the_instrument_alive(self):
        # Asked to, status waits for a second new block: a live instrument
        # gives its reading, a frozen one is said to be so, with exit 3.
        live = self.sim("lively", name="live")
        rc, out, err = self.cli("status", "--json", "--stale-after", "3", drive=live.root)
        self.assertEqual(rc, 0, err)
        self.assertEqual(json.loads(out)["mode"], "gamma")
        frozen = self.sim("at 0.3 freeze on\n", name="frozen")
        time.sleep(0.6)
        started = time.time()
        rc, out, err = self.cli("status", "--json", "--stale-after", "2", drive=frozen.root)
        self.assertEqual(rc, 3, err)
        self.assertEqual(out, "")
        self.assertIn("no new status block for 2 s", err)
        self.assertLess(time.time() - started, 8)
        self.assert_session_ended(frozen)

    def test_a_block_without_z_counts_toward_the_stale_time(self):
        sim = self.sim("at 1.5 noz on\n")
        rc, rows, err = self.watch_jsonl(sim, "--stale-after", "2", count=100)
        self.assertEqual(rc, 3, err)
        self.assertIn("no new status block", err)


class Interrupts(CliCase):
    """SIGINT and SIGTERM end every command at once, with the exit sequence
    where a session was open, "interrupted", and 128 + the signal's number
    (watch and mqtt: 0)."""

    def interrupt(self, p, sig, after_line=None, delay=0.0):
        if after_line is not None:
            while True:
                line = getattr(p, after_line).readline()
                self.assertTrue(line, "the program ended before its line")
                break
        time.sleep(delay)
        sent = time.time()
        p.send_signal(sig)
        out, err = p.communicate(timeout=10)
        return time.time() - sent, out.decode(), err.decode()

    def test_while_connecting_to_a_drive_that_does_not_answer(self):
        for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=sig.name):
                sim = self.sim("noz on\n", name="drive-" + sig.name)
                p = self.start("status", drive=sim.root)
                took, out, err = self.interrupt(p, sig, delay=1.0)
                self.assertEqual(p.returncode, code, err)
                self.assertIn("interrupted", err)
                self.assertLess(took, 1.0)
                self.assertNotIn("Z", sim.texts(), "no exit sequence for a drive that never answered")

    def test_during_a_settings_confirmation(self):
        sim = self.sim("set S=1\nat 0.3 freeze on\n")
        time.sleep(0.5)
        p = self.start("set", "mode", "alpha", drive=sim.root)
        took, out, err = self.interrupt(p, signal.SIGINT, after_line="stdout", delay=0.5)
        self.assertEqual(p.returncode, 130, err)
        self.assertIn("interrupted", err)
        self.assertNotIn("not confirmed", err)
        self.assertLess(took, 1.0)
        self.assert_session_ended(sim)

    def test_watch_blocked_on_a_full_pipe(self):
        # Standard output is a pipe that is full and nobody reads: the row
        # write waits, and the interrupt still ends watch with the exit sequence.
        sim = self.sim("lively")
        r, w = os.pipe()
        os.set_blocking(w, False)
        try:
            while True:
                os.write(w, b"x" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(w, True)
        argv = [CLI, "--drive", sim.root, "watch", "--every", "0.7"]
        p = subprocess.Popen(argv, stdout=w, stderr=subprocess.PIPE, env=self.env)
        self.procs.append(p)
        os.close(w)
        try:
            sim.wait_commands(3)
            time.sleep(1.5)  # a row is waiting to be written
            self.assertIsNone(p.poll())
            sent = time.time()
            p.send_signal(signal.SIGINT)
            err = p.communicate(timeout=10)[1].decode()
            self.assertLess(time.time() - sent, 1.0)
            self.assertEqual(p.returncode, 0, err)
            self.assertIn("interrupted", err)
            self.assert_session_ended(sim)
        finally:
            os.close(r)


def lock_name(root):
    """The drive lock of root as /proc/net/unix shows it: the abstract
    socket named by the drive root's device and inode, then (where the file
    system gives one) "-" and a hash of the root's file handle."""
    st = os.stat(root)
    return "@dosedesk-drive-%x:%x-%x" % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)


def lock_held(root):
    name = lock_name(root)
    with open("/proc/net/unix") as f:
        names = [line.split()[-1] for line in f if len(line.split()) >= 8]
    return any(n == name or n.startswith(name + "-") for n in names)


class Lock(CliCase):
    def test_second_program_is_told_the_drive_is_in_use(self):
        sim = self.sim("lively")
        self.assertFalse(lock_held(sim.root))
        watcher = self.start("watch", "--every", "0.7", drive=sim.root)
        watcher.stdout.readline()
        watcher.stdout.readline()
        self.assertTrue(lock_held(sim.root))
        polls_before = sim.texts().count("2")
        for drive in (sim.root, sim.root + "/", os.path.join(self.base, ".", "drive")):
            with self.subTest(spelt=drive):
                rc, out, err = self.cli("status", drive=drive)
                self.assertEqual(rc, 5, err)
                self.assertIn("is in use by another dosedesk program", err)
        rc, out, err = self.cli("find", drive=sim.root)
        # The only instrument is there, only held by another program.
        self.assertEqual((rc, out), (5, sim.root + ": in use by another dosedesk program\n"))
        rc, out, err = self.cli("set", "mode", "beta", drive=sim.root)
        self.assertEqual(rc, 5)
        self.assertNotIn("S4", sim.texts(), "a command went to a drive held by another program")
        # Only the watcher polled meanwhile (about one poll per 0.7 s).
        self.assertLess(sim.texts().count("2") - polls_before, 12)

        watcher.send_signal(signal.SIGINT)
        watcher.communicate(timeout=10)
        self.assertEqual(watcher.returncode, 0)
        self.assertFalse(lock_held(sim.root))
        self.assertEqual(os.listdir(self.runtime), [])
        self.assertEqual(self.cli("status", drive=sim.root)[0], 0)

    def test_every_environment_user_and_alias_is_told_in_use(self):
        """Exit 5 whatever the second program's environment, user or path to
        the drive (the lock was once a file in the runtime folder or /tmp:
        another folder gave another lock, another user "no connected device")."""
        sim = self.sim("lively")
        watcher = self.start("watch", drive=sim.root)
        watcher.stdout.readline()
        no_runtime = {k: v for k, v in self.env.items() if k != "XDG_RUNTIME_DIR"}
        for name, env in (("no runtime folder", no_runtime),
                          ("a missing runtime folder", dict(self.env, XDG_RUNTIME_DIR="/nonexistent-dd")),
                          ("another runtime folder", dict(self.env, XDG_RUNTIME_DIR=self.base))):
            with self.subTest(env=name):
                r = subprocess.run([CLI, "--drive", sim.root, "status"], capture_output=True, env=env,
                                   timeout=30)
                self.assertEqual(r.returncode, 5, r.stderr)
        if os.geteuid() == 0:
            other = next(uid for uid in range(47000, 48000) if not self.has_account(uid))
            os.chmod(self.base, 0o755)  # the other user may look at the drive's folder
            # A copy beside it: the build folder may sit under one the other
            # user cannot enter (a clone in mktemp -d's folder is 0700).
            cli = os.path.join(self.base, "dosedesk-cli")
            shutil.copy2(CLI, cli)
            os.chmod(cli, 0o755)
            r = subprocess.run([cli, "--drive", sim.root, "status"], capture_output=True, env=no_runtime,
                               user=other, group=other, extra_groups=[], timeout=30)
            self.assertEqual(r.returncode, 5, r.stderr)
        else:
            print("skipped: another user's program (needs root to make one)", file=sys.stderr)
        # A bind mount of the drive, in a mount namespace of its own.
        alias = os.path.join(self.base, "alias")
        os.mkdir(alias)
        r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            'mount --bind "$1" "$2" || exit 99; exec "$3" --drive "$2" status',
                            "sh", sim.root, alias, CLI], capture_output=True, env=self.env, timeout=30)
        if r.returncode == 99 or b"unshare failed" in r.stderr:
            print("skipped: a bind mount in a private namespace:", r.stderr.decode().strip(), file=sys.stderr)
        else:
            self.assertEqual(r.returncode, 5, r.stderr)
        self.assertEqual(os.listdir(self.runtime), [])

    @staticmethod
    def has_account(uid):
        try:
            pwd.getpwuid(uid)
            return True
        except KeyError:
            return False

    def test_a_killed_program_leaves_the_drive_free(self):
        sim = self.sim("lively")
        watcher = self.start("watch", drive=sim.root)
        watcher.stdout.readline()
        watcher.kill()
        watcher.wait()
        rc, out, err = self.cli("status", "--json", drive=sim.root)
        self.assertEqual(rc, 0, err)

    def test_two_drives_two_programs(self):
        a = self.sim("lively", name="a")
        b = self.sim("lively", name="b")
        watcher = self.start("watch", drive=a.root)
        watcher.stdout.readline()
        self.assertEqual(self.cli("status", drive=b.root)[0], 0)


if __name__ == "__main__":
    for exe in (CLI, DEVSIM):
        if not os.access(exe, os.X_OK):
            sys.exit("missing %s: build the native preset first" % exe)
    unittest.main()
