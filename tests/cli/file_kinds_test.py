#!/usr/bin/env python3
"""Every way dosedesk-cli opens a file, against every kind of thing a name
can hold, and full disks: natively, against devsim.

The kinds (a regular file, a symbolic link to one, a link to nothing, a
FIFO, a device node, a folder) are made for the exchange files on the drive,
the diary that export reads, export's --output and watch's log; each case
checks what was written where. The full-disk cases write onto a small tmpfs.

All of it runs in a private mount namespace (unshare -m) on tmpfs mounts of
the test's own, so that no FIFO, device node or full disk of the machine is
ever touched; inside it the machine's /dev/null is covered by a file of the
test's own, where the program puts a closed standard stream. Where the
namespace cannot be made (not root, no unshare) the test says so and skips.

    python3 tests/cli/file_kinds_test.py [-v] [TestCase[.test]...]
"""
import os
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_cli import CLI, CliCase, HEADER  # noqa: E402
from netwait import wait_for  # noqa: E402

INSIDE = "DOSEDESK_FILE_KINDS_NS"
BUILD = os.path.dirname(CLI)
DIARYGEN = os.path.join(BUILD, "diarygen")


def reexec_in_namespace():
    """Runs this file again inside a private mount namespace with a tmpfs of
    its own; gives its exit code, or None when that cannot be done."""
    if os.geteuid() != 0:
        return None
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           capture_output=True)
    if probe.returncode != 0:
        return None
    env = dict(os.environ, **{INSIDE: "1"})
    return subprocess.call(["unshare", "-m", "--propagation", "private", sys.executable,
                            os.path.abspath(__file__), *sys.argv[1:]], env=env)


def mount_tmpfs(where, size):
    os.makedirs(where, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", where],
                   check=True)


def make_diary(path, records=20):
    script = "lang en\nheader\ntitle Dev\nbulk %d 1700000000 60\nend\n" % records
    with open(path, "wb") as f:
        subprocess.run([DIARYGEN], input=script.encode(), stdout=f, check=True)


def kind_of(path):
    try:
        m = os.lstat(path).st_mode
    except FileNotFoundError:
        return "missing"
    for name, test in (("link", stat.S_ISLNK), ("file", stat.S_ISREG), ("fifo", stat.S_ISFIFO),
                       ("device", stat.S_ISCHR), ("folder", stat.S_ISDIR)):
        if test(m):
            return name
    return "other"


def read(path):
    with open(path, "rb") as f:
        return f.read()


class FifoReader:
    """Reads a FIFO to its end on a thread of its own."""

    def __init__(self, path):
        self.data = b""
        self.thread = threading.Thread(target=self._run, args=(path,), daemon=True)
        self.thread.start()

    def _run(self, path):
        with open(path, "rb") as f:
            self.data = f.read()

    def result(self, timeout=20):
        self.thread.join(timeout)
        return self.data


class KindsCase(CliCase):
    """A folder on the test's own tmpfs, with one name made into a kind."""

    def make(self, path, kind, target=None):
        """kind: file, link (to target, a file), dangling, fifo, device, folder."""
        if kind == "file":
            with open(path, "wb") as f:
                f.write(b"what was there\n")
        elif kind == "link":
            os.symlink(target, path)
        elif kind == "dangling":
            os.symlink(os.path.join(os.path.dirname(path), "nowhere"), path)
        elif kind == "fifo":
            os.mkfifo(path)
        elif kind == "device":
            # The null driver's numbers, on a node of the test's own.
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        elif kind == "folder":
            os.mkdir(path)

    def leftovers(self, folder, keep):
        return sorted(n for n in os.listdir(folder) if n not in keep)


