"""Runs repeated onto every kind of target the suite can mount: a first run, an
edit of the source, a second run with /D that copies exactly the edited
files, a third that copies nothing, and after each every folder below the
target with its source folder's time (to the step the target keeps) and mode
(where the target holds modes). Also a run cut off by kill -9 and put right
by the next /D run, a folder the user made read-only by copying a read-only
source, and a time outside what the target can hold. The targets: tmpfs, an
ext4 image, FAT through fusefat, exFAT through exfat-fuse on a loop device,
NTFS through ntfs-3g, and the test file system with one habit of a FUSE target each."""
import os
import re
import shutil
import signal
import stat
import subprocess
import unittest

from harness import IS_ROOT, TARGET, CopyCase, Exit, File, Folder, ReadBlocker, mount_tmpfs, snapshot, summary
from test_metadata import serve
from test_targets import testfs_program

SECOND = 1_000_000_000
BASE = 1_600_000_000 * SECOND  # 2020-09-13

# The source: files with fractions in their times, folders of modes that
# block (a read-only one) or hide (0700), an empty one.
FILES = {
    "a.txt": ("A", 0o644, BASE + 1_250_000_000),
    "b.txt": ("B", 0o600, BASE + 3_500_000_000),
    "sub/c.txt": ("C", 0o644, BASE + 5_123_456_789),
    "sub/tief/d.txt": ("D", 0o444, BASE + 7_987_654_321),
}
FOLDERS = {
    # relative path: (mode, last-write time), deepest first
    "sub/tief": (0o555, BASE + 20_700_000_000),
    "leer": (0o750, BASE + 30_100_000_000),
    "sub": (0o700, BASE + 10_300_000_000),
}
EDITS = {"a.txt": ("A, neu", BASE + 100 * SECOND + 500_000_000),
         "sub/tief/d.txt": ("D, neu", BASE + 200 * SECOND + 1)}

COPY_LINE = re.compile(r'^Kopiere "(.*)"\.\.\.(OK\.|Fehler!)$')


def source_spec():
    """The source as a tree to build (harness.TempTree.make)."""
    def folder(rel):
        entries = {}
        for path, (data, mode, time) in FILES.items():
            if os.path.dirname(path) == rel:
                entries[os.path.basename(path)] = File(data, mode, time)
        for path in FOLDERS:
            if os.path.dirname(path) == rel:
                entries[os.path.basename(path)] = folder(path)
        return Folder(entries, FOLDERS[rel][0] if rel else 0o755)
    return folder("")


def make_source(tree):
    if os.path.exists(tree.path("src")):
        for folder, dirs, _ in os.walk(tree.path("src")):
            for d in dirs:
                os.chmod(os.path.join(folder, d), 0o700)
        shutil.rmtree(tree.path("src"))
    tree.make("src", source_spec())
    # Folder times last: the files made in them changed them.
    for rel, (_, time) in FOLDERS.items():
        os.utime(tree.path("src", rel), ns=(time, time))


def edit_source(root):
    for rel, (data, time) in EDITS.items():
        path = os.path.join(root, rel)
        mode = stat.S_IMODE(os.stat(path).st_mode)
        os.chmod(path, 0o644)
        with open(path, "w", encoding="utf-8") as f:
            f.write(data)
        os.chmod(path, mode)
        os.utime(path, ns=(time, time))


class RepeatCase(CopyCase):
    def copied(self, result, source_rel="src"):
        """The files a run's lines name, relative to the source folder, with
        their outcome."""
        source = self.p(source_rel, True)
        found = {}
        for line in result.text.splitlines():
            match = COPY_LINE.match(line)
            if match:
                found[match.group(1)[len(source):].replace("\\", "/")] = match.group(2)
        return found

    def run_over(self, target, *switches, copied, failed=(), rc=Exit.DONE):
        result = TARGET.run([self.p("src"), self.p(target), "/V", *switches], timeout=120)
        self.assertEqual(result.rc, rc, result.text + result.stderr.decode(errors="replace"))
        lines = self.copied(result)
        self.assertEqual(sorted(lines), sorted(list(copied) + list(failed)), result.text)
        for rel in failed:
            self.assertEqual(lines[rel], "Fehler!", rel)
        self.assertIn(summary(len(FILES), len(copied), len(failed)).strip("\n"), result.text)
        return result

    def assert_like_source(self, target, step, holds_modes, held_folder=None):
        """Every file with the source's data and time (to step), every folder
        below the target with its source folder's time and, where the target
        holds modes, its mode."""
        for rel, (data, mode, _) in FILES.items():
            source = self.tree.path("src", rel)
            copy = self.tree.path(target, rel)
            with open(copy, "rb") as f, open(source, "rb") as g:
                self.assertEqual(f.read(), g.read(), rel)
            self.assert_time(copy, source, step, rel)
            if holds_modes:
                self.assertEqual(oct(stat.S_IMODE(os.stat(copy).st_mode)), oct(stat.S_IMODE(os.stat(source).st_mode)),
                                 rel)
        for rel in FOLDERS:
            source = self.tree.path("src", rel)
            copy = self.tree.path(held_folder or target, rel)
            self.assert_time(copy, source, step, rel + "/")
            if holds_modes:
                self.assertEqual(oct(stat.S_IMODE(os.stat(copy).st_mode)), oct(stat.S_IMODE(os.stat(source).st_mode)),
                                 rel + "/")

    def assert_time(self, copy, source, step, what):
        apart = abs(os.stat(copy).st_mtime_ns - os.stat(source).st_mtime_ns)
        self.assertTrue(apart == 0 or apart < step, f"{what}: {apart} ns from the source's time, step {step}")


