#!/usr/bin/env python3
"""dosedesk-cli's readings beyond the window: diary export, diary report, mqtt.

    tests/cli/readings_test.py [export|stats|report|mqtt|bench ...]   (default: all)

Diaries come from build/native/diarygen, which writes them with the diary
writer's own row builders, from the example diary's exact bytes, and from
build/e2e when the end-to-end cases ran before (the diaries dosedesk.exe
wrote). Reports are rendered by headless Chromium; MQTT runs against a
mosquitto broker of the test's own, with devsim as the instrument.
"""
import csv
import io
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

import netwait  # beside this file
from netwait import free_port

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The program's messages follow the locale: the programs these tests start
# (mqtt_test.py's too) read them in English, whatever the machine's.
os.environ["LC_ALL"] = "C.UTF-8"
BUILD = os.environ.get("DD_BUILD", os.path.join(ROOT, "build", "native"))  # e.g. build/asan
CLI = os.path.join(BUILD, "dosedesk-cli")
DIARYGEN = os.path.join(BUILD, "diarygen")
DEVSIM = os.path.join(BUILD, "devsim")
WORK = tempfile.mkdtemp(prefix="dd-readings-")
os.chmod(WORK, 0o755)  # the broker, dropped to its own user, reads its certificates here

HEAD_START = b'<!DOCTYPE html>\n<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1251">\n'
CLOSING = b"</table></body></html>"

# The example diary, byte for byte: one title row, a normal and a red record.
EXAMPLE = (
    b'<!DOCTYPE html>\n<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1251">\n'
    b"<title>Diary</title></head><body>\n"
    b'<table border="1" width="1">\n'
    b"<tr><td>NN</td>\n<td>Date</td>\n<td>Time</td>\n<td>Dose(mSv)</td>\n<td>Exposure(min)</td>\n"
    b"<td>Mode</td>\n<td>Value</td>\n<td>Stat. mist.(%)</td></tr>\n"
    b'<tr><td colspan = "8"><p>VTR-61ZE1 , number 1187 , produced 14/05/19 , firmware 3.2</p></td></tr>\n'
    b"<tr align = center><td>1</td><td>03.02.2024</td><td>10:15:00</td><td>0.012</td><td>12.6</td>"
    b"<td>Gamma (uSv/h)</td><td>0.14</td><td>12</td></tr>"
    b'<tr style="color: #FF0000"><td>2</td><td>03.02.2024</td><td>10:16:00</td><td>0.013</td><td>13.6</td>'
    b"<td>Gamma (uSv/h)</td><td>0.52</td><td>9</td></tr></table></body></html>"
)

results = []  # (name, ok, note)


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def eq(got, want, what):
    if got != want:
        raise Failure(f"{what}: got {got!r}, want {want!r}")


# Every process a case started (started()), ended once the case is over
# however it ended, so that none is left running into the next case.
STARTED = []


def started(proc):
    STARTED.append(proc)
    return proc


def end_started():
    """Kills what a case left running, waits for it and closes its pipes."""
    while STARTED:
        netwait.end(STARTED.pop(), kill=True)


def case(fn):
    name = fn.__name__
    t0 = time.time()
    try:
        note = fn()
        end_started()
        results.append((name, True, note))
        print(f"PASS {name} ({time.time() - t0:.1f}s){' ' + note if note else ''}", flush=True)
    except Exception as e:  # a failed check or a crash of the test itself
        end_started()
        detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
        results.append((name, False, detail))
        print(f"FAIL {name}: {detail}", flush=True)


def path(name):
    return os.path.join(WORK, name)


def read_bytes(name):
    with open(name, "rb") as f:
        return f.read()


def read_text(name):
    with open(name, encoding="utf-8") as f:
        return f.read()


def run(args, **kw):
    return subprocess.run([CLI] + args, capture_output=True, timeout=kw.pop("timeout", 120), **kw)


def gen(name, script):
    """A diary from diarygen commands (see tests/cli/diarygen.cpp)."""
    out = path(name)
    with open(out, "wb") as f:
        subprocess.run([DIARYGEN], input=script.encode(), stdout=f, check=True)
    return out


def is_ours(data):
    """The window's test, written once more here from the format's facts."""
    return data.startswith(HEAD_START) and data.endswith(CLOSING) and data.count(b"</table>") == 1


def export_csv(diary, *extra):
    r = run(["diary", "export", diary] + list(extra))
    eq(r.returncode, 0, f"export of {os.path.basename(diary)} exit code (stderr {r.stderr.decode()!r})")
    return list(csv.DictReader(io.StringIO(r.stdout.decode("utf-8"))))


def export_jsonl(diary):
    r = run(["diary", "export", diary, "--format", "jsonl"])
    eq(r.returncode, 0, f"jsonl export of {os.path.basename(diary)} exit code ({r.stderr.decode()!r})")
    return [json.loads(line) for line in r.stdout.decode("utf-8").splitlines()]


# ------------------------------------------------------------------ export

HEADER = ["number", "time", "dose_msv", "exposure_min", "mode", "value", "stat_error", "alarm", "device"]


def test_export_example_diary():
    d = path("example.html")
    with open(d, "wb") as f:
        f.write(EXAMPLE)
    r = run(["diary", "export", d])
    eq(r.stdout.decode().splitlines()[0], ",".join(HEADER), "CSV header line")
    rows = export_csv(d)
    title = "VTR-61ZE1 , number 1187 , produced 14/05/19 , firmware 3.2"
    eq([list(x.values()) for x in rows],
       [["1", "2024-02-03T10:15:00", "0.012", "12.6", "gamma", "0.14", "12", "0", title],
        ["2", "2024-02-03T10:16:00", "0.013", "13.6", "gamma", "0.52", "9", "1", title]], "rows")
    js = export_jsonl(d)
    eq(js[1], {"number": 2, "time": "2024-02-03T10:16:00", "dose_msv": 0.013, "exposure_min": 13.6, "mode": "gamma",
               "value": 0.52, "stat_error": 9, "alarm": True, "device": title}, "second JSON line")
    check(js[0]["alarm"] is False, "alarm false is a JSON false")


# Russian and English rows of every mode, a Dose row, a six-cell row (mode 7),
# red rows, and titles with the characters the diary escapes, a comma and a
# quote (CSV), and an entity's own text ("&amp;" must come back as typed).
MIXED = """lang ru
header
title Прибор <A&B> , номер 5 , "кв" , &amp;
rec 03.02.2024 09:05:07 0 0 12.3 754 25 9.4
rec 03.02.2024 09:06:00 1 1 12.61 814 0.52 9.4
rec 03.02.2024 09:07:00 2 0 13 900 0 0
rec 03.02.2024 09:08:00 3 0 13 900 1.5 30
rec 03.02.2024 09:09:00 4 1 13 900 2.25 31
lang en
rec 03.02.2024 09:10:00 7 1 13 900 0 3
title VTR-61ZE1 , number 1187 , produced 14/05/19 , firmware 3.2
rec 31.12.2024 23:59:59 2 1 14000 60 0 0
rec 01.01.2025 00:00:00 1 0 -1 0 123456.789 100
end
"""
RU_TITLE = 'Прибор <A&B> , номер 5 , "кв" , &amp;'
EN_TITLE = "VTR-61ZE1 , number 1187 , produced 14/05/19 , firmware 3.2"
# number, time, dose, exposure, mode, value, stat_error, alarm, device
MIXED_ROWS = [
    ["1", "2024-02-03T09:05:07", "0.012", "12.6", "scan", "25", "9", "0", RU_TITLE],
    ["2", "2024-02-03T09:06:00", "0.013", "13.6", "gamma", "0.52", "9", "1", RU_TITLE],
    ["3", "2024-02-03T09:07:00", "0.013", "15.0", "dose", "", "", "0", RU_TITLE],
    ["4", "2024-02-03T09:08:00", "0.013", "15.0", "alpha", "1.50", "30", "0", RU_TITLE],
    ["5", "2024-02-03T09:09:00", "0.013", "15.0", "beta", "2.25", "31", "1", RU_TITLE],
    ["6", "2024-02-03T09:10:00", "0.013", "15.0", "", "", "3", "1", RU_TITLE],
    ["7", "2024-12-31T23:59:59", "14.000", "1.0", "dose", "", "", "1", EN_TITLE],
    ["8", "2025-01-01T00:00:00", "-0.001", "0.0", "gamma", "123456.79", "100", "0", EN_TITLE],
]


def test_export_mixed_languages_modes_and_titles():
    d = gen("mixed.html", MIXED)
    raw = read_bytes(d)
    check("Поиск".encode("cp1251") in raw and b"&lt;A&amp;B&gt;" in raw and b"&amp;amp;" in raw,
          "the fixture holds windows-1251 Russian cells and escaped titles")
    rows = export_csv(d)
    eq([list(r.values()) for r in rows], MIXED_ROWS, "CSV rows")
    js = export_jsonl(d)
    eq(len(js), len(MIXED_ROWS), "JSON lines")
    for line, row in zip(js, MIXED_ROWS):
        eq(list(line.keys()), HEADER, "JSON keys in the CSV's order")
        eq(line["number"], int(row[0]), "number")
        eq(line["mode"], row[4] or None, "mode (null for a six-cell row)")
        eq(line["value"], float(row[5]) if row[5] else None, "value (null for Dose and six-cell rows)")
        eq(line["stat_error"], float(row[6]) if row[6] else None, "stat_error (null for Dose rows)")
        eq(line["dose_msv"], float(row[2]), "dose_msv")
        eq(line["alarm"], row[7] == "1", "alarm")
        eq(line["device"], row[8], "device")