class ExchangeFiles(KindsCase):
    """A prepared stick: DATA.TXT and ZATA.TXT of every kind. Nothing the
    names point to is written or created, no FIFO is waited on, and find
    says which file is a link."""

    def drive(self, data="file", command="file"):
        drive = os.path.join(self.base, "stick")
        os.mkdir(drive)
        victim = os.path.join(self.base, "victim")
        with open(victim, "wb") as f:
            f.write(b"a file of the user's\n")
        block = (b"S0,x0.10,Z").ljust(512, b"\0")
        data_path = os.path.join(drive, "DATA.TXT")
        if data == "file":
            with open(data_path, "wb") as f:
                f.write(block)
        else:
            real = os.path.join(self.base, "data-elsewhere")
            with open(real, "wb") as f:
                f.write(block)
            self.make(data_path, data, real)
        cmd_path = os.path.join(drive, "ZATA.TXT")
        if command != "missing":
            self.make(cmd_path, command, victim)
        return drive, victim, cmd_path

    def test_command_file_kinds(self):
        # (kind of ZATA.TXT, what find says of the drive)
        # A plain command file beside a whole status block is an instrument:
        # the control, which shows that the test sees a file being written.
        cases = [("missing", "instrument found"), ("file", "instrument found"),
                 ("link", "ZATA.TXT is a link: not used"),
                 ("dangling", "ZATA.TXT is a link: not used"),
                 ("fifo", "ZATA.TXT cannot be written"), ("device", "ZATA.TXT cannot be written"),
                 ("folder", "ZATA.TXT cannot be written")]
        for kind, verdict in cases:
            with self.subTest(zata=kind):
                self.tearDown()
                self.setUp()
                drive, victim, cmd_path = self.drive(command=kind)
                t0 = time.time()
                rc, out, err = self.cli("find", drive=drive, timeout=30)
                self.assertLess(time.time() - t0, 15, "waited on the command file")
                self.assertIn(verdict, out, err)
                rc, out, err = self.cli("status", drive=drive, timeout=30)
                self.assertEqual(rc, 0 if kind in ("missing", "file") else 1, err)
                self.assertEqual(read(victim), b"a file of the user's\n", "written through the link")
                self.assertFalse(os.path.exists(os.path.join(self.base, "stick", "nowhere")),
                                 "a link to nothing made its target")
                want = {"missing": "file", "file": "file", "dangling": "link"}.get(kind, kind)
                self.assertEqual(kind_of(cmd_path), want)
                if kind in ("missing", "file"):
                    # The control: a plain command file is written (here the
                    # last command of the exit sequence).
                    self.assertTrue(read(cmd_path).startswith(b"COMMANDLINE:a"), read(cmd_path)[:20])

    def test_data_file_kinds(self):
        for kind, verdict in [("link", "DATA.TXT is a link: not used"), ("fifo", "no DATA.TXT"),
                              ("device", "no DATA.TXT"), ("folder", "no DATA.TXT")]:
            with self.subTest(data=kind):
                self.tearDown()
                self.setUp()
                drive, victim, cmd_path = self.drive(data=kind, command="missing")
                t0 = time.time()
                rc, out, err = self.cli("find", drive=drive, timeout=30)
                self.assertLess(time.time() - t0, 15, "waited on the data file")
                self.assertIn(verdict, out, err)
                # A drive whose data file is refused is never written to.
                self.assertFalse(os.path.exists(cmd_path))


class DiaryInput(KindsCase):
    """The diary that export reads: a file or a link to one is read; what is
    not a file is refused at once with a reason, never read or waited on."""

    def test_kinds(self):
        diary = os.path.join(self.base, "diary.html")
        make_diary(diary)
        cases = [("link", 0, None), ("dangling", 2, "No such file"),
                 ("fifo", 2, "is not a regular file"), ("device", 2, "is not a regular file"),
                 ("folder", 2, "is a folder")]
        for kind, want_rc, why in cases:
            with self.subTest(diary=kind):
                path = os.path.join(self.base, "input-" + kind)
                self.make(path, kind, diary)
                t0 = time.time()
                rc, out, err = self.cli("diary", "export", path, timeout=20)
                self.assertLess(time.time() - t0, 10)
                self.assertEqual(rc, want_rc, err)
                if why:
                    self.assertIn(why, err)
                else:
                    self.assertEqual(len(out.splitlines()), 21)