@unittest.skipIf(TARGET.wine, "the targets are Linux mounts")
@unittest.skipUnless(IS_ROOT, "mounting the targets needs root here")
class EveryTargetTest(RepeatCase):
    def tmpfs(self, name):
        return mount_tmpfs(self, self.tree.path(name), "size=16m") and name

    def ext4(self, name):
        if not shutil.which("mkfs.ext4"):
            self.skipTest("mkfs.ext4 is missing (Debian: e2fsprogs)")
        image = self.tree.path(name + ".img")
        with open(image, "wb") as f:
            f.truncate(32 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True, capture_output=True)
        os.makedirs(self.tree.path(name))
        mounted = subprocess.run(["mount", "-o", "loop", image, self.tree.path(name)], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount an ext4 image: " + mounted.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", self.tree.path(name)], capture_output=True)
        return name

    def fat(self, name):
        for program in ("fusefat", "mkfs.vfat", "fusermount"):
            if not shutil.which(program):
                self.skipTest(f"{program} is missing (Debian: fusefat, dosfstools, fuse)")
        image = self.tree.path(name + ".img")
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        subprocess.run(["mkfs.vfat", image], check=True, capture_output=True)
        os.makedirs(self.tree.path(name))
        serve(self, ["fusefat", "-f", "-o", "rw+", image, self.tree.path(name)], self.tree.path(name), "fusermount",
              "the FAT image")
        return name

    def exfat(self, name):
        for program in ("mount.exfat-fuse", "mkfs.exfat", "losetup", "fusermount"):
            if not shutil.which(program):
                self.skipTest(f"{program} is missing (Debian: exfat-fuse, exfatprogs, mount, fuse)")
        image = self.tree.path(name + ".img")
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        subprocess.run(["mkfs.exfat", image], check=True, capture_output=True)
        point = self.tree.path(name)
        loop = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
        if loop.returncode != 0:
            self.skipTest("no loop device: " + loop.stderr.strip())
        device = loop.stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", device], capture_output=True)
        os.makedirs(point)
        # (exfat-fuse has no foreground switch: it leaves to run by itself.)
        mounted = subprocess.run(["mount.exfat-fuse", device, point], capture_output=True)
        if mounted.returncode != 0:
            self.fail("the exFAT image did not mount: " + mounted.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["fusermount", "-u", point], capture_output=True)
        return name

    def ntfs(self, name):
        for program in ("ntfs-3g", "mkntfs", "fusermount"):
            if not shutil.which(program):
                self.skipTest(f"{program} is missing (Debian: ntfs-3g, fuse)")
        image = self.tree.path(name + ".img")
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        subprocess.run(["mkntfs", "-F", "-Q", "-q", image], check=True, capture_output=True)
        point = self.tree.path(name)
        os.makedirs(point)
        mounted = subprocess.run(["ntfs-3g", image, point], capture_output=True)
        if mounted.returncode != 0:
            self.fail("the NTFS image did not mount: " + mounted.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["fusermount", "-u", point], capture_output=True)
        return name

    def fuse_testfs(self, name, *switches):
        program, why = testfs_program()
        if not program:
            self.skipTest(why)
        backing = self.tree.path(name + ".data")
        os.makedirs(backing)
        os.makedirs(self.tree.path(name))
        serve(self, [program, backing, self.tree.path(name), "-f", *switches], self.tree.path(name), "fusermount3",
              "the test file system")
        return name

    def test_a_second_run_with_d_copies_what_changed_and_every_folder_ends_as_its_source(self):
        targets = [
            # (kind, mount, the step its times keep, whether it holds modes)
            ("tmpfs", lambda n: self.tmpfs(n), 1, True),
            ("ext4", lambda n: self.ext4(n), 1, True),
            ("FAT (fusefat)", lambda n: self.fat(n), 2 * SECOND, False),
            ("exFAT (exfat-fuse)", lambda n: self.exfat(n), SECOND, False),
            ("NTFS (ntfs-3g)", lambda n: self.ntfs(n), 100, False),
            ("FUSE", lambda n: self.fuse_testfs(n), 1, True),
            ("FUSE, two-second times", lambda n: self.fuse_testfs(n, "--fat-times"), 2 * SECOND, True),
            ("FUSE, no modes (ENOSYS)", lambda n: self.fuse_testfs(n, "--chmod=enosys"), 1, False),
            ("FUSE, no modes (EPERM)", lambda n: self.fuse_testfs(n, "--chmod=eperm"), 1, False),
            ("FUSE, fusefat's times", lambda n: self.fuse_testfs(n, "--times=fusefat", "--fat-times"), 2 * SECOND, True),
            ("FUSE, no no-replace rename, no links", lambda n: self.fuse_testfs(n, "--no-noreplace", "--no-link"), 1, True),
            ("FUSE, names without letter case", lambda n: self.fuse_testfs(n, "--nocase"), 1, True),
        ]
        for n, (kind, mount, step, holds_modes) in enumerate(targets):
            with self.subTest(kind):
                make_source(self.tree)
                target = mount(f"t{n}")
                self.run_over(target, copied=FILES)
                self.assert_like_source(target, step, holds_modes)
                edit_source(self.tree.path("src"))
                self.run_over(target, "/D", copied=EDITS)
                self.assert_like_source(target, step, holds_modes)
                self.run_over(target, "/D", copied=())
                self.assert_like_source(target, step, holds_modes)

    def test_a_time_the_target_cannot_hold_is_held_as_the_nearest_and_found_unchanged(self):
        # 1975 on FAT and exFAT (from 1980 on), and 1874 on ext4 (from 1901
        # on). The source is a tmpfs, which holds every such time.
        targets = [
            ("FAT (fusefat)", lambda n: self.fat(n), 170_000_000 * SECOND, 315532800 * SECOND),
            ("exFAT (exfat-fuse)", lambda n: self.exfat(n), 170_000_000 * SECOND, 315532800 * SECOND),
            ("ext4", lambda n: self.ext4(n), -3_000_000_000 * SECOND, -(2**31) * SECOND),
        ]
        for n, (kind, mount, time, nearest) in enumerate(targets):
            with self.subTest(kind):
                src = f"s{n}"
                mount_tmpfs(self, self.tree.path(src), "size=4m")
                self.tree.make(src, {"alt.txt": File("alt", 0o644, time), "neu.txt": File("neu", 0o644, BASE)})
                self.assertEqual(os.stat(self.tree.path(src, "alt.txt")).st_mtime_ns, time)
                target = mount(f"r{n}")
                result = TARGET.run([self.p(src), self.p(target)], timeout=120)
                self.assertEqual(result.rc, Exit.FAILED, result.text)
                self.assertIn(summary(2, 1, 1).strip("\n"), result.text)
                self.assertIn("Änderungszeit vom Ziel nicht übernommen", result.stderr.decode("utf-8", "replace"))
                held = os.stat(self.tree.path(target, "alt.txt")).st_mtime_ns
                self.assertTrue(nearest <= held < nearest + 2 * 86400 * SECOND, held)
                # Unchanged: not copied again; edited: copied.
                again = TARGET.run([self.p(src), self.p(target), "/D"], timeout=120)
                self.assertEqual((again.rc, self.copied(again, src)), (Exit.DONE, {}), again.text)
                with open(self.tree.path(src, "alt.txt"), "a", encoding="utf-8") as f:
                    f.write(" und neu")
                os.utime(self.tree.path(src, "alt.txt"), ns=(BASE + SECOND, BASE + SECOND))
                edited = TARGET.run([self.p(src), self.p(target), "/D"], timeout=120)
                self.assertEqual((edited.rc, self.copied(edited, src)), (Exit.DONE, {"alt.txt": "OK."}), edited.text)
                with open(self.tree.path(target, "alt.txt"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), "alt und neu")


    def test_what_a_target_cannot_make_or_name_fails_at_once_with_its_reason(self):
        # FUSE FAT and exFAT drivers answer mknod with EIO (and leave a plain
        # file) or refuse it: each pipe and socket fails at once, not after a
        # wait for a share (the run would outlast its timeout), and nothing
        # of it stays. A name such a target cannot hold says so.
        targets = [
            ("FAT (fusefat)", lambda n: self.fat(n)),
            ("exFAT (exfat-fuse)", lambda n: self.exfat(n)),
        ]
        for n, (kind, mount) in enumerate(targets):
            with self.subTest(kind):
                src = f"odd{n}"
                self.tree.make(src, {"a.txt": "A", "b:c.txt": "B"})
                os.mkfifo(self.tree.path(src, "pipe"))
                os.mkfifo(self.tree.path(src, "pipe2"))
                target = mount(f"o{n}")
                result = TARGET.run([self.p(src), self.p(target)], timeout=60)
                self.assertEqual(result.rc, Exit.FAILED, result.text)
                self.assertEqual(self.copied(result, src),
                                 {"a.txt": "OK.", "b:c.txt": "Fehler!", "pipe": "Fehler!", "pipe2": "Fehler!"})
                reasons = result.stderr.decode("utf-8", "replace")
                self.assertEqual(reasons.count("Das Ziel kann keine Pipes, Sockets oder Geräte anlegen"), 2, reasons)
                self.assertIn("Name auf dem Ziel nicht erlaubt", reasons)
                self.assertNotIn("nicht mehr erreichbar", result.text)
                self.assertEqual(sorted(os.listdir(self.tree.path(target))), ["a.txt"])


    def test_a_sparse_file_onto_a_target_that_refuses_holes_is_copied_whole(self):
        # fusefat refuses a write beyond a file's end: the holes arrive as
        # zeros, one inside the file and one at its end.
        data = os.urandom(5000)
        self.tree.make("sparse", {})
        path = self.tree.path("sparse", "holes.img")
        with open(path, "wb") as f:
            f.seek(3 << 20)
            f.write(data)
            f.truncate(6 << 20)
        if os.stat(path).st_blocks * 512 >= 6 << 20:
            self.skipTest("the test's folder keeps no holes")
        target = self.fat("sh")
        result = TARGET.run([self.p("sparse"), self.p(target)], timeout=120)
        self.assertEqual((result.rc, self.copied(result, "sparse")), (Exit.DONE, {"holes.img": "OK."}),
                         result.text + result.stderr.decode(errors="replace"))
        with open(self.tree.path(target, "holes.img"), "rb") as f, open(path, "rb") as g:
            self.assertEqual(f.read(), g.read())


