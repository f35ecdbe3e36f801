"""What a copy carries besides its data, and that its line tells the truth
about it: last-write times on a real FAT file system (a FAT image mounted
through fusefat) and on the test file system with fusefat's habits, /D by the
step of the target's file system, folder modes on POSIX, and a source that
no run ever changes."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

from harness import (IS_ROOT, TARGET, TIME_NOT_CARRIED, CopyCase, Exit, File, Folder, summary, until)
from test_targets import TargetCase, testfs_program

SECOND = 1_000_000_000
# 2024-03-01 12:00:04 UTC and times around it.
MARCH = 1_709_294_404 * SECOND


def fat_time(mtime_ns):
    """A last-write time as FAT keeps it: two-second steps."""
    return mtime_ns - mtime_ns % (2 * SECOND)


def serve(test, command, point, unmount, what):
    """Starts a FUSE server in the foreground that mounts at `point`, and
    unmounts it (with `unmount`) at the end of the test; answers the server.
    What the server writes goes to a file beside the mount: a driver that
    writes a line for every call (fusefat) would fill a pipe nobody reads
    and stop answering."""
    log = open(point.rstrip("/") + ".log", "w+b")
    server = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=log)

    def stop():
        if os.path.ismount(point):
            subprocess.run([unmount, "-u", point], capture_output=True)
        server.wait(timeout=30)
        log.close()
    test.addCleanup(stop)
    until(lambda: os.path.ismount(point) or server.poll() is not None, what + " is mounted")
    if server.poll() is not None:
        log.seek(0)
        test.fail(what + " did not mount: " + log.read()[-2000:].decode(errors="replace"))
    return server


class FusefatCase(CopyCase):
    """Tests on a FAT image mounted through fusefat, the FUSE FAT driver."""

    def setUp(self):
        if TARGET.wine:
            self.skipTest("the FAT image is a Linux mount")
        if not IS_ROOT:
            self.skipTest("mounting a FAT image through FUSE needs root here")
        for program in ("fusefat", "mkfs.vfat", "fusermount"):
            if not shutil.which(program):
                self.skipTest(f"{program} is missing (Debian: fusefat, dosfstools, fuse)")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse here")
        super().setUp()

    def fat(self, name):
        """A new FAT image mounted at `name` below the test's folder."""
        image = self.tree.path(name + ".img")
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        subprocess.run(["mkfs.vfat", image], check=True, capture_output=True)
        os.makedirs(self.tree.path(name))
        self.mount_fat(name)
        return name

    def mount_fat(self, name):
        point = self.tree.path(name)
        self.servers = getattr(self, "servers", {})
        self.servers[name] = serve(self, ["fusefat", "-f", "-o", "rw+", self.tree.path(name + ".img"), point], point,
                                   "fusermount", "the FAT image")

    def remount(self, name):
        """Unmounts the image and mounts it again: what it holds now is on it."""
        point = self.tree.path(name)
        subprocess.run(["fusermount", "-u", point], check=True, capture_output=True)
        self.servers[name].wait(timeout=30)
        self.mount_fat(name)


# 1980-01-01, the first day FAT holds, in seconds since 1970.
FAT_FIRST_DAY = 315532800


