"""What a power cut leaves: an ext4 image on a loop device, the image held by
our own FUSE file system (tests/fuse/quenda_testfs.c), which from a chosen
write on answers every write and flush as done and drops it, as a disk does
whose power is gone. After the cut the image is mounted again as it was
left, and every file under its final name is looked at against its source:
one that looks complete (its size and its exact time) holds its data, and a
later /D run repairs whatever the cut cut short. And a target whose disk
fails the flush says so. Runs natively as root, where loop devices and FUSE
can be used."""
import os
import shutil
import subprocess
import time
import unittest

from harness import CANCELLED, IS_ROOT, TARGET, Exit, File, summary, until
from test_targets import TargetCase
from test_terminal import InteractiveCase, summary_line

FLUSHING = "Schreibe Daten auf das Ziel..."

# The tree copied: many small files (made without a name first), some of
# them in subfolders, and a few large ones (made under a temporary name).
SMALL = 120
LARGE = 3


def _tools_missing():
    for tool in ("losetup", "mkfs.ext4", "mount", "umount"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    return ""


class PowerCutCase(TargetCase):
    def setUp(self):
        if not IS_ROOT:
            self.skipTest("loop devices and mounts need root")
        missing = _tools_missing()
        if missing:
            self.skipTest(missing)
        super().setUp()

    def make_source(self):
        spec = {}
        for i in range(SMALL):
            folder = f"d{i % 4}/" if i % 3 else ""
            spec[f"{folder}f{i:03}.bin"] = File(os.urandom(200 + 97 * i), mtime_ns=1_600_000_000_123_456_789 + i)
        for i in range(LARGE):
            spec[f"gross{i}.bin"] = File(os.urandom((3 << 20) + i), mtime_ns=1_600_000_100_000_000_007 + i)
        self.tree.make("src", _nested(spec))
        return spec

    def disk(self, name="ziel", commit=1):
        """An ext4 image on the test file system, on a loop device, mounted at
        name, its journal committed every `commit` seconds (1: as a machine
        busy for a while would have made them); answers the control file of
        the cut."""
        control = self.tree.path(name + ".cut")
        self.mount(name + ".fuse", f"--cut-control={control}")
        image = self.tree.path(name + ".fuse", "disk.img")
        with open(image, "wb") as made:
            made.truncate(96 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True, capture_output=True)
        # Nothing of the image is cut before the run.
        loop = self.loop(image)
        point = self.tree.path(name)
        os.makedirs(point)
        self.run_root(["mount", "-o", f"commit={commit}", loop, point])
        self.addCleanup(self.unmount, point)
        os.makedirs(os.path.join(point, "t"))
        subprocess.run(["sync", "-f", os.path.join(point, "t")], check=True)
        return control

    def loop(self, image):
        found = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
        if found.returncode != 0:
            self.skipTest("no loop device: " + found.stderr.strip())
        device = found.stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", device], capture_output=True)
        return device

    def run_root(self, command):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            self.skipTest(f"{' '.join(command)}: {done.stderr.strip()}")

    def unmount(self, point):
        if os.path.ismount(point):
            subprocess.run(["umount", point], capture_output=True)

    def cut(self, control, writes=0):
        with open(control, "w") as written:
            written.write(f"{writes}\n")

    def after_the_cut(self, name="ziel"):
        """Unmounts the disk (what it still writes is dropped), and mounts the
        image again as the cut left it, straight from the backing folder;
        answers the copy's folder there."""
        point = self.tree.path(name)
        subprocess.run(["umount", point], check=True, capture_output=True)
        for device in subprocess.run(["losetup", "-j", self.tree.path(name + ".fuse", "disk.img")],
                                     capture_output=True, text=True).stdout.splitlines():
            subprocess.run(["losetup", "-d", device.split(":")[0]], capture_output=True)
        subprocess.run(["fusermount3", "-u", self.tree.path(name + ".fuse")], capture_output=True)
        until(lambda: not os.path.ismount(self.tree.path(name + ".fuse")), "the test file system is unmounted")
        image = self.tree.path(name + ".fuse.data", "disk.img")
        # The journal is replayed as at the start after a power cut.
        loop = self.loop(image)
        self.run_root(["mount", loop, point])
        return os.path.join(point, "t")

    def copy(self, name="ziel", extra=()):
        return TARGET.run([self.p("src"), self.p(name + "/t", True), "/V", *extra], timeout=120)

    def check_after_cut(self, spec, copied, complete):
        """Every file under its final name that looks complete holds its data;
        with complete, every file is there so."""
        looks_complete = 0
        for rel, file in spec.items():
            path = os.path.join(copied, rel)
            if not os.path.lexists(path):
                self.assertFalse(complete, f"{rel} is missing after a run that said OK")
                continue
            info = os.lstat(path)
            looks = info.st_size == len(file.data) and info.st_mtime_ns == file.mtime_ns
            if complete:
                self.assertTrue(looks, f"{rel}: size {info.st_size}, time {info.st_mtime_ns} after the cut")
            if looks:
                looks_complete += 1
                with open(path, "rb") as held:
                    self.assertEqual(held.read() == file.data, True, f"{rel} looks complete but lost its data")
        return looks_complete


class PowerCutTest(PowerCutCase):
    def test_a_cut_after_the_summary_loses_nothing(self):
        spec = self.make_source()
        # The cut comes right after the summary, long before the kernel's
        # own next commit: what the run did not make durable is lost.
        control = self.disk(commit=60)
        result = self.copy()
        self.assertEqual(result.rc, Exit.DONE, result.text)
        self.assertIn(summary(len(spec), len(spec), 0), result.text)
        self.cut(control)
        copied = self.after_the_cut()
        self.assertEqual(self.check_after_cut(spec, copied, complete=True), len(spec))

    def test_a_cut_during_the_run_leaves_no_file_that_looks_complete_and_is_not(self):
        # Cut at several points of the run: early, among the small files,
        # and among the large ones.
        spec = self.make_source()
        for writes in (8, 40, 160):
            with self.subTest(writes=writes):
                name = f"ziel{writes}"
                control = self.disk(name)
                self.cut(control, writes)
                self.copy(name)
                time.sleep(2.5)
                copied = self.after_the_cut(name)
                self.check_after_cut(spec, copied, complete=False)
                # A later run with /D sees what the cut cut short and copies it.
                again = self.copy(name, ["/D"])
                self.assertEqual(again.rc, Exit.DONE, again.text)
                self.assertEqual(self.check_after_cut(spec, copied, complete=True), len(spec))

    def test_a_disk_that_fails_the_flush_fails_the_run_with_its_reason(self):
        spec = self.make_source()
        control = self.disk()
        with open(control, "w") as written:
            written.write("-1 5\n")
        result = self.copy()
        self.assertEqual(result.rc, Exit.FAILED, result.text)
        self.assertIn("Schreiben auf den Datenträger des Ziels fehlgeschlagen", result.stderr.decode("utf-8", "replace"))


class FlushOfEachFileTest(TargetCase):
    """On FUSE (and shares) a sync of the whole file system does not reach the
    server: each copy is flushed before it takes its name."""

    def test_a_copy_whose_flush_fails_fails_with_its_reason_and_takes_no_name(self):
        self.tree.make("src", {"a.txt": "A", "b.txt": "B"})
        control = self.tree.path("flush")
        # EUCLEAN: the file system behind the server is damaged. (EIO there
        # is a share gone away, waited for as at a write.)
        with open(control, "w") as written:
            written.write("-1 117\n")
        target = self.mount("ziel", f"--cut-control={control}")
        result = TARGET.run([self.p("src"), self.p(target, True)])
        self.assertEqual(result.rc, Exit.FAILED, result.text)
        self.assertIn(self.line("src/a.txt", "Fehler!"), result.text)
        self.assertIn(self.line("src/b.txt", "Fehler!"), result.text)
        self.assertIn(summary(2, 0, 2), result.text)
        errors = result.stderr.decode("utf-8", "replace")
        self.assertEqual(errors.count("Schreiben auf den Datenträger des Ziels fehlgeschlagen"), 2, errors)
        # No share is waited for: the flush failed, the server is there.
        self.assertNotIn("gewartet", errors)
        self.assertEqual(self.entries(target), [])
        # Flushed, the same copies arrive.
        with open(control, "w") as written:
            written.write("-1 0\n")
        again = TARGET.run([self.p("src"), self.p(target, True)])
        self.assertEqual(again.rc, Exit.DONE, again.text)
        self.assertEqual(self.entries(target), ["a.txt", "b.txt"])


class WaitShownTest(InteractiveCase, PowerCutCase):
    """On a console the last line tells that the run waits for its disk, and
    Escape still ends the program then."""

    def test_the_wait_is_shown_and_escape_ends_it(self):
        self.tree.make("src", {"a.txt": "A", "b.txt": "B"})
        for number, keys in enumerate([[], ["Escape"]]):
            with self.subTest(keys=keys):
                name = f"ziel{number}"
                control = self.disk(name, commit=60)
                # Each flush of the disk takes its time.
                with open(control, "w") as written:
                    written.write("-1 0 0.5\n")
                term = self.open_terminal(cols=200)
                term.start(TARGET.command([self.p("src"), self.p(name + "/t", True)]), cwd=self.work)
                term.wait_for_text(FLUSHING)
                shown = term.transcript()
                self.assertEqual(shown[-1], FLUSHING, "the wait is not on the last line")
                self.assertTrue(shown[-2].endswith("OK."), shown)
                term.send(*keys)
                status = term.wait_for_exit()
                lines = term.transcript()
                self.assertEqual(lines[-1], summary_line(2, 2, 0))
                self.assertNotIn(FLUSHING, "\n".join(lines))
                if keys:
                    self.assertEqual(status, Exit.CANCELLED)
                    self.assertEqual(lines[-2], CANCELLED.rstrip("\n"))
                else:
                    self.assertEqual(status, Exit.DONE)
                    self.assertTrue(lines[-2].endswith("OK."), lines)


def _nested(flat):
    """The flat spec {"d1/f.bin": File} as the nested folders TempTree makes."""
    tree = {}
    for rel, file in flat.items():
        parts = rel.split("/")
        level = tree
        for part in parts[:-1]:
            level = level.setdefault(part, {})
        level[parts[-1]] = file
    return tree


if __name__ == "__main__":
    unittest.main()