# Each unit: the dose column's name, how many of it one uSv (or uSv/h) is,
# and its rate and dose names (1 Sv = 100 rem, 1 uSv/h taken as 100 uR/h).
UNITS = [
    ("uSv/h", "dose_usv", "1", "uSv"),
    ("nSv/h", "dose_nsv", "1000", "nSv"),
    ("mSv/h", "dose_msv", "0.001", "mSv"),
    ("uR/h", "dose_ur", "100", "uR"),
    ("mrem/h", "dose_mrem", "0.1", "mrem"),
]
OWN_UNITS = {"scan": "1/s", "alpha": "1/(min*cm2)", "beta": "1/(min*cm2)"}
PLAIN = re.compile(r"^-?(0|[1-9][0-9]*)(\.[0-9]+)?$")


def test_export_in_every_unit():
    from decimal import Decimal
    d = gen("units.html", MIXED)
    for unit, dose_key, per_usv, dose_unit in UNITS:
        factor = Decimal(per_usv)
        header = ["number", "time", dose_key, "exposure_min", "mode", "value", "unit", "stat_error", "alarm", "device"]
        want = []
        for row in MIXED_ROWS:
            dose = Decimal(row[2]) * 1000 * factor  # the diary's dose is in mSv
            value, value_unit = row[5], ""
            if value:
                value_unit = OWN_UNITS.get(row[4], unit)
                if row[4] == "gamma":
                    value = Decimal(value) * factor
            want.append((row[:2], dose, row[3:5], value, value_unit, row[6:]))
        r = run(["diary", "export", d, "--unit", unit])
        eq(r.returncode, 0, f"{unit} CSV exit code ({r.stderr.decode()!r})")
        lines = list(csv.reader(io.StringIO(r.stdout.decode("utf-8"))))
        eq(lines[0], header, f"{unit} CSV header")
        eq(len(lines) - 1, len(want), f"{unit} CSV rows")
        for got, (head, dose, mid, value, value_unit, tail) in zip(lines[1:], want):
            what = f"{unit} row {got[0]}"
            eq(got[:2] + got[3:5] + got[7:], head + mid + tail, f"{what}: the cells no unit touches")
            for cell in (got[2], got[5]):
                check(cell == "" or PLAIN.match(cell), f"{what}: {cell!r} is no plain number")
            eq(Decimal(got[2]), dose, f"{what} {dose_key}")
            eq(Decimal(got[5]) if got[5] else "", value if value == "" else Decimal(value), f"{what} value")
            eq(got[6], value_unit, f"{what} unit")
        r = run(["diary", "export", d, "--unit", unit, "--format", "jsonl"])
        eq(r.returncode, 0, f"{unit} JSONL exit code ({r.stderr.decode()!r})")
        objs = [json.loads(line) for line in r.stdout.decode("utf-8").splitlines()]
        eq(len(objs), len(want), f"{unit} JSON lines")
        for o, (head, dose, mid, value, value_unit, tail) in zip(objs, want):
            what = f"{unit} line {o['number']}"
            eq(list(o.keys()), header, f"{what}: keys in the CSV's order")
            eq(o[dose_key], float(dose), f"{what} {dose_key}")
            eq(o["value"], float(value) if value != "" else None, f"{what} value")
            eq(o["unit"], value_unit or None, f"{what} unit")
            eq(o["mode"], mid[1] or None, f"{what} mode")
    # One row spelt out, as a reader sees it: the digits are the diary's.
    r = run(["diary", "export", d, "--unit", "mrem/h"])
    eq(r.stdout.decode().splitlines()[2].split(",")[:8],
       ["2", "2024-02-03T09:06:00", "1.3", "13.6", "gamma", "0.052", "mrem/h", "9"], "the red gamma row in mrem/h")
    eq(r.stdout.decode().splitlines()[7].split(",")[:7],
       ["7", "2024-12-31T23:59:59", "1400.0", "1.0", "dose", "", ""], "a Dose row in mrem")
    # Without --unit the export is as it always was.
    eq(run(["diary", "export", d]).stdout.decode().splitlines()[0], ",".join(HEADER), "the header without --unit")
    r = run(["diary", "export", d, "--unit", "Sv/h"])
    eq(r.returncode, 2, "an unknown unit is a usage error")


def test_export_output_replaces_and_never_touches_the_diary():
    d = gen("replace.html", MIXED)
    before = read_bytes(d)
    out = path("replace.csv")
    with open(out, "w") as f:
        f.write("old content\n" * 10000)
    r = run(["diary", "export", d, "--output", out])
    eq((r.returncode, r.stdout), (0, b""), "export --output: exit code, nothing on standard output")
    eq(read_bytes(out), run(["diary", "export", d]).stdout, "the file holds the export, the old content gone")
    r = run(["diary", "export", d, "--output", d])
    check(r.returncode != 0, "exporting onto the diary itself is refused")
    eq(read_bytes(d), before, "the diary's bytes")
    eq(sorted(os.listdir(WORK)).count("replace.csv"), 1, "no temporary file left beside the output")
    check(not [n for n in os.listdir(WORK) if ".part-" in n], "no partial output left")


# What the message says is wrong, where it is one thing.
REASONS = {"web page": b"(it does not start like one)", "other charset": b"(it does not start like one)",
           "two tables": b"its table ends before the file does",
           "text after the closing tags": b"(it does not end with the diary's closing tags)",
           "empty file": b"(it is empty)", "cut short": b"never completed"}


def test_export_refuses_foreign_files():
    d = read_bytes(gen("base.html", MIXED))
    foreign = {
        "web page": b"<!DOCTYPE html>\n<html><body><table><tr><td>1</td></tr></table></body></html>",
        "two tables": d[:-len(CLOSING)] + b"</table><table>" + CLOSING,
        "cut short": d[:-5],
        "text after the closing tags": d + b"\n",
        "empty file": b"",
        "header only, no closing": d[:200],
        "other charset": d.replace(b"windows-1251", b"utf-8", 1),
        # Read in chunks of 1 MiB: a second "</table>" split by the chunk boundary.
        "second </table> across a read boundary":
            d[:-len(CLOSING)] + b" " * ((1 << 20) - len(d) + len(CLOSING) - 4) + b"</table>" + CLOSING,
    }
    for what, data in foreign.items():
        f = path("foreign.html")
        with open(f, "wb") as fh:
            fh.write(data)
        check(not is_ours(data), f"fixture '{what}' is foreign by the window's rules")
        for fmt in ("csv", "jsonl"):
            out = path("foreign.out")
            if os.path.exists(out):
                os.remove(out)
            r = run(["diary", "export", f, "--format", fmt, "--output", out])
            eq(r.returncode, 6, f"'{what}' ({fmt}) exit code")
            check(not os.path.exists(out), f"'{what}': an output file was written")
            check(b"not a diary" in r.stderr, f"'{what}': message {r.stderr!r}")
            check(REASONS.get(what, b"") in r.stderr, f"'{what}': the reason in {r.stderr!r}")
            r = run(["diary", "export", f, "--format", fmt])
            eq((r.returncode, r.stdout), (6, b""), f"'{what}' to standard output: exit code, output")
        eq(read_bytes(f), data, f"'{what}': the file is unchanged")


MODE_CELLS = {"Scan (1/sec)": "scan", "Gamma (uSv/h)": "gamma", "Dose": "dose", "Alpha(1/min*cm*cm)": "alpha",
              "Beta (1/min*cm*cm)": "beta", "Поиск (1/сек)": "scan", "Гамма (мкЗв/ч)": "gamma", "Доза": "dose",
              "Альфа(1/мин*см*см)": "alpha", "Бета 1/мин*см*см)": "beta"}


def parse_bytes(data):
    """The records of a diary by a regular expression over its bytes: what the export must give."""
    rows, device = [], None
    row = re.compile(rb'<tr><td colspan = "8"><p>([^<]*)</p></td></tr>|<tr (align = center|style="color: #FF0000")>'
                     rb'((?:<td>[^<]*</td>)+)</tr>')
    for m in row.finditer(data):
        if m.group(1) is not None:
            device = m.group(1).decode("cp1251").replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")
            continue
        cells = re.findall(r"<td>([^<]*)</td>", m.group(3).decode("cp1251"))
        d, t = cells[1], cells[2]
        iso = f"{d[6:]}-{d[3:5]}-{d[:2]}T{t}"
        if len(cells) == 8:
            mode, value, err = MODE_CELLS[cells[5]], cells[6], cells[7]
        else:
            mode, value, err = "", "", cells[5]
        rows.append([cells[0], iso, cells[3], cells[4], mode, value, err,
                     "0" if m.group(2) == b"align = center" else "1", device or ""])
    return rows


def test_export_streams_rows_across_read_boundaries():
    """Several MB of every kind of row and title, so rows and titles straddle the reader's chunks."""
    lines = ["lang ru", "header"]
    for i in range(60000):
        if i % 997 == 0:
            lines.append(f"title Прибор <{i}> & , номер {i} , \"q\" " + "x" * (i % 300))
        if i % 50 == 0:
            lines.append("lang " + ("en" if i % 100 else "ru"))
        mode = (i * 7) % 6
        mode = 7 if mode == 5 else mode
        lines.append(f"rec {1 + i % 28:02d}.{1 + i % 12:02d}.2025 {i % 24:02d}:{i % 60:02d}:{(i * 7) % 60:02d} "
                     f"{mode} {int(i % 13 == 0)} {i * 1.5} {i * 3} {i * 0.25 + 0.001} {i % 100}")
    d = gen("stream.html", "\n".join(lines + ["end"]) + "\n")
    data = read_bytes(d)
    check(len(data) > 5 << 20, f"fixture of {len(data)} bytes spans several reads")
    want = parse_bytes(data)
    eq(len(want), 60000, "records in the fixture")
    got = [list(r.values()) for r in export_csv(d)]
    eq(len(got), len(want), "exported records")
    for g, w in zip(got, want):
        eq(g, w, "row")


