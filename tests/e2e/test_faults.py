"""Faults and hostile input: a full disk, denied access, a tree that changes
while it is copied, links, odd names, hostile answers at the prompts, broken
output and input channels, Ctrl+C in a terminal.

In every case nothing is lost or left half written, nothing hangs, and
nothing is written outside the target folder; the source tree stays as it
was, byte for byte and in its times and modes.

Some cases act while the program waits: for an answer (it is blocked reading
its standard input, which /proc shows), or while it reads a source file (a
fanotify permission event holds the read until the test lets it go). Cases
that need root (mounts, fanotify, another user) skip without it."""
import os
import shutil
import signal
import stat
import subprocess
import unittest

from harness import (OUTPUT_FULL, ACCESS_DENIED, CANCELLED, DEFAULT_MTIME_NS, DISK_FULL, FILE_NOT_FOUND, IN_USE, IS_A_FOLDER,
                     NAME_TAKEN, NOTHING_FOUND, OLD_MTIME_NS, OUTPUT_LOST, PATH_NOT_FOUND, PATH_TOO_LONG, SOURCE_SHRANK, TARGET,
                     TEMPORARY_FILE, CopyCase, Exit, File, Folder, ReadBlocker, Result, assert_tree_equal, carried_time,
                     copies_being_made, mount_tmpfs, needs_root, output_lost, posix_only, same_folder, snapshot, summary,
                     target_prompt, unrecognised, until)
from terminal import TerminalCase

NOBODY = 65534
# The number of the read() system call, as /proc/PID/syscall shows it.
READ_SYSCALL = {"x86_64": 0, "aarch64": 63, "riscv64": 63}.get(os.uname().machine if hasattr(os, "uname") else "")


def shown(name):
    """A file name as the program shows it: a byte that is no character (kept
    as a lone surrogate by os.listdir), a "\\" of the name and every control
    character become "?"."""
    return "".join("?" if c == "\\" or "\udc80" <= c <= "\udcff" or ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F
                   else c for c in name)


def numbered(name, n=2):
    """The numbered variant of a file name: a.txt gives a_2.txt."""
    dot = name.rfind(".")
    return f"{name}_{n}" if dot < 0 else f"{name[:dot]}_{n}{name[dot:]}"


# -- waiting for the program ------------------------------------------------------