class FatTimesTest(FusefatCase):
    def test_times_arrive_on_fat_and_stay(self):
        rows = {
            # name: (source time, what FAT holds, or None where it cannot hold it)
            "gerade.txt": (MARCH, MARCH),
            "ungerade.txt": (MARCH + 3 * SECOND + SECOND // 2, MARCH + 2 * SECOND),
            "nur-lesen.txt": (MARCH + 7 * SECOND, MARCH + 6 * SECOND),
            "vor-1980.txt": (170_000_000 * SECOND, None),  # 1975: before FAT's first date
        }
        self.tree.make("src", Folder({
            **{name: File(name, 0o444 if name.startswith("nur") else 0o644, t) for name, (t, _) in rows.items()},
            "unter": Folder({"tief.txt": File("tief", 0o600, MARCH + 20 * SECOND)}, 0o700),
        }, 0o750))
        os.utime(self.tree.path("src", "unter"), ns=(MARCH + 30 * SECOND, MARCH + 30 * SECOND))
        target = self.fat("fat")
        names = self.files("src")
        failed = [n for n in names if rows[n][1] is None]
        expected = self.header("src", target, recurse=True) + "".join(
            self.line(f"src/{n}", "Fehler!" if n in failed else "OK.") for n in names) + self.line("src/unter/tief.txt")
        # No line for the folders: a target without modes takes what it can.
        self.run_quenda([self.p("src"), self.p(target), "/V"], expected + summary(5, 5 - len(failed), len(failed)),
                        rc=Exit.FAILED, errors=[TIME_NOT_CARRIED] * len(failed))
        self.remount(target)
        for name, (_, held) in rows.items():
            with self.subTest(name=name):
                with open(self.tree.path(target, name), encoding="utf-8") as f:
                    self.assertEqual(f.read(), name)
                if held is not None:
                    self.assertEqual(os.stat(self.tree.path(target, name)).st_mtime_ns, held)
        self.assertEqual(os.stat(self.tree.path(target, "unter", "tief.txt")).st_mtime_ns, MARCH + 20 * SECOND)
        self.assertEqual(os.stat(self.tree.path(target, "unter")).st_mtime_ns, MARCH + 30 * SECOND)

        # Replaced files keep the source's time as well.
        for name in ("gerade.txt", "ungerade.txt"):
            os.utime(self.tree.path("src", name), ns=(MARCH + 100 * SECOND, MARCH + 100 * SECOND))
        self.run_quenda([self.p("src", True) + "*.txt", self.p(target), "/A"],
                        self.header("src", target, mask="*.txt") + "".join(
                            self.line(f"src/{n}", "Fehler!" if n in failed else "OK.") for n in names)
                        + summary(4, 4 - len(failed), len(failed)), rc=Exit.FAILED,
                        errors=[TIME_NOT_CARRIED] * len(failed))
        self.remount(target)
        for name in ("gerade.txt", "ungerade.txt"):
            self.assertEqual(os.stat(self.tree.path(target, name)).st_mtime_ns, MARCH + 100 * SECOND, name)
        # The 1975 file holds FAT's first date, the nearest it can hold: a run
        # with /D finds it unchanged, and sees it again once it is edited.
        held = os.stat(self.tree.path(target, "vor-1980.txt")).st_mtime
        self.assertTrue(FAT_FIRST_DAY <= held < FAT_FIRST_DAY + 2 * 86400, held)
        self.run_quenda([self.p("src"), self.p(target), "/V", "/D"],
                        self.header("src", target, recurse=True) + summary(5, 0, 0))
        with open(self.tree.path("src", "vor-1980.txt"), "a", encoding="utf-8") as f:
            f.write("neu")
        os.utime(self.tree.path("src", "vor-1980.txt"), ns=(MARCH + 200 * SECOND, MARCH + 200 * SECOND))
        self.run_quenda([self.p("src"), self.p(target), "/V", "/D"],
                        self.header("src", target, recurse=True) + self.line("src/vor-1980.txt") + summary(5, 1, 0))


class FolderModesOnFatTest(FusefatCase):
    def test_folders_on_a_target_without_modes_have_no_line(self):
        # Folders of every mode, made by the run and already there: the run
        # ends with every file copied and no folder line, status 0.
        self.tree.make("src", Folder({
            "a.txt": "a",
            "zu": Folder({"b.txt": "b"}, 0o555),
            "privat": Folder({"c.txt": "c"}, 0o700),
        }, 0o751))
        target = self.fat("fat")
        os.makedirs(self.tree.path(target, "privat"))
        expected = self.header("src", target, recurse=True) + self.line("src/a.txt") + "".join(
            self.line(f"src/{rel}") for rel in self.walk_files("src"))
        for run in range(2):
            with self.subTest(run=run):
                self.run_quenda([self.p("src"), self.p(target), "/V", "/A"], expected + summary(3, 3, 0))

    def walk_files(self, rel):
        """The files of the subfolders of `rel`, in the order the walk gives them."""
        result = []
        for name in TARGET.listing(self.tree.path(rel)):
            if os.path.isdir(self.tree.path(rel, name)):
                for file in self.files(f"{rel}/{name}"):
                    result.append(f"{name}/{file}")
        return result


class FusefatHabitsTest(TargetCase):
    """The test file system with fusefat's habits: a change of the write time
    alone is ignored, a renamed file is stamped anew, no modes, no links, no
    atomic no-replace rename."""

    HABITS = ["--times=fusefat", "--no-noreplace", "--no-link", "--chmod=enosys"]

    def test_times_arrive_and_a_target_that_drops_them_is_told(self):
        times = {"a.txt": MARCH + 1, "b.txt": MARCH + 3 * SECOND + 5}
        self.tree.make("src", Folder({
            **{name: File(name, 0o644, t) for name, t in times.items()},
            "unter": Folder({"c.txt": File("c", 0o644, MARCH + 9 * SECOND)}, 0o700),
        }, 0o750))
        os.utime(self.tree.path("src", "unter"), ns=(MARCH + 30 * SECOND, MARCH + 30 * SECOND))
        names = self.files("src")
        lines = [f"src/{n}" for n in names] + ["src/unter/c.txt"]
        cases = [
            # (times rule, every time held)
            ("fusefat", True),
            ("ignored", False),
        ]
        for n, (rule, held) in enumerate(cases):
            with self.subTest(times=rule):
                target = self.mount(f"h{n}", *(["--times=" + rule] + self.HABITS[1:]))
                if held:
                    expected = "".join(self.line(rel) for rel in lines)
                    errors = []
                else:
                    # Every file, and the folder the run made, says the time
                    # did not arrive; none counts as copied, every file in
                    # Fehler, the folder in none. (The target folder was
                    # there: it keeps its own.)
                    expected = "".join(self.line(rel, "Fehler!") for rel in lines) + self.line("src/unter/", "Fehler!")
                    errors = [TIME_NOT_CARRIED] * (len(lines) + 1)
                self.run_quenda([self.p("src"), self.p(target), "/V"],
                                self.header("src", target, recurse=True) + expected
                                + summary(3, 3 if held else 0, 0 if held else 3), rc=Exit.DONE if held else Exit.FAILED,
                                errors=errors)
                if held:
                    for name, t in times.items():
                        self.assertEqual(os.stat(self.tree.path(target + ".data", name)).st_mtime_ns, t, name)
                    self.assertEqual(os.stat(self.tree.path(target + ".data", "unter")).st_mtime_ns,
                                     MARCH + 30 * SECOND)


class OnlyNewerByFileSystemTest(FusefatCase):
    """/D compares to the step of the target's file system, not to what the
    target's time looks like."""

    def test_only_newer_by_the_step_of_the_file_system(self):
        program, _ = testfs_program()
        base = 1_000_000_000 * SECOND  # an even second
        rows = [
            # (file system, source later by, other size, replaced)
            ("native", SECOND + SECOND // 2, False, True),  # the ext4 case: a whole second is no sign of FAT
            ("native", 1, False, True),
            ("native", 0, True, True),
            ("native", 0, False, False),
            ("native", -SECOND, False, False),
            ("fat", SECOND + SECOND // 2, False, False),  # within FAT's two seconds
            ("fat", 2 * SECOND, False, True),
            ("fat", SECOND, True, True),
            ("fat", -SECOND, True, True),  # the same time to FAT, another size
            ("fat", -3 * SECOND, True, False),
            # A FUSE file system of unknown kind: never passes over a change.
            ("fuse", SECOND // 2, False, True),
            ("fuse", 0, False, False),
        ]
        targets = {"native": lambda: self.tree.make("dst", {}) or "dst", "fat": lambda: self.fat("fat")}
        if program:
            targets["fuse"] = lambda: self.mount_testfs(program, "fuse")
        for kind, make in targets.items():
            with self.subTest(file_system=kind):
                target = make()
                mine = [(i, row) for i, row in enumerate(rows) if row[0] == kind]
                src = f"src-{kind}"
                self.tree.make(src, {f"d{i}.txt": File("neu" + "x" * row[2], 0o644, base + row[1]) for i, row in mine})
                for i, row in mine:
                    path = self.tree.path(target, f"d{i}.txt")
                    with open(path, "w", encoding="utf-8") as f:
                        f.write("alt")
                    os.utime(path, ns=(base, base))
                replaced = [n for n in self.files(src) if rows[int(n[1:-4])][3]]
                self.run_quenda([self.p(src), self.p(target), "/D"],
                                self.header(src, target) + "".join(self.line(f"{src}/{n}") for n in replaced)
                                + summary(len(mine), len(replaced), 0))
                for i, row in mine:
                    with open(self.tree.path(target, f"d{i}.txt"), encoding="utf-8") as f:
                        self.assertEqual(f.read().startswith("neu"), row[3], (kind, row))

    def mount_testfs(self, program, name):
        backing, point = self.tree.path(name + ".data"), self.tree.path(name)
        os.makedirs(backing)
        os.makedirs(point)
        serve(self, [program, backing, point, "-f"], point, "fusermount3", "the test file system")
        return name


@unittest.skipIf(TARGET.wine, "modes and links of POSIX")
class FolderModesTest(CopyCase):
    def test_folders_below_the_target_folder_take_their_sources_mode_the_target_folder_keeps_its_own(self):
        # Folders below the target folder are copies of their source folders,
        # also those that were there (an earlier run made them, or was cut
        # off in them): they end with the source's mode and time on every
        # run. The target folder named keeps its own.
        self.tree.make("src", Folder({
            "a.txt": "a",
            "gemeinsam": Folder({"b.txt": "b"}, 0o700),
            "privat": Folder({"c.txt": "c"}, 0o777),
            "neu": Folder({"d.txt": "d"}, 0o750),
        }, 0o700))
        self.tree.make("dst", {"gemeinsam": Folder({}, 0o777), "privat": Folder({}, 0o700)})
        for rel, mode in {"dst": 0o1777, "dst/gemeinsam": 0o1777, "dst/privat": 0o700}.items():
            os.chmod(self.tree.path(rel), mode)
        root_time = os.stat(self.tree.path("dst")).st_mtime_ns
        result = TARGET.run([self.p("src"), self.p("dst"), "/V"])
        self.assertEqual(result.rc, Exit.DONE, result.stderr)
        modes = {"dst": 0o1777, "dst/gemeinsam": 0o700, "dst/privat": 0o777, "dst/neu": 0o750}
        for rel, mode in modes.items():
            self.assertEqual(oct(stat.S_IMODE(os.stat(self.tree.path(rel)).st_mode)), oct(mode), rel)
        for name in ("gemeinsam", "privat", "neu"):
            self.assertEqual(os.stat(self.tree.path("dst", name)).st_mtime_ns,
                             os.stat(self.tree.path("src", name)).st_mtime_ns, name)
        self.assertNotEqual(os.stat(self.tree.path("dst")).st_mtime_ns, os.stat(self.tree.path("src")).st_mtime_ns)
        self.assertNotEqual(os.stat(self.tree.path("dst")).st_mtime_ns, root_time, "a.txt arrived in it")

    @unittest.skipUnless(IS_ROOT and shutil.which("setpriv"), "runs the program as nobody (root, setpriv)")
    def test_a_shared_folder_the_user_may_not_change_has_no_line(self):
        self.tree.make("src", Folder({"a.txt": "a", "sub": Folder({"b.txt": "b"}, 0o700)}, 0o700))
        self.tree.make("shared", {"sub": Folder({}, 0o1777)})
        os.chmod(self.tree.path("shared"), 0o1777)
        os.chmod(self.tree.root, 0o755)
        for folder, dirs, files in os.walk(self.tree.path("src")):
            for name in [""] + dirs + files:
                os.chown(os.path.join(folder, name), 65534, 65534)
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + \
            TARGET.command([self.p("src"), self.p("shared"), "/V"])
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=TARGET.environment(),
                              timeout=60)
        rc, out = done.returncode, done.stdout.decode("utf-8", "replace") + done.stderr.decode("utf-8", "replace")
        self.assertEqual(rc, Exit.DONE, out)
        self.assertNotIn("Fehler!", out)
        self.assertEqual(stat.S_IMODE(os.stat(self.tree.path("shared")).st_mode), 0o1777)
        self.assertEqual(stat.S_IMODE(os.stat(self.tree.path("shared", "sub")).st_mode), 0o1777)


@unittest.skipIf(TARGET.wine, "links and mounts of POSIX")
class SourceNeverChangedTest(CopyCase):
    def test_no_write_reaches_the_source_through_a_link_or_a_mount(self):
        def make_source():
            self.tree.make("src", Folder({
                "a.txt": "a",
                "sub": Folder({"s.txt": File("s", 0o444)}, 0o555),
                "eins": Folder({"e.txt": "e"}, 0o755),
                "zwei": Folder({"z.txt": "z"}, 0o555),
            }, 0o755))

        # A link in the target where the source has a folder is a name taken
        # by something that is no folder: that folder is not made (a line and
        # a count in Fehler), and nothing is copied through the link; one that
        # leads to that very source folder is passed over as that folder is.
        cases = [
            # (how the target's folder reaches into the source, the files the run copies, the status)
            ("link to its own source folder", lambda dst: os.symlink("../src/sub", self.tree.path(dst, "sub")),
             ["a.txt", "eins/e.txt", "zwei/z.txt"], Exit.DONE),
            ("link to another source folder", lambda dst: os.symlink("../src/zwei", self.tree.path(dst, "eins")),
             ["a.txt", "sub/s.txt", "zwei/z.txt"], Exit.FAILED),
            ("link to the source itself", lambda dst: os.symlink("../src", self.tree.path(dst, "zwei")),
             ["a.txt", "eins/e.txt", "sub/s.txt"], Exit.FAILED),
        ]
        if IS_ROOT:
            def bind(dst):
                os.makedirs(self.tree.path(dst, "sub"))
                if subprocess.run(["mount", "--bind", self.tree.path("src", "sub"), self.tree.path(dst, "sub")],
                                  capture_output=True).returncode != 0:
                    self.skipTest("cannot bind-mount")
                self.addCleanup(subprocess.run, ["umount", "-l", self.tree.path(dst, "sub")], capture_output=True)
            cases.append(("a mount of its own source folder", bind, ["a.txt", "eins/e.txt", "zwei/z.txt"], Exit.DONE))
        make_source()
        for n, (what, reach, copied, rc) in enumerate(cases):
            with self.subTest(what):
                dst = f"dst{n}"
                os.makedirs(self.tree.path(dst))
                reach(dst)
                source = self.source_state("src")
                result = TARGET.run([self.p("src"), self.p(dst), "/V", "/A"])
                self.assertEqual(result.rc, rc, result.stderr)
                self.assertEqual(self.source_state("src"), source, "the source was changed")
                lines = [l for l in result.text.splitlines() if l.startswith("Kopiere \"")]
                self.assertEqual(sorted(l.split(self.p("src", True))[1].split('"')[0].replace("\\", "/")
                                        for l in lines), sorted(copied))

if __name__ == "__main__":
    unittest.main()