def test_export_diaries_the_window_wrote():
    """The diaries left by the end-to-end cases (tests/e2e/run) in build/e2e."""
    found = []
    for base, _, files in os.walk(os.path.join(ROOT, "build", "e2e")):
        if "prefix" in base:
            continue
        found += [os.path.join(base, n) for n in files if n.endswith(".html")]
    if not found:
        return "(no build/e2e diaries: run tests/e2e/run first to include them)"
    ours = 0
    for f in sorted(found):
        data = read_bytes(f)
        r = run(["diary", "export", f])
        if not is_ours(data):
            eq(r.returncode, 6, f"{f}: a foreign file's exit code")
            continue
        ours += 1
        eq(r.returncode, 0, f"{f}: exit code ({r.stderr!r})")
        rows = list(csv.DictReader(io.StringIO(r.stdout.decode("utf-8"))))
        # The openers in file order give each record's colour; the title rows its device.
        eq([list(r.values()) for r in rows], parse_bytes(data), f"{f}: rows")
        eq([r["number"] for r in rows], [str(i + 1) for i in range(len(rows))], f"{f}: numbers")
    check(ours > 0, "at least one of the e2e diaries is a diary")
    return f"({ours} window diaries, {len(found) - ours} foreign files)"


NUMERIC = ["number", "dose_msv", "exposure_min", "value", "stat_error"]


def spliced(name, rows):
    """A diary of ours (start, one table, closing tags) around rows given as bytes."""
    empty = read_bytes(gen(name + ".base", "lang en\nheader\nend\n"))
    d = path(name)
    with open(d, "wb") as f:
        f.write(empty[:-len(CLOSING)] + rows + CLOSING)
    return d


def title_row(text):
    return b'<tr><td colspan = "8"><p>' + text + b"</p></td></tr>\n"


def record_row(cells, alarm=False):
    opener = b'<tr style="color: #FF0000">' if alarm else b"<tr align = center>"
    return opener + b"".join(b"<td>" + c + b"</td>" for c in cells) + b"</tr>"


def test_export_cells_cannot_make_rows_or_formulas():
    """A cell's text never becomes a row or a column of its own, and no title runs as a formula."""
    base = [b"1", b"03.02.2024", b"10:15:00", b"0.012", b"12.6", b"Gamma (uSv/h)", b"0.14", b"12"]
    titles = [b"=HYPERLINK(\"http://example.invalid\",\"x\")", b"+1+2", b"-3", b"@SUM(A1)", b"\tx", b"\rx",
              b'plain "quoted", with a comma']
    rows = b""
    for i, t in enumerate(titles):
        rows += title_row(t) + record_row([str(i + 1).encode()] + base[1:])
    # Cells a foreign hand filled in: a line break and commas, a quote, a formula.
    injected = [b"7", b"03.02.2024", b"10:16:00", b"0.5\n6,7,8,9", b'1"2', b"Gamma (uSv/h)", b"=1+1", b"nan"]
    rows += record_row(injected, alarm=True)
    d = spliced("inject.html", rows)
    r = run(["diary", "export", d])
    eq(r.returncode, 0, f"exit code ({r.stderr!r})")
    text = r.stdout.decode("utf-8")
    records = list(csv.reader(io.StringIO(text)))
    eq(len(records), 1 + len(titles) + 1, "CSV records: the header and one per row")
    check(all(len(x) == len(HEADER) for x in records), f"every record has {len(HEADER)} columns")
    got = [dict(zip(HEADER, x)) for x in records[1:]]
    for row in got:
        for k in NUMERIC:
            check(row[k] == "" or re.fullmatch(r"-?\d+(\.\d+)?", row[k]), f"{k} holds a number or nothing: {row}")
    eq([g["device"] for g in got[:len(titles)]],
       ["'=HYPERLINK(\"http://example.invalid\",\"x\")", "'+1+2", "'-3", "'@SUM(A1)", "'\tx", "'\rx",
        'plain "quoted", with a comma'], "titles a spreadsheet would run are behind a '")
    eq([got[-1][k] for k in NUMERIC], ["7", "", "", "", ""], "injected cells are empty")
    for line in text.split("\n")[1:-1]:
        check(line.endswith('"'), f"the device cell is quoted: {line!r}")
    js = export_jsonl(d)
    eq(len(js), len(got), "JSON lines: one per record")
    eq([js[-1][k] for k in NUMERIC], [7, None, None, None, None], "JSON: the same cells null")
    eq(js[0]["device"], titles[0].decode(), "JSON keeps the title as it is")


def test_export_titles_are_bounded_and_long_rows_refused():
    rec = b"".join(record_row([str(i + 1).encode(), b"03.02.2024", b"10:15:00", b"0.012", b"12.6",
                               b"Gamma (uSv/h)", b"0.14", b"12"]) for i in range(300))
    d = spliced("longtitle.html", title_row(b"x" * 900_000) + rec)
    out = path("longtitle.csv")
    r = run(["diary", "export", d, "--output", out])
    eq(r.returncode, 0, f"exit code ({r.stderr!r})")
    with open(out, encoding="utf-8", newline="") as f:
        rows = list(csv.DictReader(f))
    eq(len(rows), 300, "records")
    eq({row["device"] for row in rows}, {"x" * 1024 + "\u2026"}, "the title is cut at 1024 characters")
    check(os.path.getsize(out) < 400_000, f"the CSV stays small: {os.path.getsize(out)} bytes")
    page = path("longtitle-report.html")
    eq(run(["diary", "report", d, "--output", page]).returncode, 0, "report exit code")
    check(os.path.getsize(page) < 100_000, f"the report stays small: {os.path.getsize(page)} bytes")
    # A row longer than the diary's rows can be (1 MB) is refused, whatever it is.
    d = spliced("toolong.html", rec + title_row(b"y" * 1_500_000) + rec)
    os.remove(out)
    r = run(["diary", "export", d, "--output", out])
    eq(r.returncode, 6, "a row over 1 MB: exit code")
    check(b"longer than" in r.stderr and not os.path.exists(out), f"refused, nothing written: {r.stderr!r}")


def test_export_to_standard_output_of_a_file_foreign_only_inside():
    """Rows stream to standard output; a second table found after them still gives exit 6, said plainly."""
    d = read_bytes(big_diary())
    f = path("twotables.html")
    with open(f, "wb") as fh:
        fh.write(d[:-len(CLOSING)] + b"</table><table>" + CLOSING)
    r = run(["diary", "export", f])
    eq(r.returncode, 6, "exit code")
    check(b"not a whole export" in r.stderr, f"message {r.stderr!r}")
    out = path("twotables.csv")
    r = run(["diary", "export", f, "--output", out])
    eq(r.returncode, 6, "exit code with --output")
    check(not os.path.exists(out) and b"Nothing was written" in r.stderr, "nothing written with --output")


def test_export_while_the_window_appends():
    """Rows go in place of the closing tags, as the window writes them, every few ms during the exports."""
    import threading
    d = gen("appending.html", "lang en\nheader\ntitle Busy , number 2\nbulk 200000 1704067200 60\nend\n")
    first = 200000
    stop = threading.Event()
    written = [first]

    def append():
        fd = os.open(d, os.O_RDWR)
        size = os.fstat(fd).st_size
        n = first
        while not stop.is_set():
            n += 1
            row = record_row([str(n).encode(), b"05.01.2024", b"10:15:00", b"0.012", b"12.6", b"Gamma (uSv/h)",
                              b"0.14", b"12"], alarm=n % 2 == 0)
            os.pwrite(fd, row + CLOSING, size - len(CLOSING))  # one write, as the window's
            size += len(row)
            written[0] = n
            time.sleep(0.002)
        os.close(fd)

    t = threading.Thread(target=append)
    t.start()
    counts = []
    try:
        for i in range(12):
            before = written[0]
            for fmt in ("csv", "jsonl"):
                r = run(["diary", "export", d, "--format", fmt])
                eq(r.returncode, 0, f"export {i} ({fmt}) during appends: exit code ({r.stderr!r})")
                lines = r.stdout.decode("utf-8").splitlines()
                numbers = [int(x.split(",", 1)[0]) for x in lines[1:]] if fmt == "csv" else \
                    [json.loads(x)["number"] for x in lines]
                eq(numbers, list(range(1, len(numbers) + 1)), "every whole row, in order, none twice")
                check(len(numbers) >= before, f"at least the {before} rows there before it began")
                counts.append(len(numbers))
    finally:
        stop.set()
        t.join()
    return f"({len(counts)} exports during {written[0] - first} appends, {min(counts)}..{max(counts)} rows)"


def test_output_that_is_the_diary_by_another_name_is_refused():
    d = gen("self.html", MIXED)
    before = read_bytes(d)
    link = path("self-link.html")
    hard = path("self-hard.html")
    os.symlink(d, link)
    os.link(d, hard)
    spellings = {"./name": "./self.html", "absolute": os.path.abspath(d), "a symbolic link": link,
                 "a hard link": hard, "with a dot folder": os.path.join(WORK, ".", "self.html")}
    for what, out in spellings.items():
        for cmd in (["diary", "export", d, "--output", out], ["diary", "report", d, "--output", out]):
            r = run(cmd, cwd=WORK)
            check(r.returncode != 0, f"{cmd[1]} --output {what}: refused (exit {r.returncode})")
            check(b"diary itself" in r.stderr, f"{cmd[1]} --output {what}: message {r.stderr!r}")
            eq(read_bytes(d), before, f"{cmd[1]} --output {what}: the diary's bytes")
    check(os.path.islink(link), "the link is still a link")