class ExportOutput(KindsCase):
    """diary export --output onto every kind of name."""

    def setUp(self):
        super().setUp()
        self.diary = os.path.join(self.base, "diary.html")
        make_diary(self.diary)
        self.out_dir = os.path.join(self.base, "out")
        os.mkdir(self.out_dir)
        rc, self.expected, err = self.cli("diary", "export", self.diary)
        self.assertEqual(rc, 0, err)

    def export(self, path):
        return self.cli("diary", "export", self.diary, "--output", path, timeout=30)

    def test_regular_file_is_replaced_keeping_its_permissions(self):
        path = os.path.join(self.out_dir, "dose.csv")
        self.make(path, "file")
        os.chmod(path, 0o600)
        rc, out, err = self.export(path)
        self.assertEqual(rc, 0, err)
        self.assertEqual(read(path).decode(), self.expected)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(self.leftovers(self.out_dir, {"dose.csv"}), [])

    def test_link_is_written_through_and_stays_a_link(self):
        target = os.path.join(self.out_dir, "target.csv")
        self.make(target, "file")
        os.chmod(target, 0o640)
        link = os.path.join(self.out_dir, "link.csv")
        os.symlink("target.csv", link)
        rc, out, err = self.export(link)
        self.assertEqual(rc, 0, err)
        self.assertEqual(kind_of(link), "link")
        self.assertEqual(read(target).decode(), self.expected)
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o640)
        self.assertEqual(self.leftovers(self.out_dir, {"link.csv", "target.csv"}), [])

    def test_refused_kinds_are_left_as_they_are(self):
        for kind, why in [("dangling", "a symbolic link to nothing"), ("folder", "is a folder")]:
            with self.subTest(output=kind):
                path = os.path.join(self.out_dir, kind)
                self.make(path, kind)
                rc, out, err = self.export(path)
                self.assertEqual(rc, 2, err)
                self.assertIn(why, err)
                self.assertEqual(kind_of(path), "link" if kind == "dangling" else "folder")
                self.assertFalse(os.path.exists(os.path.join(self.out_dir, "nowhere")))
                self.assertEqual(self.leftovers(self.out_dir, {"dangling", "folder"}), [])

    def test_fifo_and_device_are_written_as_they_are(self):
        fifo = os.path.join(self.out_dir, "fifo")
        self.make(fifo, "fifo")
        reader = FifoReader(fifo)
        rc, out, err = self.export(fifo)
        self.assertEqual(rc, 0, err)
        self.assertEqual(reader.result().decode(), self.expected)
        self.assertEqual(kind_of(fifo), "fifo")
        device = os.path.join(self.out_dir, "device")
        self.make(device, "device")
        rc, out, err = self.export(device)
        self.assertEqual(rc, 0, err)
        self.assertEqual(kind_of(device), "device")
        self.assertEqual(self.leftovers(self.out_dir, {"fifo", "device"}), [])

    def test_a_planted_link_at_a_foreseeable_name_is_never_followed(self):
        # The old temporary's name was PATH.part-PID: links planted at the
        # next PIDs would have had the export written into the victim.
        victim = os.path.join(self.base, "victim")
        self.make(victim, "file")
        path = os.path.join(self.out_dir, "dose.csv")
        # The next PIDs, with room for what the rest of the machine starts meanwhile.
        probe = subprocess.Popen(["true"])
        probe.wait()
        for n in range(probe.pid, probe.pid + 20000):
            os.symlink(victim, "%s.part-%d" % (path, n))
        rc, out, err = self.export(path)
        self.assertEqual(rc, 0, err)
        self.assertEqual(read(victim), b"what was there\n")
        self.assertEqual(read(path).decode(), self.expected)

    def test_interrupt_leaves_the_old_file_and_no_temporary(self):
        big = os.path.join(self.base, "big.html")
        make_diary(big, 400000)
        path = os.path.join(self.out_dir, "dose.csv")
        self.make(path, "file")
        for sig in (signal.SIGINT, signal.SIGTERM):
            for command in ("export", "report", "stats"):
                with self.subTest(signal=sig.name, command=command):
                    p = self.start("diary", command, big, "--output", path)
                    self.assertTrue(wait_for(lambda: self.leftovers(self.out_dir, {"dose.csv"}), 10, 0.005),
                                    "no temporary seen")
                    p.send_signal(sig)
                    _, err = p.communicate(timeout=10)
                    # 128 + the signal's number, as every command the interrupt ends.
                    self.assertEqual(p.returncode, 128 + sig, err)
                    self.assertIn(b"interrupted", err)
                    self.assertEqual(read(path), b"what was there\n")
                    self.assertEqual(self.leftovers(self.out_dir, {"dose.csv"}), [])