def reading_standard_input(pid):
    """Whether the process is blocked in read() on descriptor 0."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return False
    return len(fields) > 1 and fields[0] == str(READ_SYSCALL) and int(fields[1], 16) == 0


def can_watch_syscalls():
    if READ_SYSCALL is None:
        return False
    try:
        with open("/proc/self/syscall") as f:
            return bool(f.read())
    except OSError:
        return False


watches_syscalls = unittest.skipUnless(not TARGET.wine and can_watch_syscalls(),
                                       "needs /proc/PID/syscall to see the native program wait for input")


# -- the test cases ---------------------------------------------------------------

class FaultTestCase(CopyCase):

    def folders(self, rel):
        return [n for n in TARGET.listing(self.tree.path(rel)) if os.path.isdir(self.tree.path(rel, n))]

    # -- running ------------------------------------------------------------------

    def start(self, args, stdout=subprocess.PIPE, prefix=(), preexec_fn=None):
        """Starts the program with its answers coming through a pipe."""
        return subprocess.Popen(list(prefix) + TARGET.command(args), cwd=self.tree.root, stdin=subprocess.PIPE,
                                stdout=stdout, stderr=subprocess.PIPE, env=TARGET.environment(),
                                start_new_session=True, preexec_fn=preexec_fn)

    def finish(self, proc, answers=b"", timeout=60):
        try:
            out, err = proc.communicate(answers, timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            raise AssertionError("the program did not end")
        return Result(out or b"", err or b"", proc.returncode)

    def wait_for_answer(self, proc):
        until(lambda: reading_standard_input(proc.pid) or proc.poll() is not None, "the program to ask")
        self.assertIsNone(proc.poll(), "the program ended instead of asking")


# -- 1. a full disk -----------------------------------------------------------------

@needs_root("mount a small RAM-backed file system (tmpfs)")
class DiskFullTest(FaultTestCase):

    def test_file_that_does_not_fit(self):
        cases = [
            # (where the small file system is mounted, its size, where the source lies):
            # the target alone is small (natively the data pass through the program's
            # buffer), or source and target share it (the system's own copy runs out).
            ("klein1", "size=256k", "quelle1"),
            ("klein2", "size=1m", "klein2/quelle"),
        ]
        for mount, size, src in cases:
            with self.subTest(size=size, source=src):
                mount_tmpfs(self, self.tree.path(mount), f"{size},mode=0755")
                self.tree.make(src, {"a.txt": File(os.urandom(1000)), "gross.bin": File(os.urandom(600_000)),
                                     "unter": {"b.txt": File(os.urandom(500))}})
                target = f"{mount}/ziel"
                self.tree.make(target, {"gross.bin": File("alter Inhalt", 0o600, OLD_MTIME_NS)})
                source = self.source_state(src)
                before = self.copied_state(target)

                expected = self.header(src, target, recurse=True)
                for folder in (src, f"{src}/unter"):
                    for name in self.files(folder):
                        expected += self.line(f"{folder}/{name}", "Fehler!" if name == "gross.bin" else "OK.")
                # One copy at a time: which file meets the full disk is then fixed.
                self.run_quenda([self.p(src), self.p(target), "/V", "/A"], expected + summary(3, 2, 1),
                                env={"QUENDA_JOBS": "1"}, rc=Exit.FAILED, errors=[DISK_FULL])

                # The file that did not fit left its old target as it was; the run went on.
                want = dict(before)
                want["."] = self.expected_copy(src)["."]
                want["a.txt"] = self.copied_file(f"{src}/a.txt")
                want["unter"] = self.expected_copy(f"{src}/unter")["."]
                want["unter/b.txt"] = self.copied_file(f"{src}/unter/b.txt")
                assert_tree_equal(self, self.copied_state(target), want)
                assert_tree_equal(self, self.source_state(src), source, "source")
                self.assert_no_temporary_files()

    def test_no_inode_left(self):
        # Room for one more entry: the first file takes it; the next file and the
        # subfolder find none. A key goes on after the folder message.
        target = mount_tmpfs(self, self.tree.path("klein"), "size=1m,nr_inodes=2,mode=0755")
        self.tree.make("src", {"a.txt": "A", "b.txt": "B", "unter": {"c.txt": "C"}})
        source = self.source_state("src")
        first, second = self.files("src")
        expected = (self.header("src", "klein", recurse=True) + self.line(f"src/{first}")
                    + self.line(f"src/{second}", "Fehler!") + self.folder_failed("klein/unter") + "\n")
        # The folder message has its reason too.
        self.run_quenda([self.p("src"), self.p("klein"), "/V"], expected + summary(2, 1, 2), stdin="x",
                        env={"QUENDA_JOBS": "1"}, rc=Exit.FAILED, errors=[DISK_FULL, DISK_FULL])
        assert_tree_equal(self, self.copied_state("klein"),
                          {".": self.expected_copy("src")["."], first: self.copied_file(f"src/{first}")})
        assert_tree_equal(self, self.source_state("src"), source, "source")
        self.assertTrue(os.path.ismount(target))
        self.assert_no_temporary_files()


    def test_disk_full_with_copies_side_by_side(self):
        # Several copies at once on a disk that fills: each file is complete
        # or failed, as its line says, and the counts agree with the target.
        target = mount_tmpfs(self, self.tree.path("klein3"), "size=512k,mode=0755")
        files = {f"f{i:02}.bin": File(os.urandom(40_000)) for i in range(30)}
        self.tree.make("src", files)
        source = self.source_state("src")
        result = TARGET.run([self.p("src"), self.p("klein3")], env={"QUENDA_JOBS": "4"})
        self.assertEqual(result.rc, Exit.FAILED)
        lines = result.text.splitlines()
        copied = []
        failed = []
        for name in self.files("src"):
            line = f'Kopiere "{self.p("src")}\\{name}"...'
            self.assertTrue(line + "OK." in lines or line + "Fehler!" in lines, name)
            (copied if line + "OK." in lines else failed).append(name)
        self.assertTrue(copied and failed, "the disk filled during the run")
        self.assertEqual(lines[-1], summary(30, len(copied), len(failed)).rstrip("\n"))
        self.check_errors(result, [DISK_FULL] * len(failed))
        want = {".": self.expected_copy("src")["."]}
        for name in copied:
            want[name] = self.copied_file(f"src/{name}")
        assert_tree_equal(self, self.copied_state("klein3"), want)
        assert_tree_equal(self, self.source_state("src"), source, "source")
        self.assertTrue(os.path.ismount(target))

    @posix_only("a named pipe in the source")
    @unittest.skipUnless(shutil.which("strace"), "needs strace to watch what the program opens")
    def test_a_pipe_copied_again_after_a_file_without_room_is_never_opened(self):
        # The two files do not both fit: the one that finds no room beside
        # the other is tried again alone, and the pipe after them, copied
        # beside them, is copied again after it. Each time it is made anew
        # from what the listing showed, never opened (which would wait for a
        # writer, or take its data from one).
        target = mount_tmpfs(self, self.tree.path("klein4"), "size=1m,mode=0755")
        self.tree.make("src", {"x1.bin": File(os.urandom(700_000)), "x2.bin": File(os.urandom(700_000))})
        os.mkfifo(self.tree.path("src", "rohr"), 0o640)
        trace = self.tree.path("opens.txt")
        # The leak check of a sanitizer build cannot run under strace.
        env = TARGET.environment({"QUENDA_JOBS": "4",
                                  "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"})
        proc = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace]
                                + TARGET.command([self.p("src"), self.p("klein4")]), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, start_new_session=True)
        result = self.finish(proc)
        self.assertEqual(result.rc, Exit.FAILED, result.text)
        lines = result.text.splitlines()
        self.assertIn(f'Kopiere "{self.p("src/rohr")}"...OK.', lines)
        failed = [n for n in ("x1.bin", "x2.bin") if f'Kopiere "{self.p("src/" + n)}"...Fehler!' in lines]
        self.assertEqual(len(failed), 1, result.text)
        self.assertEqual(lines[-1], summary(3, 2, 1).rstrip("\n"))
        with open(trace) as f:
            opened = [line for line in f if 'rohr"' in line]
        self.assertEqual(opened, [], "the pipe was opened")
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.tree.path("klein4", "rohr")).st_mode))
        self.assertTrue(os.path.ismount(target))


# -- 2. access denied -----------------------------------------------------------------

@posix_only("runs the program as another POSIX user (setpriv)")
@needs_root("run the program as the unprivileged user nobody")
@unittest.skipUnless(shutil.which("setpriv"), "needs setpriv to run the program as nobody")
class AccessDeniedTest(FaultTestCase):

    AS_NOBODY = ("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups")

    def run_as_nobody(self, args, expected, stdin=b"", rc=Exit.DONE, errors=()):
        result = self.finish(self.start(args, prefix=self.AS_NOBODY), stdin)
        self.check_run(result, expected, rc=rc, errors=errors)

    def chown_tree(self, rel):
        for folder, dirs, files in os.walk(self.tree.path(rel)):
            os.chown(folder, NOBODY, NOBODY)
            for name in files:
                os.chown(os.path.join(folder, name), NOBODY, NOBODY)

    def setUp(self):
        super().setUp()
        os.chmod(self.tree.root, 0o755)
        self.tree.make("src", {"frei.txt": "frei", "geheim.txt": "geheim", "fest.txt": File("neu", 0o644),
                               "zu": {"innen.txt": "innen"}, "offen": {"x.txt": "x"}})
        self.tree.make("dst", {"fest.txt": File("alt", 0o444, OLD_MTIME_NS)})
        self.chown_tree("src")
        self.chown_tree("dst")
        # Unreadable for everyone: a write-only file and a folder that cannot be listed.
        os.chmod(self.tree.path("src", "geheim.txt"), 0o200)
        os.chmod(self.tree.path("src", "zu"), 0o311)
        self.tree.make("verboten", {})  # root's folder: nobody cannot write there
        self.source = self.source_state("src")
        self.addCleanup(lambda: assert_tree_equal(self, self.source_state("src"), self.source, "source"))

    def test_unreadable_source_file_and_folder(self):
        # A read-only target file is replaced with "/A" and carries the source's mode.
        # The folder that cannot be listed has a failed line of its own, in walk order.
        expected = self.header("src", "dst", recurse=True)
        for name in self.files("src"):
            expected += self.line(f"src/{name}", "Fehler!" if name == "geheim.txt" else "OK.")
        for name in self.folders("src"):
            if name == "offen":
                expected += self.line("src/offen/x.txt")
            else:
                expected += self.folder_unread("src/zu")
        self.run_as_nobody([self.p("src"), self.p("dst"), "/A", "/V"], expected + summary(4, 3, 2),
                           rc=Exit.FAILED, errors=[ACCESS_DENIED, ACCESS_DENIED])

        # The unreadable folder is made in the target, empty, with its own mode.
        want = self.expected_copy("src", skip={"geheim.txt", "zu/innen.txt"})
        assert_tree_equal(self, self.copied_state("dst"), want)

    def test_target_folder_without_write_access(self):
        before = snapshot(self.tree.path("verboten"))
        expected = self.header("src", "verboten", recurse=True)
        files = self.files("src")
        for name in files:
            expected += self.line(f"src/{name}", "Fehler!")
        for name in self.folders("src"):
            expected += self.folder_failed(f"verboten/{name}") + "\n"
        # The target folder, another user's, was there before the run: it keeps
        # its own time and mode, and has no line.
        self.run_as_nobody([self.p("src"), self.p("verboten"), "/A", "/V"],
                           expected + summary(len(files), 0, len(files) + 2), stdin=b"xx",
                           rc=Exit.FAILED, errors=[ACCESS_DENIED] * (len(files) + 2))
        assert_tree_equal(self, snapshot(self.tree.path("verboten")), before, "target")


@posix_only("POSIX permission bits")
class ModeTest(FaultTestCase):

    # A mode without any permission bit (0000) is carried like any other, a
    # folder's too once its contents are in place.
    def test_mode_without_any_permission_is_carried(self):
        self.tree.make("src", {"nichts.txt": File("x", 0o000), "leer": Folder({}, 0o000)})
        self.tree.make("dst", {})
        source = self.source_state("src")
        self.run_quenda([self.p("src"), self.p("dst"), "/V"],
                        self.header("src", "dst", recurse=True) + self.line("src/nichts.txt") + summary(1, 1, 0))
        assert_tree_equal(self, self.copied_state("dst"), self.expected_copy("src"))
        assert_tree_equal(self, self.source_state("src"), source, "source")


# -- 3. the tree changes while it is copied ------------------------------------------

class TreeChangeTest(FaultTestCase):

    @watches_syscalls
    def test_entries_removed_or_changed_while_a_prompt_waits(self):
        self.tree.make("src", {"A": {}, "B": {}})
        first, second = self.folders("src")
        self.tree.make(f"src/{first}", {"x1.txt": "eins", "x2.txt": "zwei", "x3.txt": "drei"})
        self.tree.make(f"src/{second}", {"b.txt": "B"})
        asked, removed, shrunk = self.files(f"src/{first}")
        self.tree.make(f"dst/{first}", {asked: File("alt", 0o644, OLD_MTIME_NS)})

        proc = self.start([self.p("src"), self.p("dst"), "/V"])
        self.wait_for_answer(proc)
        # Between the search and the copy: one file goes, one shrinks, a folder still
        # to be walked goes.
        os.remove(self.tree.path("src", first, removed))
        with open(self.tree.path("src", first, shrunk), "wb") as f:
            f.write(b"k")
        os.utime(self.tree.path("src", first, shrunk), ns=(OLD_MTIME_NS, OLD_MTIME_NS))
        shutil.rmtree(self.tree.path("src", second))
        source = self.source_state("src")
        result = self.finish(proc, b"s\n")

        # The folder that went has a failed line of its own.
        self.check_run(result, self.header("src", "dst", recurse=True) + self.prompt(f"dst/{first}/{asked}", "S")
                       + self.line(f"src/{first}/{asked}") + self.line(f"src/{first}/{removed}", "Fehler!")
                       + self.line(f"src/{first}/{shrunk}") + self.folder_unread(f"src/{second}") + summary(3, 2, 2),
                       rc=Exit.FAILED, errors=[FILE_NOT_FOUND, PATH_NOT_FOUND])
        want = self.expected_copy("src")
        actual = self.copied_state("dst")
        # The removed folder was met by the search before it went: it may leave an
        # empty folder in the target, nothing more.
        if second in actual:
            self.assertEqual(actual.pop(second)[0], "folder")
        assert_tree_equal(self, actual, want)
        assert_tree_equal(self, self.source_state("src"), source, "source")

    @posix_only("needs fanotify on the native program's reads")
    @needs_root("hold the program's read of a file (fanotify permission events)")
    def test_file_shrinks_or_grows_during_its_copy(self):
        cases = [
            # (how the file changes once the copy has begun, target on another file system)
            ("shrinks", False),
            ("grows", False),
            ("shrinks", True),
            ("grows", True),
        ]
        for i, (change, elsewhere) in enumerate(cases, 1):
            with self.subTest(change=change, elsewhere=elsewhere):
                src, target = f"src{i}", f"dst{i}"
                if elsewhere:
                    mount_tmpfs(self, self.tree.path(target), "size=8m")
                original = os.urandom(1 << 20)
                self.tree.make(src, {"gross.bin": File(original, 0o640)})
                self.tree.make(target, {"gross.bin": File("alt", 0o644, OLD_MTIME_NS)})
                before = self.copied_state(target)
                path = self.tree.path(src, "gross.bin")

                blocker = ReadBlocker(path)
                self.addCleanup(blocker.release)
                proc = self.start([self.p(src, True) + "gross.bin", self.p(target), "/A"])
                self.assertEqual(blocker.wait(), proc.pid)
                # The size is taken and the temporary file is made: the copy is under way.
                self.assertTrue(any(TEMPORARY_FILE.match(n) for n in os.listdir(self.tree.path(target))))
                # (The test must not read the file itself while its reads are held.)
                if change == "shrinks":
                    os.truncate(path, 1000)
                    data = original[:1000]
                else:
                    more = os.urandom(1 << 20)
                    with open(path, "ab") as f:
                        f.write(more)
                    data = original + more
                changed = ("file", data, oct(0o640), os.stat(path).st_mtime_ns)
                blocker.release()
                result = self.finish(proc)

                header = self.header(src, target, mask="gross.bin")
                if change == "shrinks":
                    # The copy fails; the old target keeps its data.
                    self.check_run(result, header + self.line(f"{src}/gross.bin", "Fehler!") + summary(1, 0, 1),
                                   rc=Exit.FAILED, errors=[SOURCE_SHRANK])
                    want = dict(before)
                else:
                    # Complete as far as the size taken at the start: the data it
                    # read, with the time the file had when it was opened.
                    self.check_run(result, header + self.line(f"{src}/gross.bin") + summary(1, 1, 0))
                    want = dict(before)
                    want["gross.bin"] = ("file", original, oct(0o640), carried_time(DEFAULT_MTIME_NS))
                want["."] = self.expected_copy(src)["."]
                assert_tree_equal(self, self.copied_state(target), want)
                source = self.source_state(src)
                self.assertEqual(source["gross.bin"], changed, "source")
                self.assert_no_temporary_files()

    @posix_only("needs fanotify on the native program's reads")
    @needs_root("hold the program's read of a file (fanotify permission events)")
    def test_a_name_made_while_its_file_is_copied(self):
        # A small copy on Linux's own file systems has no name until it is
        # placed: a file made at its name meanwhile, after the line was shown,
        # is never replaced; the line fails and tells why.
        self.tree.make("src", {"a.txt": File("neu", 0o640), "b.txt": "B"})
        self.tree.make("dst", {})
        first, second = self.files("src")
        blocker = ReadBlocker(self.tree.path("src", first))
        self.addCleanup(blocker.release)
        proc = self.start([self.p("src"), self.p("dst")])
        self.assertEqual(blocker.wait(), proc.pid)
        self.tree.make("dst", {first: File("fremd", 0o644, OLD_MTIME_NS)})
        want = self.copied_state("dst")
        blocker.release()
        result = self.finish(proc)

        self.check_run(result, self.header("src", "dst") + self.line(f"src/{first}", "Fehler!")
                       + self.line(f"src/{second}") + summary(2, 1, 1), rc=Exit.FAILED, errors=[NAME_TAKEN])
        want["."] = self.expected_copy("src")["."]
        want[second] = self.copied_file(f"src/{second}")
        assert_tree_equal(self, self.copied_state("dst"), want)

    @posix_only("reads a file of Linux's /sys")
    def test_a_kernel_file_shorter_than_its_size_is_copied_to_its_end(self):
        # Files of /sys report a size of a page and hold less: the copy holds
        # what a read to the end gives, as cp's does.
        path = "/sys/devices/system/cpu/online"
        try:
            with open(path, "rb") as f:
                data = f.read()
            size = os.stat(path).st_size
        except OSError:
            self.skipTest(f"no {path}")
        if size <= len(data):
            self.skipTest(f"{path} is not shorter than its size here")
        self.tree.make("dst", {})
        result = TARGET.run([TARGET.path(path), self.p("dst")], cwd=self.tree.root)
        self.check_run(result, "Unterverzeichnisse: Nein\n"
                       f'Kopiere Dateien "online" von Ordner "{TARGET.path(os.path.dirname(path), True)}" '
                       f'nach "{self.p("dst", True)}"...\n'
                       f'Kopiere "{TARGET.path(path)}"...OK.\n' + summary(1, 1, 0))
        with open(self.tree.path("dst", "online"), "rb") as f:
            self.assertEqual(f.read(), data)


# -- 4. links ------------------------------------------------------------------------

@posix_only("POSIX symbolic and hard links")
class LinkTest(FaultTestCase):

    def test_links_in_the_source(self):
        # Every link is copied as a link with its own text, never followed:
        # one line each, also for one that leads back up, to the start, to a
        # folder beside it, or nowhere.
        self.tree.make("src", {"a.txt": File("A", 0o600), "sub": {"s.txt": "S"}})
        os.symlink("..", self.tree.path("src/sub/hoch"))  # back to the folder above
        os.symlink(self.tree.path("src"), self.tree.path("src/sub/wurzel"))  # back to the start
        os.symlink("nirgends", self.tree.path("src/tot"))  # dangling
        os.symlink("a.txt", self.tree.path("src/verweis"))  # to a file
        os.symlink("sub", self.tree.path("src/nachbar"))  # to a sibling folder
        self.tree.make("dst", {})
        source = self.source_state("src")

        def entries(rel):
            return [n for n in TARGET.listing(self.tree.path(rel)) if not os.path.isdir(self.tree.path(rel, n))
                    or os.path.islink(self.tree.path(rel, n))]

        expected = self.header("src", "dst", recurse=True)
        for name in entries("src"):
            expected += self.line(f"src/{name}")
        for name in entries("src/sub"):
            expected += self.line(f"src/sub/{name}")
        self.run_quenda([self.p("src"), self.p("dst"), "/V"], expected + summary(7, 7, 0), timeout=30)

        # The copy is the source tree, its links as links.
        assert_tree_equal(self, self.copied_state("dst"), self.expected_copy("src"))
        assert_tree_equal(self, self.source_state("src"), source, "source")

    def test_target_reached_through_a_link_in_the_source(self):
        # The target is a link to a folder of the source tree: walking the source
        # reaches the target folder again under its other path.
        self.tree.make("src", {"a.txt": "A", "sicherung": {}})
        os.symlink(self.tree.path("src/sicherung"), self.tree.path("dst"))
        # Should the walk run away, the tree it leaves is deeper than a path may be.
        self.addCleanup(shutil.rmtree, self.tree.path("src"), ignore_errors=True)
        source = self.source_state("src")
        self.run_quenda([self.p("src"), self.p("dst"), "/V"],
                        self.header("src", "dst", recurse=True) + self.line("src/a.txt") + summary(1, 1, 0),
                        timeout=30)
        # The copy landed in the source folder behind the link, once.
        want = dict(source)
        want["sicherung/a.txt"] = self.copied_file("src/a.txt")
        assert_tree_equal(self, self.source_state("src"), want, "source")

    def test_target_that_is_the_source_through_a_link(self):
        # Copying a file onto itself would replace it and lose its exact time.
        self.tree.make("src", {"a.txt": File("A", 0o640), "b.txt": "B", "sub": {"c.txt": "C"}})
        os.symlink("src", self.tree.path("gleich"))
        self.tree.make("teils", {})
        os.symlink("../src/sub", self.tree.path("teils/sub"))
        source = self.source_state("src")
        root_files = self.files("src")
        cases = [
            # (target, switches, output after the header, counts)
            ("gleich", ["/A"], None, (0, 0)),
            ("gleich", ["/A", "/V"], None, (0, 0)),
            ("gleich", [], None, (0, 0)),
            ("teils", ["/A", "/V"], "".join(self.line(f"src/{n}") for n in root_files), (2, 2)),
        ]
        for target, switches, output, (found, copied) in cases:
            with self.subTest(target=target, switches=switches):
                if output is None:
                    # The same folder under another path: refused with its reason.
                    self.run_quenda([self.p("src"), self.p(target)] + switches, same_folder(self.p(target, True)),
                                    rc=Exit.NOT_STARTED)
                else:
                    self.run_quenda([self.p("src"), self.p(target)] + switches,
                                    self.header("src", target, recurse="/V" in switches) + output
                                    + summary(found, copied, 0))
                assert_tree_equal(self, self.source_state("src"), source, "source")

    def test_hard_link_between_source_and_target(self):
        self.tree.make("src", {"h.txt": File("gemeinsam", 0o640)})
        self.tree.make("dst", {})
        os.link(self.tree.path("src/h.txt"), self.tree.path("dst/h.txt"))
        source = self.source_state("src")
        self.run_quenda([self.p("src"), self.p("dst"), "/A"],
                        self.header("src", "dst") + self.line("src/h.txt") + summary(1, 1, 0))
        assert_tree_equal(self, self.copied_state("dst"), self.expected_copy("src"))
        assert_tree_equal(self, self.source_state("src"), source, "source")

    def test_link_to_a_folder_bearing_the_file_name(self):
        # A link in the target is a name taken like a file's, whatever it
        # leads to: it gets the question, and replaced it goes; the folder it
        # leads to stays as it was.
        self.tree.make("src", {"a.txt": "neu", "b.txt": "B"})
        self.tree.make("anderswo", {"x.txt": "x"})
        outside = snapshot(self.tree.path("anderswo"))
        source = self.source_state("src")
        cases = [
            # (switches, piped answers, a.txt's output, the link stays)
            (["/I"], b"", "OK.", True),
            ([], b"i\n", "prompt:I", True),
            (["/A"], b"", "line", False),
        ]
        for i, (switches, answers, output, stays) in enumerate(cases, 1):
            target = f"t{i}"
            self.tree.make(target, {})
            os.symlink("../anderswo", self.tree.path(target, "a.txt"))
            before = self.copied_state(target)
            with self.subTest(switches=switches, answers=answers):
                lines = ""
                for n in self.files("src"):
                    if n != "a.txt":
                        lines += self.line(f"src/{n}")
                    elif output == "line":
                        lines += self.line("src/a.txt")
                    elif output == "OK.":
                        lines += "OK.\n"
                    elif output.startswith("prompt:"):
                        lines += self.prompt(f"{target}/a.txt", output[-1]) + "OK.\n"
                copied = 1 if stays else 2
                self.run_quenda([self.p("src"), self.p(target)] + switches,
                                self.header("src", target) + lines + summary(2, copied, 0), stdin=answers)
                want = self.expected_copy("src")
                want["a.txt"] = before["a.txt"] if stays else self.copied_file("src/a.txt")
                assert_tree_equal(self, self.copied_state(target), want)
                assert_tree_equal(self, snapshot(self.tree.path("anderswo")), outside, "outside the target")
        assert_tree_equal(self, self.source_state("src"), source, "source")

    def test_target_file_that_is_a_link_leading_outside(self):
        # The link is replaced by the copy; what it leads to stays as it was.
        self.tree.make("src", {"a.txt": File("neu", 0o644)})
        self.tree.make("draussen", {"fest.txt": File("draussen", 0o444, OLD_MTIME_NS)})
        outside = snapshot(self.tree.path("draussen"))
        source = self.source_state("src")
        cases = [
            # (switches, piped answers, output after the header)
            (["/A"], b"", self.line("src/a.txt")),
            ([], b"s\n", self.prompt("t2/a.txt", "S") + self.line("src/a.txt")),
        ]
        for i, (switches, answers, output) in enumerate(cases, 1):
            target = f"t{i}"
            self.tree.make(target, {})
            os.symlink("../draussen/fest.txt", self.tree.path(target, "a.txt"))
            with self.subTest(switches=switches, answers=answers):
                self.run_quenda([self.p("src"), self.p(target)] + switches,
                                self.header("src", target) + output + summary(1, 1, 0), stdin=answers)
                assert_tree_equal(self, self.copied_state(target), self.expected_copy("src"))
                assert_tree_equal(self, snapshot(self.tree.path("draussen")), outside, "outside the target")
        assert_tree_equal(self, self.source_state("src"), source, "source")


# -- 5. names -------------------------------------------------------------------------

class NameTest(FaultTestCase):

    @posix_only("names that only POSIX file systems hold: bytes that are no UTF-8, a backslash, a line feed")
    def test_names_are_copied_exactly(self):
        long_name = "ä" * 127 + "x"  # 255 bytes, the longest name there is
        self.tree.make("src", {
            "Grüße ñ Ω 日本 😀.txt": "Unicode",
            "\udcff\udcfe-roh.txt": "kein UTF-8",  # the bytes ff fe: no UTF-8
            "a\\b.txt": "Name mit Backslash",
            "a": {"b.txt": "Ordner a, Datei b"},
            "neue\nZeile.txt": "Zeilenvorschub",
            # Control characters that would clear the screen, ring, return
            # the cursor or start a sequence (C1 CSI) are shown as "?".
            "\x1b[2J\x07\rweg\x9b31m\x7f.txt": "Steuerzeichen",
            long_name: "lang",
        })
        self.tree.make("dst", {})
        source = self.source_state("src")

        def output(status):
            expected = self.header("src", "dst", recurse=True)
            for name in self.files("src"):
                expected += f'Kopiere "{self.p("src")}\\{shown(name)}"...{status(name)}\n'
            expected += self.line("src/a/b.txt")
            return expected

        # Each file arrives under its exact name; the "\" of a name is no folder.
        self.run_quenda([self.p("src"), self.p("dst"), "/V"], output(lambda n: "OK.") + summary(7, 7, 0))
        first_copy = self.expected_copy("src")
        assert_tree_equal(self, self.copied_state("dst"), first_copy)

        # Numbered names: one byte too many for the longest name.
        self.run_quenda([self.p("src"), self.p("dst"), "/V", "/U"],
                        output(lambda n: "Fehler!" if n == long_name else "OK.") + summary(7, 6, 1),
                        rc=Exit.FAILED, errors=[PATH_TOO_LONG])
        want = dict(first_copy)
        for rel, state in first_copy.items():
            if state[0] == "file" and rel != long_name:
                folder, _, name = rel.rpartition("/")
                want[f"{folder}/{numbered(name)}" if folder else numbered(name)] = state
        assert_tree_equal(self, self.copied_state("dst"), want)
        assert_tree_equal(self, self.source_state("src"), source, "source")

    def test_tree_300_folders_deep(self):
        rel = "src/" + "/".join(f"ordner{i % 10}" for i in range(300))
        self.tree.make(rel, {"blatt.txt": File("unten", 0o640)})
        self.tree.make("dst", {})
        source = self.source_state("src")
        self.run_quenda([self.p("src"), self.p("dst"), "/V"],
                        self.header("src", "dst", recurse=True) + self.line(f"{rel}/blatt.txt") + summary(1, 1, 0),
                        timeout=120)
        assert_tree_equal(self, self.copied_state("dst"), self.expected_copy("src"))
        assert_tree_equal(self, self.source_state("src"), source, "source")


class PathRuleTest(FaultTestCase):
    """Names that are plain names on POSIX although Windows gives their
    characters a meaning: letter case, ":" and the wildcards."""

    @posix_only("letter case tells two folders apart only on POSIX file systems")
    def test_folders_that_differ_only_in_letter_case(self):
        self.tree.make("in", {"a.txt": "A", "b.txt": "B"})
        self.tree.make("s/Daten", {"x.txt": "X", "Backup": {"y.txt": "Y"}})
        self.tree.make("IN", {})
        source = self.source_state("in")
        self.run_quenda([self.p("in"), self.p("IN")],
                        self.header("in", "IN") + "".join(self.line(f"in/{n}") for n in self.files("in"))
                        + summary(2, 2, 0))
        assert_tree_equal(self, self.copied_state("IN"), self.expected_copy("in"))
        assert_tree_equal(self, self.source_state("in"), source, "source")

        # "backup" is the target; "Backup" is another folder of the tree and is copied.
        self.run_quenda([self.p("s/Daten"), self.p("s/Daten/backup"), "/V"],
                        target_prompt(self.p("s/Daten/backup", True)) + "J\n"
                        + self.header("s/Daten", "s/Daten/backup", recurse=True)
                        + self.line("s/Daten/x.txt") + self.line("s/Daten/Backup/y.txt") + summary(2, 2, 0),
                        stdin="j\n")
        self.assertEqual(self.copied_state("s/Daten/backup"),
                         self.expected_copy("s/Daten", skip={"backup"}))

    def test_names_that_differ_only_in_letter_case_into_a_new_folder(self):
        """Copies into a folder the run makes go without a test of their names
        first. Where letter case does not count, the second name finds the
        first one's copy in its place and is asked about then, as if it had
        been tested; the copy there stays as it was."""
        self.tree.make("src/neu", {"Notiz.txt": "erste", "NOTIZ.txt": "zweite"})
        self.tree.make("dst", {})
        first, second = TARGET.listing(self.tree.path("src/neu"))
        header = self.header("src", "dst", recurse=True)
        if not TARGET.wine:
            self.run_quenda([self.p("src"), self.p("dst"), "/V"],
                            header + self.line(f"src/neu/{first}") + self.line(f"src/neu/{second}") + summary(2, 2, 0))
            assert_tree_equal(self, self.copied_state("dst"), self.expected_copy("src"))
            return
        # One copy at a time, the first copy is placed before the second name
        # comes up: the second finds it when it is placed. Several at once,
        # the first copy is usually still under way and its name taken.
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                shutil.rmtree(self.tree.path("dst/neu"), ignore_errors=True)
                self.run_quenda([self.p("src"), self.p("dst"), "/V"],
                                header + self.line(f"src/neu/{first}") + self.prompt(f"dst/neu/{second}", "I")
                                + "OK.\n" + summary(2, 1, 0), stdin="i\n", env={"QUENDA_JOBS": jobs})
                self.assertEqual(os.listdir(self.tree.path("dst/neu")), [first])
                with open(self.tree.path("dst/neu", first), "rb") as copied:
                    self.assertEqual(copied.read(), b"erste" if first == "Notiz.txt" else b"zweite")

    @posix_only("names with \":\" exist only on POSIX file systems")
    def test_colon_inside_names(self):
        self.tree.make("src", {"12:30 Termin.txt": File("Termin", 0o640), "a:b": {"log 2024-01-01T12:00.txt": "Log"}})
        self.tree.make("dst", {})
        source = self.source_state("src")
        header = self.header("src", "dst", recurse=True)
        self.run_quenda([self.p("src"), self.p("dst"), "/V"],
                        header + self.line("src/12:30 Termin.txt") + self.line("src/a:b/log 2024-01-01T12:00.txt")
                        + summary(2, 2, 0))
        # No stray folder "a:" beside "a:b".
        first = self.expected_copy("src")
        assert_tree_equal(self, self.copied_state("dst"), first)

        # Numbered names, and a typed new name with a ":".
        self.run_quenda([self.p("src"), self.p("dst"), "/V", "/U"],
                        header + self.line("src/12:30 Termin.txt") + self.line("src/a:b/log 2024-01-01T12:00.txt")
                        + summary(2, 2, 0))
        asked = self.prompt("dst/12:30 Termin.txt", "U") + self.new_name("13:00 Termin.txt")
        self.run_quenda([self.p("src/12:30 Termin.txt"), self.p("dst")],
                        self.header("src", "dst", mask="12:30 Termin.txt") + asked
                        + self.line("src/12:30 Termin.txt") + summary(1, 1, 0), stdin="u\n13:00 Termin.txt\n")
        want = dict(first)
        want["12:30 Termin_2.txt"] = first["12:30 Termin.txt"]
        want["a:b/log 2024-01-01T12:00_2.txt"] = first["a:b/log 2024-01-01T12:00.txt"]
        want["13:00 Termin.txt"] = first["12:30 Termin.txt"]
        assert_tree_equal(self, self.copied_state("dst"), want)
        assert_tree_equal(self, self.source_state("src"), source, "source")

        # The banner names a program file with ":" in full.
        program = self.tree.path("q:uenda")
        shutil.copy(TARGET.program, program)
        result = subprocess.run([program, "/?"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                env=TARGET.environment(), check=False)
        self.assertEqual(result.stdout.split(TARGET.line_end.encode())[1].split(b" ")[0], b"q:uenda")

    @posix_only("names with \"?\" and \"*\" exist only on POSIX file systems")
    def test_wildcard_characters_in_folder_names(self):
        self.tree.make("src", {"Was?": {"a.txt": "A", "Wie*": {"b.txt": "B"}}})
        self.tree.make("dst", {})
        source = self.source_state("src")
        lines = self.line("src/Was?/a.txt") + self.line("src/Was?/Wie*/b.txt")
        # A second run meets every target folder already there.
        for switch in ("/A", "/A"):
            self.run_quenda([self.p("src"), self.p("dst"), "/V", switch],
                            self.header("src", "dst", recurse=True) + lines + summary(2, 2, 0))
            assert_tree_equal(self, self.copied_state("dst"), self.expected_copy("src"))
        # Typed as the source folder, the name is a folder; typed last, without
        # a "\\" after it, it is the mask: a pattern.
        self.run_quenda([self.p("src/Was?/*.txt"), self.p("dst2")],
                        target_prompt(self.p("dst2", True)) + "J\n" + self.header("src/Was?", "dst2", mask="*.txt")
                        + self.line("src/Was?/a.txt") + summary(1, 1, 0), stdin="j\n")
        self.run_quenda([self.p("src/Was?", True), self.p("dst3")],
                        target_prompt(self.p("dst3", True)) + "J\n" + self.header("src/Was?", "dst3")
                        + self.line("src/Was?/a.txt") + summary(1, 1, 0), stdin="j\n")
        for mask in ("Was?", "Wa?"):
            self.run_quenda([self.p(f"src/{mask}"), self.p("dst")],
                            self.header("src", "dst", mask=mask) + NOTHING_FOUND + summary(0, 0, 0))
        assert_tree_equal(self, self.source_state("src"), source, "source")

    @posix_only("kernel files of /proc")
    def test_kernel_file_that_reports_no_size(self):
        self.assertEqual(os.stat("/proc/version").st_size, 0)
        with open("/proc/version", "rb") as f:
            content = f.read()
        self.tree.make("dst", {})
        self.run_quenda([TARGET.path("/proc/version"), self.p("dst")],
                        "Unterverzeichnisse: Nein\n"
                        f'Kopiere Dateien "version" von Ordner "{TARGET.path("/proc", True)}" nach "{self.p("dst", True)}"...\n'
                        f'Kopiere "{TARGET.path("/proc/version")}"...OK.\n' + summary(1, 1, 0))
        with open(self.tree.path("dst", "version"), "rb") as f:
            self.assertEqual(f.read(), content)
        self.assertFalse(os.path.islink(self.tree.path("dst", "version")))

    @posix_only("a bind mount that refuses to be replaced")
    @needs_root("bind-mount a file")
    def test_target_that_refuses_to_be_replaced_keeps_its_attributes(self):
        self.tree.make("src", {"a.txt": "neu"})
        self.tree.make("dst", {"a.txt": File("alt", 0o444, OLD_MTIME_NS)})
        held = self.tree.make("halter.txt", File("alt", 0o444, OLD_MTIME_NS))
        result = subprocess.run(["mount", "--bind", held, self.tree.path("dst", "a.txt")],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if result.returncode != 0:
            self.skipTest(f"cannot bind-mount: {result.stderr.decode(errors='replace').strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", self.tree.path("dst", "a.txt")],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        before = self.copied_state("dst")
        # A mount point is never replaced: the copy fails, and the write
        # protection taken away for the second try comes back.
        self.run_quenda([self.p("src"), self.p("dst"), "/A"],
                        self.header("src", "dst") + self.line("src/a.txt", "Fehler!") + summary(1, 0, 1),
                        rc=Exit.FAILED, errors=[IN_USE])
        assert_tree_equal(self, self.copied_state("dst"), before)


@unittest.skipUnless(TARGET.wine, "Windows' own form of long paths")
class LongPathPrefixTest(FaultTestCase):

    def test_paths_with_the_long_path_prefix(self):
        self.tree.make("src", {"a.txt": "A", "sub": {"b.txt": "B"}})
        self.tree.make("dst", {})
        source = self.source_state("src")
        src = "\\\\?\\" + self.p("src")
        dst = "\\\\?\\" + self.p("dst", True)
        self.run_quenda([src, dst, "/V"],
                        "Unterverzeichnisse: Ja\n"
                        f'Kopiere Dateien "*.*" von Ordner "{src}\\" nach "{dst}"...\n'
                        f'Kopiere "{src}\\a.txt"...OK.\n'
                        f'Kopiere "{src}\\sub\\b.txt"...OK.\n' + summary(2, 2, 0))
        assert_tree_equal(self, self.copied_state("dst"), self.expected_copy("src"))
        assert_tree_equal(self, self.source_state("src"), source, "source")


# -- 6. hostile answers ---------------------------------------------------------------

class HostileAnswerTest(FaultTestCase):

    def test_typed_names_stay_in_the_target_folder(self):
        self.tree.make("src", {"a.txt": File("neu", 0o640, 1_700_000_021_000_000_000)})
        copied = self.line("src/a.txt")
        failed = self.line("src/a.txt", "Fehler!")

        def cases(t):
            def ask(answers):
                # The typed line is shown as if typed.
                return self.prompt(f"box/{t}/a.txt", "U") + self.new_name(answers.split("\n")[1])

            ignored = self.prompt(f"box/{t}/a.txt", "I") + "OK.\n"

            def with_folder(name):
                return f'Der Name "{name}" enthält einen Ordner, angegeben werden darf nur ein Dateiname!\n'

            rows = [
                # (piped answers, output after the header, copied, errors, new file in the target[, reason])
                # A way out of the target folder is refused with its reason, and
                # the question comes again.
                ("u\n../../x1.txt\ni\n", ask("u\n../../x1.txt\n") + with_folder("..\\..\\x1.txt") + ignored, 0, 0, None),
                ("u\n..\\../x2.txt\ni\n", ask("u\n..\\../x2.txt\n") + with_folder("..\\..\\x2.txt") + ignored, 0, 0, None),
                ("u\n/etc/x3.txt\ni\n", ask("u\n/etc/x3.txt\n") + with_folder("\\etc\\x3.txt") + ignored, 0, 0, None),
                ("u\nc:\\windows\\x4.txt\ni\n", ask("u\nc:\\windows\\x4.txt\n")
                 + 'Der Name "c:\\windows\\x4.txt" enthält ein Laufwerk, angegeben werden darf nur ein Dateiname!\n'
                 + ignored, 0, 0, None),
                ("u\n\\\\server\\share\\x5.txt\ni\n", ask("u\n\\\\server\\share\\x5.txt\n")
                 + with_folder("\\\\server\\share\\x5.txt") + ignored, 0, 0, None),
                ("u\n...\ni\n", ask("u\n...\ni\n") + unrecognised("...") + ignored, 0, 0, None),
                ("u\n . \ni\n", ask("u\n . \ni\n") + unrecognised(".") + ignored, 0, 0, None),
                ("u\nx/..\ni\n", ask("u\nx/..\ni\n") + unrecognised("..") + ignored, 0, 0, None),
                ("u\nordner/\ni\n", ask("u\nordner/\ni\n") + unrecognised("") + ignored, 0, 0, None),
                # A folder of that name: the copy fails.
                ("u\nordner\n", ask("u\nordner\n") + failed, 0, 1, None, IS_A_FOLDER),
                # A name no file system takes is refused before it is tried.
                ("u\n" + "n" * 10_000 + "\ni\n", ask("u\n" + "n" * 10_000 + "\n")
                 + "Der Name ist zu lang für das Ziel (10000 Zeichen, höchstens 255)!\n" + ignored, 0, 0, None),
            ]
            if TARGET.wine:
                rows.append(("u\nCON\ni\n", ask("u\nCON\ni\n") + unrecognised("CON") + ignored, 0, 0, None))
            else:
                rows.append(("u\nCON\n", ask("u\nCON\n") + copied, 1, 0, "CON"))
            return rows

        for i in range(len(cases("t"))):
            target = f"t{i + 1}"
            answers, output, copied_count, errors, new_name, *reason = cases(target)[i]
            self.tree.make(f"box/{target}", {"a.txt": File("alt", 0o644, OLD_MTIME_NS), "ordner": {}})
            # Everything but the target folder stays as it is.
            around = snapshot(self.tree.root, skip={f"box/{target}"})
            before = self.copied_state(f"box/{target}")
            with self.subTest(answers=answers[:40]):
                self.run_quenda([self.p("src"), self.p(f"box/{target}")],
                                self.header("src", f"box/{target}") + output + summary(1, copied_count, errors),
                                stdin=answers, rc=Exit.FAILED if errors else Exit.DONE, errors=reason)
                want = dict(before)
                want["."] = self.expected_copy("src")["."]
                if new_name:
                    want[new_name] = self.copied_file("src/a.txt")
                assert_tree_equal(self, self.copied_state(f"box/{target}"), want)
                assert_tree_equal(self, snapshot(self.tree.root, skip={f"box/{target}"}), around,
                                  "outside the target")


# -- 7. output and input channels -----------------------------------------------------

class ChannelTest(TerminalCase, FaultTestCase):

    def make_trees(self, count=20):
        self.tree.make("src", {f"f{i:02}.txt": f"Datei {i}" for i in range(count)})
        self.tree.make("dst", {})
        return self.source_state("src"), self.copied_state("dst")

    def assert_whole_files(self, source_rel, target_rel, before):
        """Every file of the target is as before or a complete copy."""
        for rel, state in self.copied_state(target_rel).items():
            if rel == ".":
                continue
            choices = [before.get(rel), self.copied_file(f"{source_rel}/{rel}")]
            self.assertIn(state, choices, rel)

    def test_output_to_a_full_device(self):
        # Nothing can be written: the program stops before it copies anything and
        # says why on standard error.
        source, before = self.make_trees()
        with open("/dev/full", "wb") as full:
            result = self.finish(self.start([self.p("src"), self.p("dst")], stdout=full))
        self.check_errors(result, output_lost(OUTPUT_FULL))
        self.assertEqual(result.rc, Exit.OUTPUT_LOST)
        assert_tree_equal(self, self.copied_state("dst"), before)
        assert_tree_equal(self, self.source_state("src"), source, "source")

    def test_output_pipe_closed_before_the_start(self):
        # The first write fails while the banner is written: the run ends there
        # and says why on standard error.
        source, before = self.make_trees()
        reader, writer = os.pipe()
        os.close(reader)
        try:
            result = self.finish(self.start([self.p("src"), self.p("dst")], stdout=writer))
        finally:
            os.close(writer)
        self.check_errors(result, OUTPUT_LOST)
        self.assertEqual(result.rc, Exit.OUTPUT_LOST)
        assert_tree_equal(self, self.copied_state("dst"), before)
        assert_tree_equal(self, self.source_state("src"), source, "source")

    @watches_syscalls
    def test_output_pipe_closed_during_the_run(self):
        # The reader goes away while the program asks; it copies on until a write
        # fails, stops as after Escape, and every file it leaves is whole.
        source, _ = self.make_trees()
        asked = self.files("src")[0]
        self.tree.make("dst", {asked: File("alt", 0o644, OLD_MTIME_NS)})
        before = self.copied_state("dst")
        reader, writer = os.pipe()
        proc = self.start([self.p("src"), self.p("dst")], stdout=writer)
        os.close(writer)
        self.wait_for_answer(proc)
        os.close(reader)
        result = self.finish(proc, b"a\n")
        self.check_errors(result, OUTPUT_LOST)
        self.assertEqual(result.rc, Exit.OUTPUT_LOST)
        self.assert_whole_files("src", "dst", before)
        assert_tree_equal(self, self.source_state("src"), source, "source")

    @posix_only("closes descriptor 0 of the native process")
    def test_input_closed_or_at_its_end(self):
        # No answer can come: both prompts take the end of the input for Escape.
        self.tree.make("src", {"a.txt": "neu"})
        source = self.source_state("src")
        self.tree.make("dst", {"a.txt": File("alt", 0o644, OLD_MTIME_NS)})
        before = self.copied_state("dst")
        closed = ("closed", lambda: os.close(0))
        at_end = ("at its end", None)
        create_prompt = target_prompt(self.p("neu", True)) + "\n" + CANCELLED
        collision = self.header("src", "dst") + self.prompt("dst/a.txt", "") + "\n" + CANCELLED + summary(1, 0, 0)
        for (how, preexec), (target, output) in [(c, t) for c in (closed, at_end)
                                                  for t in (("neu", create_prompt), ("dst", collision))]:
            with self.subTest(input=how, target=target):
                result = self.finish(self.start([self.p("src"), self.p(target)], preexec_fn=preexec))
                self.check_run(result, output, rc=Exit.CANCELLED)
                self.assertFalse(os.path.exists(self.tree.path("neu")))
                assert_tree_equal(self, self.copied_state("dst"), before)
        assert_tree_equal(self, self.source_state("src"), source, "source")

    @posix_only("the native program decodes the terminal's bytes itself; under Wine its console does")
    def test_terminal_that_sends_only_escape_sequences(self):
        # Arrows, function keys, pasted-text marks and a broken sequence answer
        # nothing: the blank default stays, so Enter still does nothing. A lone
        # ESC is Escape.
        sequences = "\x1b[A\x1b[B\x1bOP\x1b[15~\x1b[[A\x1b[1;5C\x1b[200~\x1b[201~\x1b[\x01"
        self.tree.make("src", {"a.txt": "neu"})
        cases = [
            # (keys after the sequences, how the run ends, exit status)
            ("\ri\r", "OK.\n", Exit.DONE),
            ("\x1b", "\n" + CANCELLED, Exit.CANCELLED),
        ]
        for i, (keys, ending, rc) in enumerate(cases, 1):
            target = f"t{i}"
            self.tree.make(target, {"a.txt": File("alt", 0o644, OLD_MTIME_NS)})
            before = self.copied_state(target)
            terminal = self.open_terminal(cols=200)
            terminal.start(TARGET.command([self.p("src"), self.p(target)]), cwd=self.tree.root)
            with self.subTest(keys=keys):
                terminal.wait_for_text("(B)eenden?")
                terminal.type(sequences)
                terminal.type(keys)
                self.assertEqual(terminal.wait_for_exit(), rc)
                text = terminal.text()
                self.assertTrue(text.endswith(ending + summary(1, 0, 0)), text)
                self.assertNotIn(f'Kopiere "{self.p("src/a.txt")}"', text)
                self.assertEqual(terminal.recorded("stty-after"), terminal.recorded("stty-before"), "terminal settings")
                assert_tree_equal(self, self.copied_state(target), before)


# -- 8. Ctrl+C ----------------------------------------------------------------------

@posix_only("Ctrl+C as SIGINT from the native program's own terminal")
class CtrlCTest(TerminalCase, FaultTestCase):
    """Ctrl+C ends a copy run as Escape does: the file under way finishes, its
    summary says the run was cancelled, the terminal is as it was, and no
    temporary file is left behind."""

    def check_cancelled_by_ctrl_c(self, terminal, rc):
        self.assertEqual(rc, Exit.CANCELLED)
        self.assertIn(CANCELLED.rstrip("\n"), terminal.text())
        self.assertIn("Dateien:", terminal.text())
        self.assertEqual(terminal.recorded("stty-after"), terminal.recorded("stty-before"), "terminal settings")

    def test_ctrl_c_at_a_prompt(self):
        self.tree.make("src", {"a.txt": "A", "b.txt": "B", "c.txt": "C"})
        source = self.source_state("src")
        names = self.files("src")
        asked = names[1]
        self.tree.make("dst", {asked: File("alt", 0o644, OLD_MTIME_NS)})
        before = self.copied_state("dst")
        terminal = self.open_terminal(cols=200)
        terminal.start(TARGET.command([self.p("src"), self.p("dst")]), cwd=self.tree.root)
        terminal.wait_for_text("(B)eenden?")
        terminal.send("C-c")
        self.check_cancelled_by_ctrl_c(terminal, terminal.wait_for_exit())
        self.assertIn(summary(2, 1, 0).rstrip("\n"), terminal.text())
        want = dict(before)
        want["."] = self.expected_copy("src")["."]
        want[names[0]] = self.copied_file(f"src/{names[0]}")
        assert_tree_equal(self, self.copied_state("dst"), want)
        assert_tree_equal(self, self.source_state("src"), source, "source")

    @needs_root("hold the program's read of a file (fanotify permission events)")
    def test_ctrl_c_while_files_are_copied(self):
        # One copy at a time, and a full pool of two: the run ends at the
        # file whose line is shown, which arrives whole; the files after it
        # leave nothing behind, and their old targets keep their data.
        for jobs in (1, 2):
            with self.subTest(jobs=jobs):
                box = f"box{jobs}"
                self.tree.make(f"{box}/src", {"a.bin": os.urandom(300_000), "b.bin": os.urandom(300_000),
                                              "c.bin": os.urandom(300_000)})
                source = self.source_state(f"{box}/src")
                names = self.files(f"{box}/src")
                held = names[1:1 + jobs]
                self.tree.make(f"{box}/dst", {name: File("alt", 0o644, OLD_MTIME_NS) for name in held})
                before = self.copied_state(f"{box}/dst")

                blockers = [ReadBlocker(self.tree.path(box, "src", name)) for name in held]
                for blocker in blockers:
                    self.addCleanup(blocker.release)
                terminal = self.open_terminal(cols=200)
                terminal.start(TARGET.command([self.p(f"{box}/src"), self.p(f"{box}/dst"), "/A"]), cwd=self.tree.root,
                               env={"QUENDA_JOBS": str(jobs)})
                for blocker in blockers:
                    self.assertEqual(blocker.wait(), terminal.pid)
                # The oldest copy under way has its line, the one before it is in place.
                terminal.wait_for_text('Kopiere "%s"...' % self.p(f"{box}/src/{held[0]}"))
                self.assertEqual(copies_being_made(terminal.pid, self.tree.path(box, "dst")), jobs,
                                 "the copies are under way")
                # Ctrl+C is SIGINT to the program: pending once kill returns,
                # taken by its main thread before it places anything more.
                os.kill(terminal.pid, signal.SIGINT)
                for blocker in blockers:
                    blocker.release()
                self.check_cancelled_by_ctrl_c(terminal, terminal.wait_for_exit())
                self.assertIn(summary(2, 2, 0).rstrip("\n"), terminal.text())

                want = dict(before)
                want["."] = self.expected_copy(f"{box}/src")["."]
                for name in names[:2]:
                    want[name] = self.copied_file(f"{box}/src/{name}")
                assert_tree_equal(self, self.copied_state(f"{box}/dst"), want)
                assert_tree_equal(self, self.source_state(f"{box}/src"), source, "source")


@unittest.skipUnless(TARGET.wine, "the Windows console's Ctrl+C")
class ConsoleCtrlCTest(TerminalCase, FaultTestCase):

    def test_ctrl_c_while_a_file_is_copied(self):
        # Ctrl+C ends the run as Escape does: the large file under way is
        # stopped and removed, no temporary file is left behind, the existing
        # target keeps its data, and the summary says the run was cancelled.
        self.tree.make("src", {})
        with open(self.tree.path("src", "gross.bin"), "wb") as f:
            f.truncate(3 * 1024 * 1024 * 1024)  # long enough to be ended halfway also on a busy machine
        self.tree.make("dst", {"gross.bin": File("alt", 0o644, OLD_MTIME_NS)})
        before = self.copied_state("dst")
        terminal = self.open_terminal(cols=200)
        terminal.start(TARGET.command([self.p("src"), self.p("dst"), "/A"]), cwd=self.tree.root)
        until(lambda: any(TEMPORARY_FILE.match(n) for n in os.listdir(self.tree.path("dst")))
              or terminal.exit_code() is not None, "the copy to start")
        terminal.send("C-c")
        self.assertEqual(terminal.wait_for_exit(), Exit.CANCELLED)
        self.assertIn(CANCELLED.rstrip("\n"), terminal.text())
        self.assertIn(summary(1, 0, 0).rstrip("\n"), terminal.text())
        self.assertEqual(os.listdir(self.tree.path("dst")), ["gross.bin"])
        self.assertEqual(self.copied_state("dst"), before)


if __name__ == "__main__":
    unittest.main()