def timed(args):
    """Exit code, seconds and peak memory (kB) of one run, measured by /usr/bin/time
    (the rusage of a child forked from this Python would count Python's own pages)."""
    out = path("time.txt")
    r = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", out] + args, capture_output=True, timeout=300)
    with open(out) as f:
        secs, kb = f.read().split()[-2:]
    return r.returncode, float(secs), int(kb)


def big_diary():
    d = path("big.html")
    if not os.path.exists(d):
        gen("big.html", "lang en\nheader\ntitle Big , number 1\nbulk 730000 1704067200 60\nend\n")
    return d


def test_bench_export_100mb():
    d = big_diary()
    size = os.path.getsize(d)
    figures = []
    # Reading the file alone, in the same run, as the yardstick.
    _, dd_s, _ = timed(["dd", "if=" + d, "of=/dev/null", "bs=1M"])
    for fmt in ("csv", "jsonl"):
        out = path("big." + fmt)
        rc, secs, kb = timed([CLI, "diary", "export", d, "--format", fmt, "--output", out])
        eq(rc, 0, f"{fmt} export exit code")
        with open(out, "rb") as f:
            lines = sum(1 for _ in f)
        eq(lines, 730000 + (fmt == "csv"), f"{fmt} lines")
        figures.append(f"{fmt}: {secs:.2f} s, peak {kb / 1024:.1f} MB")
    # Statistics read the same file once, beside the export.
    for by in ("hour", "month"):
        out = path("big-stats-" + by + ".csv")
        rc, secs, kb = timed([CLI, "diary", "stats", d, "--by", by, "--format", "csv", "--output", out])
        eq(rc, 0, f"stats --by {by} exit code")
        with open(out) as f:
            rows = list(csv.reader(f))
        eq(sum(int(r[3]) for r in rows[1:] if r[0] != "all"), 730000, f"stats --by {by} records")
        figures.append(f"stats --by {by}: {secs:.2f} s, peak {kb / 1024:.1f} MB")
    return f"({size / 1e6:.0f} MB diary, 730000 rows; {'; '.join(figures)}; reading the file alone (dd) {dd_s:.2f} s)"


# ------------------------------------------------------------------ stats

STATS_HEADER = ["period", "mode", "unit", "count", "min", "mean", "max", "alarm_s", "dose_msv", "annual_dose_msv"]
MODE_NAMES = {0: "scan", 1: "gamma", 2: "dose", 3: "alpha", 4: "beta"}


def stats_fixture():
    """Records across the end of a month, in several modes and at uneven times, with
    red stretches, dose resets, a pause of a day and a second instrument:
    the diarygen script and the records as (datetime, mode, alarm, dose_usv, value)."""
    import random
    from datetime import datetime, timedelta
    rng = random.Random(2026)
    t = datetime(2026, 1, 30, 22, 50, 0)
    dose = 500.0
    recs, lines = [], ["lang en", "header", "title First , number 1"]
    for i in range(2400):
        if i == 1700:
            lines.append("title Second , number 2")
            dose = 3.0  # another instrument's own dose counter
        mode = 1 if i % 7 else rng.choice([0, 2, 3])
        alarm = 1 if 300 <= i % 400 < 330 else 0
        if i % 500 == 499:
            dose = rng.uniform(0, 5)  # the dose-clear, then a little more
        else:
            dose += rng.choice([0, 0.5, 1, 2.5])
        value = {0: rng.randint(5, 90), 1: round(rng.uniform(0.05, 0.6), 2), 2: 0,
                 3: round(rng.uniform(0, 40), 2)}[mode]
        recs.append((t, mode, alarm, round(dose, 0), value, i >= 1700))
        lines.append(f"rec {t:%d.%m.%Y %H:%M:%S} {mode} {alarm} {round(dose, 0)} 60 {value} 10")
        t += timedelta(seconds=rng.choice([60, 60, 60, 90, 300]))
        if i == 1200:
            t += timedelta(days=1, hours=3)  # the diary paused
    lines.append("end")
    return "\n".join(lines) + "\n", recs


def expected_stats(recs, period_of, lo=None, hi=None):
    """The figures the help promises, computed here from the records."""
    rows, totals = {}, {}
    prev = None
    for t, mode, alarm, dose_usv, value, second in recs:
        if (lo and t < lo) or (hi and t >= hi):
            prev = None
            continue
        dose = round(dose_usv) / 1000.0  # the diary's mSv cell, three decimals
        v = dose if mode == 2 else float(value)
        received = 0.0
        if prev and prev[5] == second:
            received = dose - prev[3] if dose >= prev[3] else dose
        for key in ((period_of(t), mode), ("all", mode)):
            r = rows.setdefault(key, {"count": 0, "values": [], "alarm": 0, "dose": 0.0})
            r["count"] += 1
            r["values"].append(v)
            r["dose"] += received
        if prev and prev[2]:
            dt = (t - prev[0]).total_seconds()
            if 0 < dt <= 3600:
                rows[(period_of(prev[0]), prev[1])]["alarm"] += dt
                rows[("all", prev[1])]["alarm"] += dt
        prev = (t, mode, alarm, dose, value, second)
    return rows


def stats_csv(diary, *extra):
    r = run(["diary", "stats", diary, "--format", "csv"] + list(extra))
    eq(r.returncode, 0, f"stats exit code ({r.stderr.decode()!r})")
    rows = list(csv.reader(io.StringIO(r.stdout.decode())))
    eq(rows[0], STATS_HEADER, "stats header")
    return rows[1:]


def compare_stats(got, want, what):
    seen = {}
    for row in got:
        period, mode = row[0], row[1]
        key = (period, {n: c for c, n in MODE_NAMES.items()}[mode])
        check(key not in seen, f"{what}: {key} twice")
        seen[key] = row
    eq(sorted(seen), sorted(want), f"{what}: the periods and modes")
    for key, w in want.items():
        row = seen[key]
        eq(int(row[3]), w["count"], f"{what} {key} count")
        for col, x in ((4, min(w["values"])), (5, sum(w["values"]) / len(w["values"])), (6, max(w["values"]))):
            check(abs(float(row[col]) - x) < 1e-9 * max(1, abs(x)), f"{what} {key} {STATS_HEADER[col]}: {row[col]} vs {x}")
        eq(int(row[7]), int(w["alarm"]), f"{what} {key} alarm_s")
        check(abs(float(row[8]) - w["dose"]) < 1e-6, f"{what} {key} dose: {row[8]} vs {w['dose']}")
        check(float(row[8]) >= 0, f"{what} {key}: a negative dose")
    return seen


def test_stats_by_hour_day_and_month_match_the_records():
    script, recs = stats_fixture()
    d = gen("stats.html", script)
    forms = {"hour": lambda t: t.strftime("%Y-%m-%dT%H"), "day": lambda t: t.strftime("%Y-%m-%d"),
             "month": lambda t: t.strftime("%Y-%m")}
    notes = []
    for by, period_of in forms.items():
        want = expected_stats(recs, period_of)
        got = compare_stats(stats_csv(d, "--by", by), want, by)
        periods = [r[0] for r in stats_csv(d, "--by", by) if r[0] != "all"]
        eq(periods, sorted(periods), f"{by}: rows in the order of the periods")
        notes.append(f"{by}: {len(got)} rows")
    # The months the fixture crosses, and an annual estimate from the gamma mean.
    gamma = [v for _, m, _, _, v, _ in recs if m == 1]
    rows = stats_csv(d, "--by", "month")
    eq(sorted({r[0] for r in rows}), sorted({t.strftime("%Y-%m") for t, *_ in recs}) + ["all"], "months")
    annual = [r for r in rows if r[0] == "all" and r[1] == "gamma"][0][9]
    check(abs(float(annual) - sum(gamma) / len(gamma) * 24 * 365.25 / 1000) < 1e-9, f"annual {annual}")
    eq([r[9] for r in rows if not (r[0] == "all" and r[1] == "gamma")], [""] * (len(rows) - 1),
       "annual only on the gamma total")
    # JSONL holds the same figures.
    r = run(["diary", "stats", d, "--by", "day", "--format", "jsonl"])
    objs = [json.loads(line) for line in r.stdout.decode().splitlines()]
    want = expected_stats(recs, forms["day"])
    eq(len(objs), len(want), "jsonl rows")
    for o in objs:
        w = want[(o["period"], {n: c for c, n in MODE_NAMES.items()}[o["mode"]])]
        eq(o["count"], w["count"], "jsonl count")
        check(abs(o["mean"] - sum(w["values"]) / len(w["values"])) < 1e-9, "jsonl mean")
    return "; ".join(notes)


def test_stats_from_to_and_refusals():
    from datetime import datetime
    script, recs = stats_fixture()
    d = gen("stats-range.html", script)
    lo, hi = datetime(2026, 2, 1, 6, 30), datetime(2026, 2, 2)
    want = expected_stats(recs, lambda t: t.strftime("%Y-%m-%dT%H"), lo, hi)
    compare_stats(stats_csv(d, "--by", "hour", "--from", "2026-02-01T06:30", "--to", "2026-02-02"), want, "range")
    for bad in ("2026-02-30", "yesterday", "2026-02-01T25:00", "2026-02-01 06:30"):
        r = run(["diary", "stats", d, "--from", bad])
        eq(r.returncode, 2, f"--from {bad!r} exit code")
        check(b"is not a local date or time" in r.stderr, r.stderr)
    r = run(["diary", "stats", os.path.abspath(__file__)])
    eq(r.returncode, 6, "a file that is not a diary")
    # The text form says the same for people.
    r = run(["diary", "stats", d, "--by", "month"])
    eq(r.returncode, 0, "text exit code")
    text = r.stdout.decode()
    check(text.startswith("period ") and "annual dose estimate: " in text, text[:400])


