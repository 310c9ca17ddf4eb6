#!/usr/bin/env python3
"""dosedesk-cli refuses what it cannot do, and says why: arguments that are no
command, number, word or time; settings the instrument cannot take; values
from the instrument at the edge of their range.

    python3 tests/cli/arguments_test.py [-v] [TestCase[.test]...]

CLI_BIN and DEVSIM_BIN name the programs, as for test_cli.py.
"""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import CLI, DEVSIM, EXIT_SEQUENCE, CliCase  # noqa: E402

EVERY = "dosedesk-cli: --every: a number of seconds from 0.7 to 86400"
COUNT = "dosedesk-cli: --count: a whole number of rows from 1 to 1000000000"
TIME = 'dosedesk-cli: TIME: now, or a real time "YYYY-MM-DD HH:MM:SS" from 2000 to 2099'


class Refusals(CliCase):
    def test_usage_errors_say_what_is_wrong(self):
        sim = self.sim()
        table = [
            (["stat"], 'dosedesk-cli: unknown command "stat"'),
            (["--verbose"], 'dosedesk-cli: unknown option "--verbose"'),
            (["status", "--verbose"], "dosedesk-cli: The following argument was not expected: --verbose"),
            (["status", "extra"], "dosedesk-cli: The following argument was not expected: extra"),
            (["set", "mode", "fast"], "dosedesk-cli: MODE: one of scan, gamma, dose, alpha, beta"),
            (["set", "threshold", "1", "--mode", "delta"], "dosedesk-cli: --mode: one of scan, gamma"),
            (["set", "background", "maybe"], "dosedesk-cli: STATE: on or off"),
            (["set", "language", "de"], "dosedesk-cli: LANGUAGE: ru or en"),
            (["device-diary", "period", "2"], "dosedesk-cli: MINUTES: off, 1, 5 or 30"),
            (["watch", "--every", "nan"], EVERY),
            (["watch", "--every", "inf"], EVERY),
            (["watch", "--every", "1e10"], EVERY),
            (["watch", "--every", "1e308"], EVERY),
            (["watch", "--every", "86400.5"], EVERY),
            (["watch", "--every", "0"], EVERY),
            (["watch", "--every", "-1"], EVERY),
            (["watch", "--count", "99999999999999999999"], COUNT),
            (["watch", "--count", "1000000001"], COUNT),
            (["watch", "--count", "0"], COUNT),
            (["watch", "--count", "1.5"], COUNT),
            (["watch", "--count", "-3"], COUNT),
            # Times the instrument's clock cannot hold: no day 31 in February,
            # no 13th month, no 25th hour, no year outside its two digits.
            (["set", "clock", "2026-02-31 10:00:00"], TIME),
            (["set", "clock", "2026-02-28 10:00:99"], TIME),
            (["set", "clock", "2026-13-45 25:61:61"], TIME),
            (["set", "clock", "2025-02-29 12:00:00"], TIME),
            (["set", "clock", "2026-04-31 12:00:00"], TIME),
            (["set", "clock", "2026-01-00 12:00:00"], TIME),
            (["set", "clock", "2026-01-01 24:00:00"], TIME),
            (["set", "clock", "2026-01-01 23:60:00"], TIME),
            (["set", "clock", "2026-01-01 23:59:60"], TIME),
            (["set", "clock", "1999-12-31 23:59:59"], TIME),
            (["set", "clock", "2100-01-01 00:00:00"], TIME),
        ]
        for args, message in table:
            with self.subTest(args=args):
                rc, out, err = self.cli(*args, drive=sim.root)
                self.assertEqual(rc, 2, (out, err))
                self.assertTrue(err.startswith(message), err)
                self.assertEqual(out, "")
        self.assertEqual(sim.commands(), [], "a refused command reached the instrument")

    def test_words_in_any_case_and_real_times_at_the_edges(self):
        sim = self.sim("set S=0 Q=1 R=1 c=17.8 s=0 u=25,01,01 t=00,00,00\n")
        table = [
            (["set", "mode", "Gamma"], ["S1"], "mode gamma"),
            (["set", "mode", "BETA"], ["S4"], "mode beta"),
            (["set", "threshold", "0.5", "--mode", "Scan"], ["T0.50"], "scan threshold 0.50"),
            (["set", "language", "RU"], ["Q0"], "language ru"),
            (["set", "background", "On"], ["P17.80000"], "background on (P17.80000)"),
            (["device-diary", "period", "OFF"], ["R0"], "device diary period off"),
            (["set", "clock", "2024-02-29 23:59:58"], ["u24,02,29\r", "t23,59,58\r"], "clock 2024-02-29 23:59:58"),
            (["set", "clock", "2000-01-01 00:00:00"], ["u00,01,01\r", "t00,00,00\r"], "clock 2000-01-01 00:00:00"),
            (["set", "clock", "2099-12-31 23:59:50"], ["u99,12,31\r", "t23,59,50\r"], "clock 2099-12-31 23:59:50"),
        ]
        for args, sent, printed in table:
            with self.subTest(args=args):
                before = len(sim.commands())
                rc, out, err = self.cli(*args, drive=sim.root)
                self.assertEqual((rc, out), (0, printed + "\nconfirmed\n"), err)
                self.assert_session_ended(sim, before)
                others = [t for t in sim.texts()[before:] if t != "2" and t not in EXIT_SEQUENCE]
                if sim.exact():
                    self.assertEqual(others, sent)
                else:
                    self.assertEqual(others[-1:], sent[-1:])


class Settings(CliCase):
    def test_background_without_a_sample_is_refused(self):
        # "P0.00000" would switch the background off, not on.
        for sample in ("0", "0.000001", "nan"):
            with self.subTest(sample=sample):
                sim = self.sim("set c=%s s=0\n" % sample, name="sample-" + sample)
                t0 = time.time()
                rc, out, err = self.cli("set", "background", "on", drive=sim.root)
                self.assertEqual(rc, 2, (out, err))
                self.assertIn("no background sample to subtract", err)
                self.assertLess(time.time() - t0, 4, "it waited for a confirmation")
                self.assertEqual([t for t in sim.texts() if t.startswith("P")], [])
                self.assert_session_ended(sim)

    def test_clearing_an_empty_device_diary_is_confirmed(self):
        sim = self.sim("set k=0\n")
        t0 = time.time()
        rc, out, err = self.cli("device-diary", "clear", drive=sim.root)
        self.assertEqual((rc, out), (0, "device diary cleared\nconfirmed\n"), err)
        self.assertLess(time.time() - t0, 4, "it waited for a count to change")
        self.assertIn("e", sim.texts())


class InstrumentValues(CliCase):
    def test_a_clock_year_at_the_end_of_its_range(self):
        # The year field is any int32 the instrument sends; 2000 + year must
        # not wrap around.
        sim = self.sim("set u=2147483647,12,31 t=23,59,59\nauto clock off\n")
        j = self.status(sim.root)
        self.assertEqual(j["clock"], "2147485647-12-31T23:59:59")
        rc, out, err = self.cli("status", drive=sim.root)
        self.assertEqual(rc, 0, err)
        self.assertIn("Clock: 2147485647-12-31 23:59:59", out.splitlines())


if __name__ == "__main__":
    for exe in (CLI, DEVSIM):
        if not os.access(exe, os.X_OK):
            sys.exit("missing %s: build the native preset first" % exe)
    unittest.main()
