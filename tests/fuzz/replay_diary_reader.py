#!/usr/bin/env python3
"""Replays the diary reader's fuzz inputs through dosedesk-cli itself and reads
what it wrote with Python's csv and json: for every input that exports, the
CSV has one record of nine fields per JSON line, the JSON lines are objects of
the same nine keys with no non-finite number, and the report exits alike, has
no script and only finite coordinates; an input refused by the export is
refused by the report too, and leaves no file.

    tests/fuzz/replay_diary_reader.py DIR...      (default: the corpus and build/fuzz/work-diary_reader_fuzz)

DD_CLI=PATH the program (default build/asan/dosedesk-cli, else build/native/dosedesk-cli).
"""
import base64
import concurrent.futures
import csv
import io
import json
import math
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLI = os.environ.get("DD_CLI") or next(
    (p for p in (os.path.join(ROOT, "build", b, "dosedesk-cli") for b in ("asan", "native")) if os.path.exists(p)),
    None)
KEYS = ["number", "time", "dose_msv", "exposure_min", "mode", "value", "stat_error", "alarm", "device"]
COORD = re.compile(r'\b(?:x|y|x1|x2|y1|y2|cx|cy|r|width|height)="([^"]*)"')


def no_constant(name):
    raise ValueError(f"non-finite JSON number {name}")


def replay(path, work):
    """'' when every output reads as it should, otherwise what is wrong."""
    run = lambda *a: subprocess.run([CLI, "diary"] + list(a), capture_output=True, timeout=60)
    c = run("export", path)
    j = run("export", path, "--format", "jsonl")
    page = os.path.join(work, os.path.basename(path) + ".html")
    r = run("report", path, "--output", page)
    codes = (c.returncode, j.returncode, r.returncode)
    if codes not in ((0, 0, 0), (6, 6, 6)):
        return f"exit codes csv/jsonl/report {codes}: {c.stderr[-200:]!r}"
    if codes == (6, 6, 6):
        return "" if not os.path.exists(page) else "a refused diary left a report"
    rows = list(csv.reader(io.StringIO(c.stdout.decode("utf-8"), newline="")))
    if not rows or rows[0] != KEYS or any(len(x) != 9 for x in rows):
        return "CSV records without nine fields, or no header"
    lines = j.stdout.decode("utf-8").split("\n")
    if lines[-1] != "":
        return "the JSON lines do not end with a line break"
    objs = [json.loads(x, parse_constant=no_constant) for x in lines[:-1]]
    if len(objs) != len(rows) - 1:
        return f"{len(rows) - 1} CSV records but {len(objs)} JSON lines"
    for o in objs:
        if not isinstance(o, dict) or list(o) != KEYS:
            return f"a JSON line with other keys: {o!r}"
        if any(isinstance(v, float) and not math.isfinite(v) for v in o.values()):
            return f"a non-finite number: {o!r}"
    with open(page, encoding="utf-8") as f:
        html = f.read()
    os.remove(page)
    if "<script" in html.lower():
        return "a script in the report"
    for v in COORD.findall(html):
        try:
            if not math.isfinite(float(v)):
                return f"a non-finite coordinate {v}"
        except ValueError:
            return f"a coordinate that is no number: {v!r}"
    return ""


def checked(path, work):
    try:
        return replay(path, work)
    # Output that Python cannot read, a program that hangs, or a page that is not there.
    except (ValueError, UnicodeDecodeError, csv.Error, subprocess.TimeoutExpired, OSError) as e:
        return f"{type(e).__name__}: {e}"


def main():
    if not CLI:
        sys.exit("no dosedesk-cli built (build/asan or build/native)")
    dirs = sys.argv[1:] or [os.path.join(ROOT, "tests", "fuzz", "corpus", "diary_reader"),
                            os.path.join(ROOT, "build", "fuzz", "work-diary_reader_fuzz")]
    files = sorted(os.path.join(d, n) for d in dirs if os.path.isdir(d) for n in os.listdir(d)
                   if os.path.getsize(os.path.join(d, n)) <= 1 << 16)
    with tempfile.TemporaryDirectory(prefix="dd-replay-") as work:
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
            bad = [(f, w) for f, w in zip(files, pool.map(lambda f: checked(f, work), files)) if w]
    for i, (f, w) in enumerate(bad[:20]):
        print(f"replay_diary_reader: {f}: {w}", file=sys.stderr)
        if i < 3 and os.path.getsize(f) <= 16384:  # the input itself, for a run seen only through its log
            with open(f, "rb") as data:
                print(f"replay_diary_reader: {os.path.basename(f)} in base64: "
                      + base64.b64encode(data.read()).decode(), file=sys.stderr)
    print(f"replay_diary_reader: {len(files)} inputs, {len(bad)} wrong")
    return 1 if bad or not files else 0


if __name__ == "__main__":
    sys.exit(main())