def test_stats_and_report_in_a_russian_locale():
    script, _ = stats_fixture()
    d = gen("stats-ru.html", script)
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES")}
    env["LANG"] = "ru_RU.UTF-8"
    r = run(["diary", "stats", d, "--by", "month"], env=env)
    eq(r.returncode, 0, f"text exit code ({r.stderr!r})")
    lines = r.stdout.decode().splitlines()
    table = [l for l in lines if not l.startswith("оценка годовой дозы: ")]
    check(table[0].split() == ["период", "режим", "единица", "записей", "мин.", "среднее", "макс.", "в",
                               "тревоге", "доза", "(mSv)"], table[0])
    check(len(table) > 2 and len(table) < len(lines), "\n".join(lines[:5]))
    # Padded by characters: the Cyrillic heading is as wide as the rows below it.
    widths = {len(l) for l in table}
    eq(widths, {len(table[0])}, "the text table's line widths in characters:\n" + "\n".join(table[:4]))
    page = path("report-ru.html")
    r = run(["diary", "report", d, "--output", page], env=env)
    eq(r.returncode, 0, f"report exit code ({r.stderr!r})")
    with open(page, encoding="utf-8") as f:
        html = f.read()
    for part in ('<html lang="ru">', "<h1>Отчёт по журналу</h1>", "<h2>Сводка</h2>", "<th>Режим</th>",
                 ">Гамма (uSv/h)<", "<h2>Дни</h2>"):
        check(part in html, f"{part!r} in the Russian report")
    r = run(["diary", "stats", os.path.abspath(__file__)], env=env)
    eq(r.returncode, 6, "a file that is not a diary")
    eq(r.stderr.decode(), 'dosedesk-cli: «%s» не является журналом, записанным dosedesk '
       "(он начинается не так, как журнал). Ничего не записано.\n" % os.path.abspath(__file__), "the refusal")


def test_export_and_report_take_from_and_to():
    from datetime import datetime
    script, recs = stats_fixture()
    d = gen("range.html", script)
    lo, hi = datetime(2026, 2, 1, 6, 30), datetime(2026, 2, 2, 12)
    inside = [t.strftime("%Y-%m-%dT%H:%M:%S") for t, *_ in recs if lo <= t < hi]
    rows = export_csv(d, "--from", "2026-02-01T06:30", "--to", "2026-02-02T12:00")
    eq([r["time"] for r in rows], inside, "exported times")
    page = path("range-report.html")
    r = run(["diary", "report", d, "--from", "2026-02-01T06:30", "--to", "2026-02-02T12:00", "--output", page])
    eq(r.returncode, 0, f"report exit code ({r.stderr!r})")
    html = read_text(page)
    counts = sum(int(n) for n in re.findall(r'<tr><td>\d{4}-\d\d-\d\d</td><td>[^<]*</td><td class="n">(\d+)</td>', html))
    eq(counts, len(inside), "records in the report's days")
    r = run(["diary", "export", d, "--to", "2026-02-30"])
    eq(r.returncode, 2, "export --to of a day that does not exist")


def test_report_days_table_and_daily_means_chart():
    script, recs = stats_fixture()
    d = gen("days.html", script)
    page = make_report(d, "days-report.html")
    html = read_text(page)
    table = html[html.index("<h2>Days</h2>"):]
    table = table[:table.index("</table>")]
    got = re.findall(r'<tr><td>(\d{4}-\d\d-\d\d)</td><td>([^<]*)</td><td class="n">(\d+)</td>'
                     r'<td class="n">([^<]*)</td><td class="n">([^<]*)</td>', table)
    want = expected_stats(recs, lambda t: t.strftime("%Y-%m-%d"))
    titles = {"Scan": 0, "Gamma": 1, "Dose": 2, "Alpha": 3, "Beta": 4}
    eq(len(got), len([k for k in want if k[0] != "all"]), "day rows")
    for day, mode, count, _mn, mean in got:
        w = want[(day, titles[mode.split(" ")[0]])]
        eq(int(count), w["count"], f"{day} {mode} records")
        m = sum(w["values"]) / len(w["values"])
        check(abs(float(mean) - m) <= 1e-5 * max(1, abs(m)), f"{day} {mode} mean {mean} vs {m}")
    # A chart of the daily means per mode, a point per day with records.
    for mode in (0, 1, 3):
        svg = re.search(r'<svg class="panel daymeans" data-mode="%d".*?</svg>' % mode, html, re.S)
        check(svg, f"no daily means chart for mode {mode}")
        days = {k[0] for k in want if k[1] == mode and k[0] != "all"}
        eq(svg.group(0).count("<circle"), len(days), f"mode {mode} points")
        coords = [float(c) for c in re.findall(r'c[xy]="([-0-9.]+)"', svg.group(0))]
        check(all(0 <= c <= 1100 for c in coords), f"mode {mode}: a point outside the panel")
    return f"{len(got)} day rows"


# ------------------------------------------------------------------ report

CHROMIUM = shutil.which("chromium")
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"


