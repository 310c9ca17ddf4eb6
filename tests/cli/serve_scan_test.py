#!/usr/bin/python3
"""serve without --drive: the station's own scan of the removable volumes.
ext4 images are loop-mounted in a private mount namespace, on a tmpfs of the
test's own, each made removable by a file reading 1 bind-mounted over its
/sys/block/loopN/removable (as tests/cli/scan_test.py does for find). Two
instruments are found and served; one is unplugged (unmounted) and seen
down, then plugged in again at another mount point and known by its serial;
a volume that is no instrument is left alone; an instrument another program
holds is reported and not served, and is served once that program ends.

    /usr/bin/python3 tests/cli/serve_scan_test.py [-v]

Needs root (mount namespaces, loop devices); skipped with a message without.
"""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_cli import CLI, DEVSIM, CliCase, Sim  # noqa: E402
from serve_test import Served, wait_for  # noqa: E402
from scan_test import can_run as can_make_volumes  # noqa: E402


def can_run():
    why = can_make_volumes()
    if why:
        return why
    for tool in ("nsenter", "findmnt"):
        if not shutil.which(tool):
            return "needs " + tool
    return None


class Namespace:
    """A private mount namespace held open by a sleeping process; every
    command enters it with nsenter. Its mounts end with it, and the loop
    devices (mounted with autoclear) with them."""

    def __init__(self, work):
        self.work = work
        self.holder = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sleep", "infinity"])
        try:
            ours = os.readlink("/proc/self/ns/mnt")
            wait_for("the namespace", lambda: self._ns() not in (None, ours), 10)
            self.enter = ["nsenter", "-t", str(self.holder.pid), "-m", "--"]
            self.sh('mount -t tmpfs -o size=96m ddserve "$W"; printf "1\\n" > "$W/one"')
        except BaseException:
            self.close()  # no case holds it yet
            raise

    def _ns(self):
        try:
            return os.readlink("/proc/%d/ns/mnt" % self.holder.pid)
        except OSError:
            return None

    def sh(self, script, *args):
        r = subprocess.run(self.enter + ["bash", "-c", "set -eu\n" + script, "ns", *args],
                           capture_output=True, timeout=60, env=dict(os.environ, W=self.work))
        if r.returncode != 0:
            raise AssertionError("in the namespace: %s\n%s" % (script, r.stderr.decode()))
        return r.stdout.decode()

    def path(self, name):
        return os.path.join(self.work, name)

    def image(self, name):
        self.sh('truncate -s 8M "$W/$1.img"; mkfs.ext4 -q -F "$W/$1.img"', name)

    def plug(self, image, folder):
        """The image on a new loop device at folder, removable. What an
        instrument left on it before is gone: it writes its files anew."""
        self.sh('mkdir -p "$W/$2"; mount -o loop "$W/$1.img" "$W/$2"; rm -f "$W/$2/DATA.TXT"\n'
                'dev=$(findmnt -n -o SOURCE "$W/$2")\n'
                'mount --bind "$W/one" "/sys/block/$(basename "$dev")/removable"', image, folder)

    def unplug(self, folder):
        # The station opens the files for each exchange only: a moment's wait
        # finds them closed.
        self.sh('for _ in $(seq 200); do umount "$W/$1" 2>/dev/null && exit 0; sleep 0.05; done\n'
                'umount "$W/$1"', folder)

    def listing(self, folder):
        return sorted(self.sh('ls -A "$W/$1"', folder).split())

    def close(self):
        self.holder.kill()
        self.holder.wait()


