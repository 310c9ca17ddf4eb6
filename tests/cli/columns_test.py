#!/usr/bin/env python3
"""Each value the instrument reports lands where a script looks for it: every
column of a watch row, every line of status, with values that differ from
one another so that two swapped ones show.

    python3 tests/cli/columns_test.py [-v] [TestCase[.test]...]
"""
import csv
import io
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import CLI, DEVSIM, HEADER, TIME_RE, CliCase  # noqa: E402

# No two values alike, none 0 or 1, and nothing moving but the instrument's
# clock, which is no column: without it every block would be the same, and
# watch takes a row only from a new one.
FIXED = ("set S=1 d=0.52 C=0.3 g=12 b=1.75 a=65 x=42 s=0 k=9 R=2\n"
         "auto a off\nauto b off\n")


class WatchRows(CliCase):
    def test_every_value_in_its_column(self):
        sim = self.sim(FIXED)
        want = {"mode": "gamma", "value": "0.52", "unit": "uSv/h", "threshold": "0.3", "alarm": "1",
                "stat_error": "12", "dose_usv": "1.75", "measure_time_s": "65"}
        rc, out, err = self.cli("watch", "--count", "2", drive=sim.root)
        self.assertEqual(rc, 0, err)
        rows = list(csv.reader(io.StringIO(out)))
        self.assertEqual(rows[0], HEADER)
        self.assertEqual(len(rows), 3)
        for row in rows[1:]:
            cells = dict(zip(HEADER, row))
            self.assertRegex(cells.pop("time"), TIME_RE)
            self.assertEqual(cells, want)

        rc, out, err = self.cli("watch", "--count", "1", "--format", "jsonl", drive=sim.root)
        self.assertEqual(rc, 0, err)
        j = json.loads(out)
        self.assertEqual((j["mode"], j["value"], j["threshold"], j["alarm"], j["statError"], j["dose"],
                          j["measureTime"]), ("gamma", 0.52, 0.3, True, 12, 1.75, 65))


class StatusLines(CliCase):
    def test_device_diary_period_in_words(self):
        table = [  # R, JSON period, the English status line's period
            (0, "off", "Off"),
            (1, "1min", "1 min"),
            (2, "5min", "5 min"),
            (3, "30min", "30 min"),
            (7, 7, "7"),
        ]
        for r, period, words in table:
            with self.subTest(R=r):
                sim = self.sim("set R=%d k=9 Q=1\n" % r, name="period%d" % r)
                self.assertEqual(self.status(sim.root)["deviceDiary"], {"period": period, "count": 9})
                rc, out, err = self.cli("status", drive=sim.root)
                self.assertEqual(rc, 0, err)
                self.assertIn("Device diary: Record period %s, Records: 9" % words, out.splitlines())


if __name__ == "__main__":
    for exe in (CLI, DEVSIM):
        if not os.access(exe, os.X_OK):
            sys.exit("missing %s: build the native preset first" % exe)
    unittest.main()