def screenshot(page, name, height=1400):
    shot = path(name + ".png")
    profile = tempfile.mkdtemp(prefix="profile-", dir=WORK)
    args = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
            f"--window-size=1200,{height}", "--screenshot=" + shot, "file://" + page]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    t0 = time.perf_counter()
    subprocess.run(args, capture_output=True, timeout=120, check=True)
    secs = time.perf_counter() - t0
    check(os.path.exists(shot), "chromium wrote no screenshot")
    w, h = map(int, subprocess.run(["identify", "-format", "%w %h", shot], capture_output=True, check=True,
                                   text=True).stdout.split())
    rgb = subprocess.run([CONVERT, shot, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return w, h, rgb, secs


def pixels(w, h, rgb, pred):
    return [(i // 3 % w, i // 3 // w) for i in range(0, len(rgb), 3) if pred(rgb[i], rgb[i + 1], rgb[i + 2])]


def red(r, g, b):
    return r > 220 and g < 50 and b < 50


def blue(r, g, b):  # the record line's #1f5fbf
    return r < 80 and 70 < g < 130 and b > 160


def gamma_script(alarm_from, alarm_to, n=200):
    """Gamma every minute, low and flat, with a high red stretch; a Russian title."""
    lines = ["lang ru", "header", "title Прибор <1> , номер 7"]
    for i in range(n):
        alarm = alarm_from <= i < alarm_to
        hh, mm = divmod(i, 60)
        lines.append(f"rec 05.03.2024 {10 + hh:02d}:{mm:02d}:00 1 {int(alarm)} {10 + i} {60 * i} "
                     f"{1.5 if alarm else 0.1 + 0.01 * (i % 5)} 10")
    return "\n".join(lines + ["end"]) + "\n"


def make_report(diary, name):
    out = path(name)
    r = run(["diary", "report", diary, "--output", out])
    eq(r.returncode, 0, f"report exit code ({r.stderr!r})")
    return out


def test_report_alarm_points_red_on_the_screenshot():
    page = make_report(gen("alarm.html", gamma_script(90, 110)), "alarm-report.html")
    html = read_text(page)
    check("<script" not in html.lower() and "http://" not in html and "https://" not in html,
          "the page has no script and fetches nothing")
    check(html.find("<svg") < html.find("<table"), "the chart comes before the tables")
    check("Прибор &lt;1&gt; , номер 7" in html, "the device title, as it is, in the instruments table")
    check(re.search(r"<td>Gamma</td><td>uSv/h</td><td class=\"n\">200</td>", html), "the summary counts 200 gamma records")
    check(re.search(r"Alarm periods \(1\)", html), "one alarm period")
    w, h, rgb, _ = screenshot(page, "alarm")
    # The one panel: below the page's heading, above the legend (whose colour keys are red and blue too).
    in_panel = lambda p: 40 < p[1] < 290
    reds = [p for p in pixels(w, h, rgb, red) if in_panel(p)]
    blues = [p for p in pixels(w, h, rgb, blue) if in_panel(p)]
    check(len(reds) > 50, f"red alarm points on the screenshot ({len(reds)} red pixels)")
    check(len(blues) > 200, f"the blue record line ({len(blues)} pixels)")
    # The red points are the high stretch: above every blue pixel of the line
    # and within its time (records 90..109 of 200, so the middle of the panel).
    line_x = [x for x, _ in blues]
    left, right = min(line_x), max(line_x)
    rx = [x for x, _ in reds]
    ry = [y for _, y in reds]
    span = right - left
    check(left + 0.40 * span <= min(rx) and max(rx) <= left + 0.60 * span,
          f"red points at x {min(rx)}..{max(rx)}, plot {left}..{right}")
    low_line = [y for x, y in blues if x < left + 0.3 * span]
    check(max(ry) < min(low_line), "red points lie above the normal records")
    w, h, rgb, _ = screenshot(make_report(gen("calm.html", gamma_script(0, 0)), "calm-report.html"), "calm")
    plot_reds = [p for p in pixels(w, h, rgb, red) if in_panel(p)]
    eq(len(plot_reds), 0, "red pixels in the plot of a diary without alarms")
    return f"({len(reds)} red pixels in the plot)"


def test_report_panels_gaps_and_title_marks():
    lines = ["lang en", "header", "title Unit A , number 1"]
    for i in range(60):  # scan every minute, a pause of two hours after 30
        t = i * 60 + (7200 if i >= 30 else 0)
        lines.append(f"rec 06.03.2024 {8 + t // 3600:02d}:{t // 60 % 60:02d}:00 0 0 1 60 {20 + i % 3} 5")
        if i == 45:
            lines.append("title Unit B , number 2")
    lines += ["rec 06.03.2024 12:00:00 2 0 40 60 0 0", "rec 06.03.2024 12:05:00 2 0 41 60 0 0", "end"]
    page = make_report(gen("panels.html", "\n".join(lines) + "\n"), "panels-report.html")
    html = read_text(page)
    eq(re.findall(r'class="ptitle">([^<]*)<', html), ["Scan (1/s)", "Dose (mSv)"], "one panel per mode with records")
    scan = html[html.find("Scan (1/s)"):html.find("Dose (mSv)")]
    series = re.search(r'class="series" d="([^"]*)"', scan).group(1)
    eq(series.count("M"), 2, "the two-hour pause breaks the scan line once")
    check(scan.count('class="titlemark"') == 1, "the change of device title is marked on the scan panel")
    check("Unit A" in html and "Unit B" in html, "both instruments listed")


def test_report_large_diary_stays_light():
    d = big_diary()
    out = path("big-report.html")
    rc, secs, kb = timed([CLI, "diary", "report", d, "--output", out])
    eq(rc, 0, "report exit code")
    size = os.path.getsize(out)
    check(size < 2_000_000, f"report of a 100 MB diary is {size} bytes")
    w, h, rgb, render = screenshot(out, "big")
    reds = pixels(w, h, rgb, red)
    check(len(reds) > 100, f"the alarm peaks survive the per-column reduction ({len(reds)} red pixels)")
    return f"(report {size / 1e3:.0f} kB in {secs:.2f} s, peak {kb / 1024:.1f} MB; Chromium screenshot {render:.2f} s)"


def svg_numbers(html):
    """Every coordinate of the chart panels: attributes and path data."""
    nums = []
    for svg in re.findall(r'<svg class="panel".*?</svg>', html, re.S):
        for m in re.finditer(r'\b(x|y|x1|x2|y1|y2|cx|cy|r|width|height)="([^"]*)"', svg):
            nums.append((m.group(1), m.group(2)))
        for d in re.findall(r'\bd="([^"]*)"', svg):
            nums += [("d", v) for v in re.findall(r"[-+0-9.eEinfa]+", d)]
    return nums


def text_boxes(page):
    """The extent of every text of the panels as Chromium lays them out: (text, left, right, svg width)."""
    import html as htmllib
    measured = path(os.path.basename(page) + ".measure.html")
    script = ("<script>const out=[];for(const s of document.querySelectorAll('svg.panel')){"
              "const w=s.viewBox.baseVal.width;for(const t of s.querySelectorAll('text')){const b=t.getBBox();"
              "out.push([t.textContent,b.x,b.x+b.width,w]);}}"
              "document.body.setAttribute('data-boxes',JSON.stringify(out));</script>")
    with open(page, encoding="utf-8") as f, open(measured, "w", encoding="utf-8") as g:
        g.write(f.read().replace("</body>", script + "</body>"))
    profile = tempfile.mkdtemp(prefix="profile-", dir=WORK)
    args = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, "--dump-dom",
            "file://" + measured]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    dom = subprocess.run(args, capture_output=True, timeout=120, check=True).stdout.decode("utf-8")
    m = re.search(r'data-boxes="([^"]*)"', dom)
    check(m, "Chromium laid out the page")
    return json.loads(htmllib.unescape(m.group(1)))


def summary_row(html, mode):
    m = re.search(rf"<tr><td>{mode}</td>(.*?)</tr>", html)
    check(m, f"a summary row for {mode}")
    return re.findall(r"<td[^>]*>([^<]*)</td>", m.group(1))


def test_report_summary_dates_and_alarm_periods():
    """The figures, every alarm period and the time axis as the fixture wrote them, across the ends of February."""
    gamma = [("28.02.2023 23:58:00", 0, 0.10), ("28.02.2023 23:59:00", 1, 0.80), ("01.03.2023 00:01:00", 0, 0.12),
             ("28.02.2024 23:59:00", 1, 0.90), ("29.02.2024 00:00:30", 1, 0.95), ("29.02.2024 23:59:30", 0, 0.11),
             ("01.03.2024 00:00:00", 1, 1.50), ("01.03.2024 00:05:00", 1, 1.60)]
    lines = ["lang en", "header", "title Unit , number 3"]
    scan_days = ["26.02.2024", "27.02.2024", "28.02.2024", "29.02.2024", "01.03.2024", "02.03.2024", "03.03.2024"]
    lines += [f"rec {day} 00:00:00 0 0 10 60 {20 + i} 5" for i, day in enumerate(scan_days)]
    lines += [f"rec {t} 1 {a} 10 60 {v} 10" for t, a, v in gamma]
    page = make_report(gen("february.html", "\n".join(lines + ["end"]) + "\n"), "february-report.html")
    html = read_text(page)
    values = [v for _, _, v in gamma]
    eq(summary_row(html, "Gamma"),
       ["uSv/h", "8", "2023-02-28 23:58:00", "2024-03-01 00:05:00", f"{min(values):.6g}",
        f"{sum(values) / len(values):.6g}", f"{max(values):.6g}"], "the Gamma summary")
    eq(summary_row(html, "Scan"),
       ["1/s", "7", "2024-02-26 00:00:00", "2024-03-03 00:00:00", "20", "23", "26"], "the Scan summary")
    eq(re.findall(r"Alarm periods \((\d+)\)", html), ["3"], "three alarm periods")
    table = html[html.find("Alarm periods"):html.find("<h2>Instruments")]
    periods = [re.findall(r"<td[^>]*>([^<]*)</td>", r) for r in re.findall(r"<tr><td>.*?</tr>", table)]
    eq(periods, [["2023-02-28 23:59:00", "2023-03-01 00:01:00", "2 min"],
                 ["2024-02-28 23:59:00", "2024-02-29 23:59:30", "1 d 0 h"],
                 ["2024-03-01 00:00:00", "2024-03-01 00:05:00 (diary ends)", "5 min"]], "every alarm period")
    scan = html[html.find("Scan (1/s)"):]
    scan = scan[:scan.find("</svg>")]
    ticks = re.findall(r'y="224" class="tick" text-anchor="(?:middle|end)">([^<]*)<', scan)  # the time axis
    eq(ticks, ["2024-02-26", "2024-02-27", "2024-02-28", "2024-02-29", "2024-03-01", "2024-03-02", "2024-03-03"],
       "a date tick for every day, the leap day among them")


def test_report_single_points_extreme_values_and_edges():
    lines = ["lang en", "header", "title Edge , number 4"]
    # Scan: 10:00 to 10:06, so the last minute tick falls on the plot's right edge.
    lines += [f"rec 05.03.2024 10:0{m}:00 0 {int(m == 3)} 10 60 {5 + m} 5" for m in range(7)]
    # Alpha: values near the largest double, both signs.
    lines += ["rec 05.03.2024 11:00:00 3 0 10 60 1.7e308 5", "rec 05.03.2024 11:01:00 3 0 10 60 -1.7e308 5",
              "rec 05.03.2024 11:02:00 3 0 10 60 1 5"]
    # Beta: one record. Then an alarm that runs until a Gamma record 75 years later.
    lines += ["rec 05.03.2024 12:00:00 4 1 10 60 2.5 5", "rec 05.03.2099 12:00:00 1 0 10 60 0.1 5"]
    page = make_report(gen("edges.html", "\n".join(lines + ["end"]) + "\n"), "edges-report.html")
    html = read_text(page)
    beta = html[html.find("Beta (1/(min*cm2))"):]
    beta = beta[:beta.find("</svg>")]
    check(">1 record, " in beta, "the range says 1 record")
    check(re.search(r'<g class="lone"><circle cx="[0-9.]+" cy="[0-9.]+" r="[0-9.]+"/></g>', beta),
          "the single record is a dot of its own")
    for what, v in svg_numbers(html):
        f = float(v)
        check(f == f and abs(f) != float("inf"), f"{what}={v} is finite")
        if what in ("x", "x1", "x2", "cx"):
            check(0 <= f <= 1160, f"{what}={v} inside the panel")
        if what in ("y", "y1", "y2", "cy"):
            check(0 <= f <= 250, f"{what}={v} inside the panel")
    for band in re.findall(r'<rect x="(\d+)" y="\d+" width="(\d+)" height="\d+" class="alarmband"/>', html):
        check(72 <= int(band[0]) and int(band[0]) + int(band[1]) <= 72 + 1070, f"an alarm band inside the plot: {band}")
    for cell in summary_row(html, "Alpha")[4:]:
        check(cell == "-" or float(cell) == float(cell), f"a summary number that is finite or '-': {cell}")
    for text, left, right, width in text_boxes(page):
        check(left >= 0 and right <= width, f"the label {text!r} ({left:.1f}..{right:.1f}) fits the panel ({width})")
    return f"({len(svg_numbers(html))} coordinates)"


def test_report_refuses_foreign_file():
    f = path("page.html")
    with open(f, "wb") as fh:
        fh.write(b"<html><body><table></table></body></html>")
    out = path("page-report.html")
    r = run(["diary", "report", f, "--output", out])
    eq(r.returncode, 6, "exit code")
    check(not os.path.exists(out), "no report written")


# ------------------------------------------------------------------ mqtt

class Broker:
    def __init__(self, name, port=None, extra=""):
        self.dir = path("broker-" + name)
        os.makedirs(self.dir, exist_ok=True)
        os.chmod(self.dir, 0o755)
        self.port = port or free_port()
        self.conf = os.path.join(self.dir, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\npersistence false\n{extra}")
        if "password_file" not in extra:
            with open(self.conf, "a") as f:
                f.write("allow_anonymous true\n")
        self.proc = None
        self.start()

    def start(self):
        with open(os.path.join(self.dir, "log"), "ab") as log:  # mosquitto keeps its own copy
            self.proc = started(subprocess.Popen(["mosquitto", "-c", self.conf], stdout=log, stderr=log))
        def listening():
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return True
            except OSError:
                return False

        if not netwait.wait_for(listening, 10, proc=self.proc):
            ended = self.proc.poll() is not None
            self.stop()
            if ended:
                with open(os.path.join(self.dir, "log")) as f:
                    raise Failure("mosquitto ended: " + f.read())
            raise Failure("mosquitto did not listen")

    def stop(self):
        if self.proc:
            netwait.end(self.proc)
        self.proc = None

    def sub_args(self, extra=()):
        return ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.port), "-v"] + list(extra)

    def retained(self, topic, extra=(), count=None):
        """Every retained message under topic, as {topic: payload}."""
        args = self.sub_args(extra) + ["-t", topic, "--retained-only", "-W", "2"]
        r = subprocess.run(args, capture_output=True, timeout=10)
        out = {}
        for line in r.stdout.decode().splitlines():
            t, _, p = line.partition(" ")
            out[t] = p
        return out


class Watcher:
    """mosquitto_sub in the background, lines collected."""

    def __init__(self, broker, topic, extra=()):
        with tempfile.NamedTemporaryFile(dir=WORK, delete=False) as out:  # mosquitto_sub keeps its own copy
            self.proc = started(subprocess.Popen(broker.sub_args(extra) + ["-t", topic], stdout=out,
                                                 stderr=subprocess.DEVNULL))
        self.file = out
        time.sleep(0.3)

    def lines(self):
        with open(self.file.name, encoding="utf-8") as f:
            return [l.partition(" ")[::2] for l in f.read().splitlines()]

    def wait(self, pred, seconds, what):
        hits = netwait.wait_for(lambda: [l for l in self.lines() if pred(l)], seconds, 0.1)
        if not hits:
            raise Failure(f"{what}: not seen within {seconds} s; seen {self.lines()[-5:]}")
        return hits

    def stop(self):
        netwait.end(self.proc, seconds=5)


class Instrument:
    def __init__(self, name, *args):
        self.root = path("drive-" + name)
        self.proc = started(subprocess.Popen([DEVSIM, "--root", self.root, "--log", self.root + ".log"] + list(args)))
        if not netwait.wait_for(lambda: os.path.exists(os.path.join(self.root, "DATA.TXT")), 5, 0.02):
            self.stop()
            raise Failure("devsim wrote no DATA.TXT")

    def stop(self):
        netwait.end(self.proc, seconds=5)

    def log(self):
        with open(self.root + ".log") as f:
            return f.read()

    def commands(self):
        with open(self.root + ".log") as f:
            return [l.split(" ", 2)[2].rstrip("\n") for l in f if " CMD " in l]

    def wait_session_end(self):
        """The commands once the exit sequence is in devsim's log (it logs a
        block a little after it was written). Where devsim sees every block
        the whole sequence ends the log; where it looks every tick only, it
        may merge blocks written back to back, and the log ends in "a"."""
        netwait.wait_for(lambda: self.commands()[-1:] == ["a"], 3, 0.02)
        cmds = self.commands()
        if " EVENT commands: every block written is seen" in self.log():
            eq(cmds[-3:], ["Z", "l0", "a"], "the exit sequence ends the session")
        else:
            eq(cmds[-1:], ["a"], "the last command ends the exit sequence")
        return cmds


def start_mqtt(inst, broker_arg, *args, env=None):
    with tempfile.NamedTemporaryFile(dir=WORK, delete=False) as err:  # the program keeps its own copy
        p = started(subprocess.Popen([CLI, "--drive", inst.root, "mqtt", "--broker", broker_arg] + list(args),
                                     stdout=subprocess.DEVNULL, stderr=err, env=env or os.environ.copy()))
    p.errfile = err.name
    return p


def stderr_of(p):
    with open(p.errfile, encoding="utf-8", errors="replace") as f:
        return f.read()


def stop(p, sig=signal.SIGTERM):
    if p.poll() is None:
        p.send_signal(sig)
    return p.wait(15)


def is_state(l):
    return l[0].endswith("/state")


def test_mqtt_state_discovery_and_orderly_end():
    broker = Broker("plain")
    inst = Instrument("plain")
    try:
        status = json.loads(run(["--drive", inst.root, "status", "--json"]).stdout)
        serial = status["device"]["serial"]
        prefix = f"dosedesk/{serial}"
        w = Watcher(broker, "#")
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--every", "1")
        states = w.wait(lambda l: l[0] == prefix + "/state", 10, "state message")
        state = json.loads(states[0][1])
        eq(sorted(state.keys()), sorted(status.keys()), "the state has the status --json keys")
        eq(state["device"], status["device"], "the state's device object")
        eq(state["mode"], status["mode"], "mode")
        w.wait(lambda l: len([x for x in w.lines() if is_state(x)]) >= 3, 10, "a state every second")
        eq(broker.retained(prefix + "/availability"), {prefix + "/availability": "online"}, "availability while running")
        configs = {t: json.loads(v) for t, v in broker.retained("homeassistant/#").items()}
        node = f"dosedesk_{serial}"
        units = {"scan": "1/s", "gamma": "uSv/h", "dose": "uSv", "alpha": "1/(min*cm2)", "beta": "1/(min*cm2)"}
        want_topics = {f"homeassistant/sensor/{node}/{m}_reading/config" for m in units}
        want_topics |= {f"homeassistant/sensor/{node}/{k}/config" for k in ("dose", "stat_error", "measure_time")}
        want_topics.add(f"homeassistant/binary_sensor/{node}/alarm/config")
        eq(set(configs), want_topics, "discovery topics")
        for mode, unit in units.items():
            c = configs[f"homeassistant/sensor/{node}/{mode}_reading/config"]
            eq(c["unit_of_measurement"], unit, f"{mode} sensor unit")
            check(f"value_json.mode == '{mode}'" in c["value_template"], f"{mode} reads only in its mode: {c['value_template']}")
        eq(len({c["unique_id"] for c in configs.values()}), len(configs), "unique ids")
        for c in configs.values():
            eq(c["state_topic"], prefix + "/state", "state topic")
            eq(c["availability_topic"], prefix + "/availability", "availability topic")
            eq(c["device"], {"identifiers": [node], "name": c["device"]["name"], "model": status["device"]["model"],
                             "serial_number": str(serial), "sw_version": status["device"]["firmware"]}, "device block")
        eq(configs[f"homeassistant/sensor/{node}/dose/config"]["value_template"], "{{ value_json.dose }}", "dose sensor")
        eq(configs[f"homeassistant/binary_sensor/{node}/alarm/config"]["payload_on"], "ON", "alarm binary sensor")
        eq(stop(p), 0, "exit code after SIGTERM")
        eq(broker.retained(prefix + "/availability"), {prefix + "/availability": "offline"}, "availability after SIGTERM")
        inst.wait_session_end()
        w.stop()
        # SIGKILL: the broker publishes the will.
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--topic", "lab/bench1", "--no-discovery")
        w2 = Watcher(broker, "lab/#")
        w2.wait(lambda l: l == ("lab/bench1/availability", "online"), 10, "online under --topic")
        w2.wait(lambda l: l[0] == "lab/bench1/state", 10, "state under --topic")
        eq(stop(p, signal.SIGKILL), -9, "killed")
        w2.wait(lambda l: l == ("lab/bench1/availability", "offline"), 10, "the will after SIGKILL")
        eq(broker.retained("lab/bench1/availability"), {"lab/bench1/availability": "offline"}, "will retained")
        w2.stop()
    finally:
        inst.stop()
        broker.stop()


def test_mqtt_retries_and_resumes_after_broker_restart():
    port = free_port()
    inst = Instrument("restart")
    p = start_mqtt(inst, f"127.0.0.1:{port}", "--every", "1", "--no-discovery")
    broker = None
    try:
        time.sleep(2.5)  # no broker yet: the start is retried
        check(p.poll() is None, "the program waits for an unreachable broker")
        check("trying again" in stderr_of(p), f"each failure noted: {stderr_of(p)!r}")
        broker = Broker("restart", port)
        w = Watcher(broker, "dosedesk/+/state")
        w.wait(is_state, 10, "state once the broker is up")
        w.stop()
        broker.stop()
        time.sleep(1.5)
        broker.start()
        t0 = time.time()
        w = Watcher(broker, "dosedesk/+/state")
        w.wait(is_state, 15, "state after the broker's restart")
        resumed = time.time() - t0
        w.stop()
        check("lost" in stderr_of(p) and "reconnected" in stderr_of(p), f"stderr notes: {stderr_of(p)!r}")
        check("lost (The connection was lost)" not in stderr_of(p), f"the loss said twice: {stderr_of(p)!r}")
        eq(stop(p), 0, "exit code")
        return f"(resumed {resumed:.1f} s after the restart)"
    finally:
        if p.poll() is None:
            p.kill()
        inst.stop()
        if broker:
            broker.stop()


def test_mqtt_fresh_blocks_stale_offline_and_sighup():
    # Each new block is published once; a frozen instrument is offline until
    # it writes again; closing the terminal (SIGHUP) still publishes offline
    # and sends the exit sequence.
    broker = Broker("fresh")
    scen = path("fresh.scenario")
    with open(scen, "w") as f:
        f.write("at 3 freeze on\nat 7 freeze off\n")
    inst = Instrument("fresh", "--scenario", scen)
    try:
        w = Watcher(broker, "lab/#")
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--topic", "lab/f", "--every", "0.7",
                       "--stale-after", "2", "--no-discovery")
        def availability():
            return [v for t, v in w.lines() if t == "lab/f/availability"]

        def states():
            return [json.loads(v) for t, v in w.lines() if t == "lab/f/state"]

        w.wait(lambda l: availability()[-1:] == ["offline"], 15, "offline while frozen")
        frozen_states = len(states())
        time.sleep(1.5)
        eq(len(states()), frozen_states, "no state while frozen")
        w.wait(lambda l: availability()[-2:] == ["offline", "online"], 15, "online again")
        w.wait(lambda l: len(states()) > frozen_states, 10, "a state after the thaw")
        blocks = [json.dumps({k: v for k, v in st.items() if k != "time"}, sort_keys=True) for st in states()]
        eq(len(blocks), len(set(blocks)), "no block published twice")
        check("no new status block for 2 s" in stderr_of(p), f"stderr: {stderr_of(p)!r}")
        eq(stop(p, signal.SIGHUP), 0, "exit code after SIGHUP")
        eq(broker.retained("lab/f/availability"), {"lab/f/availability": "offline"}, "offline after SIGHUP")
        inst.wait_session_end()
        w.stop()
    finally:
        inst.stop()
        broker.stop()


def password_broker(name):
    """A broker of its own that lets in only dosedesk with "right-secret"."""
    bdir = path("broker-" + name)
    os.makedirs(bdir, exist_ok=True)
    pw = os.path.join(bdir, "passwd")
    subprocess.run(["mosquitto_passwd", "-b", "-c", pw, "dosedesk", "right-secret"], check=True, capture_output=True)
    os.chmod(pw, 0o644)  # the broker drops to its own user, which must read it
    return Broker(name, extra=f"allow_anonymous false\npassword_file {pw}\n")


def test_mqtt_password():
    broker = password_broker("auth")
    inst = Instrument("auth")
    try:
        wrong = path("wrong.pw")
        with open(wrong, "w") as f:
            f.write("wrong-secret\n")
        # A password file that others may read is still used, with a warning.
        for mode, warned in ((0o644, True), (0o640, True), (0o600, False)):
            os.chmod(wrong, mode)
            p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--username", "dosedesk", "--password-file", wrong)
            eq(p.wait(20), 7, "exit code for a wrong password")
            err = stderr_of(p)
            check("password" in err and "wrong-secret" not in err, f"message {err!r}")
            eq("is readable by other users (chmod 600 it)" in err, warned, f"a warning for mode {mode:o}: {err!r}")
        r = run(["--drive", inst.root, "mqtt", "--broker", "x", "--password", "x"])
        eq(r.returncode, 2, "--password on the command line is no option")
        env = dict(os.environ, DOSEDESK_MQTT_PASSWORD="right-secret")
        w = Watcher(broker, "#", ["-u", "dosedesk", "-P", "right-secret"])
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--username", "dosedesk", env=env)
        w.wait(is_state, 10, "state with the password from DOSEDESK_MQTT_PASSWORD")
        eq(stop(p), 0, "exit code")
        check("right-secret" not in stderr_of(p), "the password is never printed")
        w.stop()
    finally:
        inst.stop()
        broker.stop()


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True)


