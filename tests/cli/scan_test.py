#!/usr/bin/env python3
"""dosedesk-cli's own scan (no --drive) over several removable volumes: three
ext4 images loop-mounted in a private mount namespace, each made removable by
a file reading 1 bind-mounted over its /sys/block/loopN/removable. The
instrument sits on one of them at a time, first, in the middle and last.

    python3 tests/cli/scan_test.py [-v]

Needs root (mount namespaces, loop devices); skipped with a message without.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import CLI, DEVSIM  # noqa: E402

# Runs inside `unshare -m`: the mounts and binds end with the namespace; the
# loop devices are detached on the way out.
INSIDE = textwrap.dedent(r"""
    set -eu
    work="$1"; which="$2"; cli="$3"; devsim="$4"
    mount --make-rprivate /
    mount -t tmpfs -o size=64m ddscan "$work"
    printf '1\n' > "$work/one"
    loops=()
    cleanup() {
      [ -n "${sim:-}" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
      for i in 1 2 3; do umount "$work/vol$i" 2>/dev/null || true; done
      for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
    }
    trap cleanup EXIT
    for i in 1 2 3; do
      truncate -s 4M "$work/img$i"
      mkfs.ext4 -q -F "$work/img$i"
      l=$(losetup -f --show "$work/img$i")
      loops+=("$l")
      mkdir "$work/vol$i"
      mount "$l" "$work/vol$i"
      mount --bind "$work/one" "/sys/block/$(basename "$l")/removable"
    done
    # The other volumes are no instrument: one empty, one with a data file of the wrong size.
    n=0
    for i in 1 2 3; do
      [ "$i" = "$which" ] && continue
      n=$((n + 1))
      if [ "$n" = 2 ]; then head -c 511 /dev/zero > "$work/vol$i/DATA.TXT"; fi
    done
    "$devsim" --scenario quiet "$work/vol$which" > /dev/null 2>&1 &
    sim=$!
    for _ in $(seq 200); do [ -s "$work/vol$which/DATA.TXT" ] && break; sleep 0.05; done
    mkdir "$work/run"
    set +e
    XDG_RUNTIME_DIR="$work/run" "$cli" find > "$work/../find.out" 2> "$work/../find.err"
    echo $? > "$work/../find.rc"
""")


# A drive the program may read but not write: a read-only bind mount of a
# live instrument's folder, and the folder as it is for a user who does not
# own ZATA.TXT.
READ_ONLY = textwrap.dedent(r"""
    set -eu
    work="$1"; cli="$2"; devsim="$3"
    mount --make-rprivate /
    mount -t tmpfs -o size=16m ddro "$work"
    chmod 755 "$work"
    "$devsim" --scenario quiet "$work/drive" > /dev/null 2>&1 &
    sim=$!
    trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; umount "$work/ro" 2>/dev/null || true' EXIT
    for _ in $(seq 200); do [ -s "$work/drive/DATA.TXT" ] && break; sleep 0.05; done
    head -c 512 /dev/zero > "$work/drive/ZATA.TXT"
    chmod 644 "$work/drive/ZATA.TXT" "$work/drive/DATA.TXT"
    chmod 755 "$work/drive"
    mkdir "$work/ro" "$work/run"
    chmod 777 "$work/run"
    mount --bind "$work/drive" "$work/ro"
    mount -o remount,bind,ro "$work/ro"
    set +e
    XDG_RUNTIME_DIR="$work/run" "$cli" --drive "$work/ro" find > "$work/../ro.out" 2>&1
    echo $? > "$work/../ro.rc"
    XDG_RUNTIME_DIR="$work/run" setpriv --reuid=65534 --regid=65534 --clear-groups \
      "$cli" --drive "$work/drive" find > "$work/../user.out" 2>&1
    echo $? > "$work/../user.rc"
""")


def can_run():
    if os.geteuid() != 0:
        return "needs root (mount namespaces and loop devices)"
    for tool in ("unshare", "losetup", "mkfs.ext4", "truncate"):
        if not shutil.which(tool):
            return "needs " + tool
    r = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if r.returncode != 0:
        return "no private mount namespace here: " + r.stderr.decode().strip()
    if not os.path.exists("/dev/loop-control"):
        return "no loop devices here"
    return None


class Scan(unittest.TestCase):
    def setUp(self):
        why = can_run()
        if why:
            self.skipTest(why)
        self.base = tempfile.mkdtemp(prefix="ddscan-")
        self.addCleanup(shutil.rmtree, self.base, True)

    def find(self, which):
        work = os.path.join(self.base, "mnt%d" % which)
        os.mkdir(work)
        r = subprocess.run(["unshare", "-m", "bash", "-c", INSIDE, "scan", work, str(which), CLI, DEVSIM],
                           capture_output=True, timeout=120)
        if r.returncode != 0:
            self.fail("the namespace could not be set up: " + r.stderr.decode())
        def read(name):
            with open(os.path.join(self.base, name)) as f:
                return f.read()
        if os.environ.get("SCAN_SHOW"):
            print(read("find.out"), read("find.err"))
        return int(read("find.rc")), read("find.out"), read("find.err"), work

    def test_the_instrument_is_found_wherever_it_is_in_the_scan(self):
        for which in (1, 2, 3):
            with self.subTest(instrument_on="vol%d" % which):
                rc, out, err, work = self.find(which)
                verdicts = {}
                for line in out.splitlines():
                    root, _, verdict = line.partition(": ")
                    verdicts[root] = verdict
                self.assertEqual(rc, 0, (out, err))
                mine = {os.path.basename(r): v for r, v in verdicts.items() if r.startswith(work + "/")}
                self.assertEqual(set(mine), {"vol1", "vol2", "vol3"}, out)
                self.assertTrue(mine["vol%d" % which].startswith("instrument found: "), out)
                others = sorted(v for name, v in mine.items() if name != "vol%d" % which)
                self.assertEqual(others, sorted(["no DATA.TXT", "DATA.TXT of 511 bytes"]), out)


class ReadOnly(unittest.TestCase):
    def setUp(self):
        why = can_run() or (None if shutil.which("setpriv") else "needs setpriv")
        if why:
            self.skipTest(why)
        self.base = tempfile.mkdtemp(prefix="ddro-")
        os.chmod(self.base, 0o755)
        self.addCleanup(shutil.rmtree, self.base, True)

    def test_a_drive_that_cannot_be_written_says_why(self):
        work = os.path.join(self.base, "mnt")
        os.mkdir(work)
        r = subprocess.run(["unshare", "-m", "bash", "-c", READ_ONLY, "ro", work, CLI, DEVSIM],
                           capture_output=True, timeout=60)
        if r.returncode != 0:
            self.fail("the namespace could not be set up: " + r.stderr.decode())
        for name, why in (("ro", "Read-only file system"), ("user", "Permission denied")):
            with self.subTest(drive=name):
                with open(os.path.join(self.base, name + ".rc")) as f:
                    rc = int(f.read())
                with open(os.path.join(self.base, name + ".out")) as f:
                    out = f.read()
                self.assertEqual(rc, 1, out)
                self.assertTrue(out.rstrip("\n").endswith(": ZATA.TXT cannot be written: " + why), out)


if __name__ == "__main__":
    for exe in (CLI, DEVSIM):
        if not os.access(exe, os.X_OK):
            sys.exit("missing %s: build the native preset first" % exe)
    unittest.main()