@unittest.skipIf(TARGET.wine, "kill -9 and folder modes of POSIX")
class CutOffRunTest(RepeatCase):
    def test_after_a_run_killed_in_the_middle_one_d_run_leaves_the_source_s_tree(self):
        make_source(self.tree)
        blocker = ReadBlocker(self.tree.path("src", "sub", "tief", "d.txt"))
        self.addCleanup(blocker.release)
        proc = subprocess.Popen(TARGET.command([self.p("src"), self.p("dst"), "/V"]), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=self.tree.root)
        os.makedirs(self.tree.path("dst"))
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.assertEqual(blocker.wait(), proc.pid)
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=30)
        blocker.release()
        # The cut-off run left folders of its own time, open to their owner.
        self.assertNotEqual(os.stat(self.tree.path("dst", "sub", "tief")).st_mtime_ns, FOLDERS["sub/tief"][1])
        result = TARGET.run([self.p("src"), self.p("dst"), "/V", "/D"], timeout=120)
        self.assertEqual(result.rc, Exit.DONE, result.text + result.stderr.decode(errors="replace"))
        expected = snapshot(self.tree.path("src"))
        actual = snapshot(self.tree.path("dst"))
        del expected["."], actual["."]
        self.assertEqual(actual, expected)


@unittest.skipIf(TARGET.wine, "folder modes of POSIX")
@unittest.skipUnless(IS_ROOT and shutil.which("setpriv"), "runs the program as nobody (root, setpriv)")
class ReadOnlyFolderTest(RepeatCase):
    def test_a_read_only_folder_copied_once_takes_the_next_runs_copies(self):
        # As a user who may not write into a folder of mode 0555: the copy of
        # such a source folder is made writable for the run and set back.
        os.chmod(self.tree.root, 0o755)
        make_source(self.tree)
        os.makedirs(self.tree.path("dst"))
        for top in ("src", "dst"):
            for folder, dirs, files in os.walk(self.tree.path(top)):
                for name in [""] + dirs + files:
                    os.chown(os.path.join(folder, name), 65534, 65534)

        def run(*switches):
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + \
                TARGET.command([self.p("src"), self.p("dst"), "/V", *switches])
            done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=TARGET.environment(),
                                  timeout=60)
            return done.returncode, done.stdout.decode("utf-8", "replace") + done.stderr.decode("utf-8", "replace")

        rc, out = run()
        self.assertEqual(rc, Exit.DONE, out)
        self.assertEqual(stat.S_IMODE(os.stat(self.tree.path("dst", "sub", "tief")).st_mode), 0o555)
        edit_source(self.tree.path("src"))
        rc, out = run("/D")
        self.assertEqual(rc, Exit.DONE, out)
        self.assertNotIn("Fehler!", out)
        self.assertIn(summary(len(FILES), len(EDITS), 0).strip("\n"), out)
        self.assert_like_source("dst", 1, True)


if __name__ == "__main__":
    unittest.main()