def make_ca(name):
    key, crt = path(name + ".key"), path(name + ".pem")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={name}", "-keyout", key,
            "-out", crt)
    return key, crt


def test_mqtt_tls():
    ca_key, ca = make_ca("test-ca")
    _, other_ca = make_ca("other-ca")
    key, csr, crt, ext = path("server.key"), path("server.csr"), path("server.pem"), path("server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", csr)
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2", "-extfile", ext,
            "-out", crt)
    for f in (key, crt, ca):
        os.chmod(f, 0o644)  # mosquitto started as root reads them as its own user
    broker = Broker("tls", extra=f"cafile {ca}\ncertfile {crt}\nkeyfile {key}\n")
    inst = Instrument("tls")
    try:
        w = Watcher(broker, "#", ["--cafile", ca])
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--cafile", ca)
        w.wait(is_state, 10, "state over TLS")
        w.stop()
        # Later the broker goes away and something on its port closes every
        # connection in the middle of the TLS handshake (an OpenSSL error in
        # the library's log, no failed verification): retried, never exit 7.
        broker.stop()
        closer = socket.socket()
        closer.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        closer.bind(("127.0.0.1", broker.port))
        closer.listen(8)
        closer.settimeout(0.2)
        deadline = time.time() + 4
        while time.time() < deadline:
            try:
                c, _ = closer.accept()
                c.recv(64)
                c.close()
            except OSError:
                pass
        closer.close()
        check(p.poll() is None, f"a lost TLS connection is retried: exit {p.poll()}, {stderr_of(p)!r}")
        broker.start()
        w = Watcher(broker, "#", ["--cafile", ca])
        w.wait(is_state, 75, "state over TLS after the broker came back")
        eq(stop(p), 0, "exit code")
        w.stop()
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--cafile", other_ca)
        eq(p.wait(20), 7, "exit code against the wrong CA")
        check("certificate" in stderr_of(p), f"message {stderr_of(p)!r}")
    finally:
        inst.stop()
        broker.stop()