class NsSim(Sim):
    """devsim on a folder inside the namespace; its log outside it."""

    def __init__(self, ns, base, folder, serial):
        self.root = ns.path(folder)
        self.log = os.path.join(base, "%s-%d.log" % (folder, time.monotonic_ns()))
        self.proc = subprocess.Popen(ns.enter + [DEVSIM, "--scenario", "lively", "--log", self.log,
                                                 "--set", "M=%d" % serial, self.root],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for("devsim on " + folder, lambda: ns.sh('[ -s "$W/$1/DATA.TXT" ] && echo y || true', folder), 10)
        except BaseException:
            self.stop()  # no case holds it yet
            raise


class ScanMode(CliCase):
    def setUp(self):
        why = can_run()
        if why:
            self.skipTest(why)
        super().setUp()
        os.mkdir(os.path.join(self.base, "mnt"))
        self.ns = Namespace(os.path.join(self.base, "mnt"))
        self.addCleanup(self.ns.close)

    def ours(self, st):
        """The serials served from the test's volumes (the scan also meets
        whatever else the machine has mounted)."""
        return sorted(serial for serial, i in st.status().items()
                      if i["station"]["root"].startswith(self.ns.work + "/"))

    def sim_on(self, folder, serial):
        s = NsSim(self.ns, self.base, folder, serial)
        self.sims.append(s)
        return s

    def test_the_scan_serves_what_it_finds_and_follows_an_instrument_that_moves(self):
        ns = self.ns
        for image, folder in (("a", "vol1"), ("b", "vol2"), ("plain", "vol3"), ("held", "vol4")):
            ns.image(image)
            ns.plug(image, folder)
        a = self.sim_on("vol1", 1111)
        b = self.sim_on("vol2", 2222)
        held_sim = self.sim_on("vol4", 4444)
        # Another program has the instrument on vol4 before the station starts.
        rows = os.path.join(self.base, "held.csv")
        with open(rows, "wb") as out:
            held = subprocess.Popen(ns.enter + [CLI, "--drive", ns.path("vol4"), "watch"],
                                    stdout=out, stderr=subprocess.DEVNULL, env=self.env)
        self.procs.append(held)

        def held_rows():
            with open(rows) as f:
                return len(f.read().splitlines())
        wait_for("watch on vol4", lambda: held_rows() >= 2, 15)

        st = Served(self, "--scan-every", "1", wrap=ns.enter)
        st.wait("both instruments up", lambda: st.up(1111) and st.up(2222))
        s = st.status()
        self.assertEqual((s[1111]["station"]["root"], s[2222]["station"]["root"]),
                         (ns.path("vol1"), ns.path("vol2")))

        with self.subTest("the held instrument is reported, not served"):
            st.wait("vol4 reported", lambda: ns.path("vol4") + ": in use by another dosedesk program" in st.log())
            self.assertNotIn(4444, st.status())
            self.assertNotIn(("dosedesk_up", "4444"), st.metrics()[0])
            before = held_rows()
            time.sleep(2.5)
            self.assertIsNone(held.poll())
            self.assertGreater(held_rows(), before)  # its rows go on

        with self.subTest("released by the other program: served"):
            held.terminate()
            self.assertEqual(held.wait(10), 0)
            st.wait("the freed instrument up", lambda: st.up(4444))
            self.assertEqual(st.status()[4444]["station"]["root"], ns.path("vol4"))

        with self.subTest("a volume that is no instrument is left alone"):
            self.assertEqual(ns.listing("vol3"), ["lost+found"])
            self.assertEqual(self.ours(st), [1111, 2222, 4444])
        # From here on every removable volume is an instrument served: only
        # the mount table's changes and the workers' ends tell of news.
        ns.unplug("vol3")

        with self.subTest("unplugged: down, the others unaffected"):
            blocks = st.metrics()[0][("dosedesk_blocks_read_total", "1111")][1]
            a.stop()
            ns.unplug("vol1")
            st.wait("vol1 down", lambda: st.down(1111))
            m = st.metrics()[0]
            self.assertEqual(m[("dosedesk_losses_total", "1111")][1], 1)
            self.assertEqual((m[("dosedesk_up", "2222")][1], m[("dosedesk_up", "4444")][1]), (1, 1))
            self.assertIn("instrument 1111 on %s is down; looking for it again" % ns.path("vol1"), st.log())

        with self.subTest("plugged in again elsewhere: known by its serial"):
            # Past the looks the loss brought (a period and more): only the
            # mount table's change can tell the station of vol5.
            time.sleep(2.5)
            ns.plug("a", "vol5")
            a2 = self.sim_on("vol5", 1111)
            st.wait("up on vol5", lambda: st.up(1111))
            self.assertEqual(st.status()[1111]["station"]["root"], ns.path("vol5"))
            st.wait("new blocks on the same series",
                    lambda: st.metrics()[0][("dosedesk_blocks_read_total", "1111")][1] > blocks)
            self.assertEqual(st.metrics()[0][("dosedesk_losses_total", "1111")][1], 1)
            self.assertEqual(self.ours(st), [1111, 2222, 4444])

        self.assertEqual(st.stop(), 0, st.log())
        if os.environ.get("SERVE_SHOW"):
            print(st.log())
        for sim in (a2, b, held_sim):
            self.assert_session_ended(sim)


if __name__ == "__main__":
    for exe in (CLI, DEVSIM):
        if not os.access(exe, os.X_OK):
            sys.exit("missing %s: build the native preset first" % exe)
    unittest.main()