class ReaderGone(KindsCase):
    """A reader that stops reading ("| head") took what it wanted: no
    message, no failure, from every command that writes standard output."""

    def test_head(self):
        diary = os.path.join(self.base, "diary.html")
        make_diary(diary, 100000)
        for args in (["diary", "export", diary], ["diary", "export", diary, "--format", "jsonl"],
                     ["diary", "report", diary, "--output", "-"]):
            with self.subTest(command=args):
                p = subprocess.Popen([CLI, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=self.env)
                self.procs.append(p)  # ended and its pipes closed however the case ends
                p.stdout.read(100)
                p.stdout.close()
                err = p.stderr.read()
                p.wait(30)
                self.assertEqual((p.returncode, err), (0, b""))


class WatchLog(KindsCase):
    """watch --output onto every kind of name."""

    def watch(self, path, drive, count=2):
        return self.cli("watch", "--count", str(count), "--output", path, drive=drive, timeout=60)

    def test_kinds(self):
        drive = self.sim().root
        logs = os.path.join(self.base, "logs")
        os.mkdir(logs)
        target = os.path.join(logs, "target.csv")
        with open(target, "w") as f:
            f.write(",".join(HEADER) + "\n")
        for kind in ["link", "dangling", "fifo", "device", "folder"]:
            with self.subTest(log=kind):
                path = os.path.join(logs, kind)
                self.make(path, kind, target)
                reader = FifoReader(path) if kind == "fifo" else None
                rc, out, err = self.watch(path, drive)
                if kind in ("dangling", "folder"):
                    self.assertEqual(rc, 2, err)
                    self.assertFalse(os.path.exists(os.path.join(logs, "nowhere")))
                else:
                    self.assertEqual(rc, 0, err)
                if kind == "link":
                    lines = read(target).decode().splitlines()
                    self.assertEqual(len(lines), 3, lines)  # the header that was there, two rows
                if kind == "fifo":
                    lines = reader.result().decode().splitlines()
                    self.assertEqual(lines[0].split(","), HEADER)
                    self.assertEqual(len(lines), 3, lines)
                self.assertEqual(kind_of(path), "link" if kind in ("link", "dangling") else kind)
        self.assertEqual(self.leftovers(logs, {"target.csv", "link", "dangling", "fifo", "device",
                                               "folder"}), [])

    def test_a_new_log_that_got_no_row_is_removed(self):
        empty = os.path.join(self.base, "no-instrument")
        os.mkdir(empty)
        path = os.path.join(self.base, "new.csv")
        rc, out, err = self.watch(path, empty)
        self.assertEqual(rc, 1, err)
        self.assertFalse(os.path.exists(path))


class FullDisk(CliCase):
    """A small tmpfs of the test's own, full."""

    def setUp(self):
        super().setUp()
        self.small = os.path.join(self.base, "small")
        mount_tmpfs(self.small, "64k")
        self.addCleanup(subprocess.run, ["umount", "-l", self.small])

    def fill(self, keep=None):
        """Fills the disk to its last page; keep: a file to fill up to a page
        boundary less `keep` bytes first (whole lines of 100 bytes)."""
        if keep is not None:
            path, room = keep
            lines = (4096 - room) // 100
            with open(path, "w") as f:
                for i in range(lines):
                    f.write(("old row %d," % i).ljust(99, "x") + "\n")
        with open(os.path.join(self.small, "filler"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError:
                pass
        with open(os.path.join(self.small, "filler"), "ab", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0")
            except OSError:
                pass

    def test_watch_cuts_a_torn_row_back_and_says_the_disk_is_full(self):
        drive = self.sim().root
        log = os.path.join(self.small, "log.csv")
        # The log's last page has room for part of a row only.
        self.fill(keep=(log, 150))
        before = read(log)
        rc, out, err = self.cli("watch", "--count", "3", "--format", "jsonl", "--output", log,
                                drive=drive, timeout=60)
        self.assertEqual(rc, 8, err)
        self.assertIn("the disk is full", err)
        self.assertIn("taken back off", err)
        self.assertEqual(read(log), before)

    def test_standard_output_onto_a_full_disk(self):
        drive = self.sim().root
        self.fill()
        # --help is written by the parser through the C library's buffer.
        for args in (["status"], ["status", "--json"], ["find"], ["set", "threshold", "0.5"],
                     ["--help"]):
            with self.subTest(command=args):
                out_path = os.path.join(self.small, "out.txt")
                with open(out_path, "wb") as out:
                    r = subprocess.run([CLI, "--drive", drive, *args], stdout=out,
                                       stderr=subprocess.PIPE, env=self.env, timeout=60)
                self.assertEqual(r.returncode, 8, r.stderr)
                self.assertIn("standard output: the disk is full", r.stderr.decode())

    def test_export_onto_a_full_disk_keeps_the_old_file(self):
        diary = os.path.join(self.base, "diary.html")
        make_diary(diary, 2000)
        path = os.path.join(self.small, "dose.csv")
        with open(path, "w") as f:
            f.write("the old export\n")
        self.fill()
        rc, out, err = self.cli("diary", "export", diary, "--output", path)
        self.assertEqual(rc, 8, err)
        self.assertIn('"%s": the disk is full' % path, err)
        self.assertEqual(read(path), b"the old export\n")
        self.assertEqual(sorted(os.listdir(self.small)), ["dose.csv", "filler"])


class ClosedStreams(CliCase):
    """A closed standard output is the null device, never the next file the
    program opens (the drive's lock file was that before)."""

    def test_watch_with_standard_output_closed(self):
        drive = self.sim().root
        # The program's null device is a file of the test's own here.
        null = os.path.join(self.base, "null")
        open(null, "w").close()
        subprocess.run(["mount", "--bind", null, "/dev/null"], check=True)
        self.addCleanup(subprocess.run, ["umount", "/dev/null"])
        r = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh", CLI, "--drive", drive, "watch",
                            "--count", "2"], capture_output=True, env=self.env, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = read(null).decode().splitlines()
        self.assertEqual(len(rows), 3, rows)  # the header and two rows
        for name in os.listdir(self.runtime):
            self.assertEqual(os.path.getsize(os.path.join(self.runtime, name)), 0, name)


if __name__ == "__main__":
    if os.environ.get(INSIDE) != "1":
        rc = reexec_in_namespace()
        if rc is None:
            print("file_kinds_test: skipped: needs root and unshare -m for its own tmpfs mounts, "
                  "FIFOs and device nodes")
            sys.exit(0)
        sys.exit(rc)
    work = tempfile.mkdtemp(prefix="ddkinds-")
    mount_tmpfs(work, "512m")
    tempfile.tempdir = work
    try:
        unittest.main()
    finally:
        subprocess.run(["umount", "-l", work])
        os.rmdir(work)