def test_mqtt_lost_instrument():
    broker = Broker("lost")
    inst = Instrument("lost")
    try:
        w = Watcher(broker, "#")
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--every", "1", "--no-discovery")
        w.wait(is_state, 10, "state")
        inst.stop()  # devsim gone: no more answers
        os.remove(os.path.join(inst.root, "DATA.TXT"))
        eq(p.wait(30), 3, "exit code for a lost instrument")
        w.wait(lambda l: l[0].endswith("/availability") and l[1] == "offline", 5, "offline after the loss")
        w.stop()
    finally:
        if p.poll() is None:
            p.kill()
        broker.stop()


GROUPS = {
    "export": [test_export_example_diary, test_export_mixed_languages_modes_and_titles, test_export_in_every_unit,
               test_export_output_replaces_and_never_touches_the_diary, test_export_refuses_foreign_files,
               test_export_streams_rows_across_read_boundaries, test_export_diaries_the_window_wrote,
               test_export_cells_cannot_make_rows_or_formulas, test_export_titles_are_bounded_and_long_rows_refused,
               test_export_to_standard_output_of_a_file_foreign_only_inside, test_export_while_the_window_appends,
               test_output_that_is_the_diary_by_another_name_is_refused],
    "stats": [test_stats_by_hour_day_and_month_match_the_records, test_stats_from_to_and_refusals,
              test_stats_and_report_in_a_russian_locale,
              test_export_and_report_take_from_and_to, test_report_days_table_and_daily_means_chart],
    "bench": [test_bench_export_100mb],
    "report": [test_report_alarm_points_red_on_the_screenshot, test_report_panels_gaps_and_title_marks,
               test_report_large_diary_stays_light, test_report_refuses_foreign_file,
               test_report_summary_dates_and_alarm_periods, test_report_single_points_extreme_values_and_edges],
    "mqtt": [test_mqtt_state_discovery_and_orderly_end, test_mqtt_retries_and_resumes_after_broker_restart,
             test_mqtt_fresh_blocks_stale_offline_and_sighup,
             test_mqtt_password, test_mqtt_tls, test_mqtt_lost_instrument],
}


def tear_down(procs, *services):
    """Ends what a case started, whatever state the case stopped in: the
    processes (or watchers) still running are killed and waited for, then
    the instruments and brokers stopped, each one even when another would
    not stop (that one's error is raised last). None stands for what was
    never started."""
    errors = []
    procs = [getattr(x, "proc", x) for x in procs if x is not None]
    ends = [lambda proc=proc: netwait.end(proc, kill=True) for proc in procs if proc is not None]
    for stop in ends + [s.stop for s in services if s is not None]:
        try:
            stop()
        except Exception as e:
            errors.append(e)
    if errors:
        raise errors[0]


def run_cases(cases, only=()):
    """Runs each case function (those whose names hold one of only, when
    given), a PASS or FAIL line each, and gives the exit code."""
    if only:
        cases = [c for c in cases if any(a in c.__name__ for a in only)]
    failed = 0
    for fn in cases:
        t0 = time.time()
        try:
            note = fn()
            end_started()
            print(f"PASS {fn.__name__} ({time.time() - t0:.1f}s){' ' + note if note else ''}", flush=True)
        except Exception as e:
            end_started()
            failed += 1
            detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
            print(f"FAIL {fn.__name__}: {detail}", flush=True)
    shutil.rmtree(WORK, ignore_errors=True)
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


def main():
    groups = sys.argv[1:] or list(GROUPS)
    for g in groups:
        for fn in GROUPS[g]:
            case(fn)
    failed = [n for n, ok, _ in results if not ok]
    print(f"{len(results) - len(failed)} passed, {len(failed)} failed" + (f": {' '.join(failed)}" if failed else ""))
    if not failed and not os.environ.get("KEEP_WORK"):
        shutil.rmtree(WORK, ignore_errors=True)
    else:
        print("work folder:", WORK)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
