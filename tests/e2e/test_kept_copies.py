"""Kept copies and temporary files where other users can write into the
target folder and the program runs as root.

A large file's kept copy (the start of a copy that a killed or interrupted
run left, `.quenda-r...tmp`) is taken up only where it is the run's own, made
from this very source: whatever another user plants at its name (a file, a
link, a second name of a file elsewhere) is never read, written or
followed, and a copy of another source of the same name, size and time never
goes on from it. Two runs into one folder never share a kept copy and never
remove each other's temporary files, and the clean-up of what killed runs
left (links among it) runs only in target folders outside the source.

The runs are stopped where the test needs them by fanotify permission
events: at a read of the source (the copy is under way, part of it written)
or at the open that makes a temporary file (the moment before its lock).
Everything here is Linux's: the cases skip under Wine, and without root."""
import ctypes
import os
import re
import select
import shutil
import stat
import struct
import subprocess
import threading
import unittest

from harness import (DEFAULT_MTIME_NS, TARGET, TEMPORARY_FILE, CopyCase, Exit, File, Result, needs_root, posix_only,
                     summary, until)

NOBODY = 65534
AS_NOBODY = ("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups")
KEPT_COPY = r"^\.quenda-r[0-9a-f]{12}-[0-9a-f]{12}\.tmp$"


def left_behind(path):
    """Said on standard error for a temporary entry a killed run left."""
    return f'Temporäre Datei eines abgebrochenen Laufs entfernt: "{path}"\n'


def write_random(path, size, mtime_ns=DEFAULT_MTIME_NS, mode=0o600):
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    os.chmod(path, mode)
    os.utime(path, ns=(mtime_ns, mtime_ns))


def read(path):
    with open(path, "rb") as f:
        return f.read()


class PermissionGate:
    """Holds chosen opens or reads by other processes (fanotify permission
    events, root only) and lets every other one go at once. `hold(pid,
    path, mask, count)` decides for each event; count is how many events
    that pid has had so far, this one included. `wait_held()` waits for the
    first held event; `release()` lets all go, held ones and later ones."""

    FAN_CLOEXEC = 0x1
    FAN_CLASS_CONTENT = 0x4
    FAN_MARK_ADD = 0x1
    FAN_OPEN_PERM = 0x10000
    FAN_ACCESS_PERM = 0x20000
    FAN_EVENT_ON_CHILD = 0x08000000
    FAN_ALLOW = 0x1
    AT_FDCWD = -100
    EVENT = struct.Struct("IBBHQii")

    def __init__(self, path, mask, hold):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]
        self.fd = libc.fanotify_init(self.FAN_CLASS_CONTENT | self.FAN_CLOEXEC, os.O_RDONLY)
        if self.fd < 0:
            raise unittest.SkipTest(f"fanotify permission events unavailable: {os.strerror(ctypes.get_errno())}")
        if libc.fanotify_mark(self.fd, self.FAN_MARK_ADD, mask, self.AT_FDCWD, os.fsencode(path)) != 0:
            error = ctypes.get_errno()
            os.close(self.fd)
            raise unittest.SkipTest(f"fanotify permission events unavailable: {os.strerror(error)}")
        self.hold = hold
        self.counts = {}
        self.held = []
        self.held_paths = []
        self.any_held = threading.Event()
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()

    def _allow(self, event_fd):
        os.write(self.fd, struct.pack("iI", event_fd, self.FAN_ALLOW))
        os.close(event_fd)

    def _answer(self):
        while not self.stopping.is_set():
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            data = os.read(self.fd, 4096)
            for at in range(0, len(data), self.EVENT.size):
                _, _, _, _, mask, event_fd, pid = self.EVENT.unpack_from(data, at)
                try:
                    path = os.readlink(f"/proc/self/fd/{event_fd}")
                except OSError:
                    path = ""
                with self.lock:
                    self.counts[pid] = self.counts.get(pid, 0) + 1
                    if not self.stopping.is_set() and self.hold(pid, path, mask, self.counts[pid]):
                        self.held.append(event_fd)
                        self.held_paths.append(path)
                        self.any_held.set()
                        continue
                self._allow(event_fd)

    def wait_held(self, timeout=30):
        if not self.any_held.wait(timeout):
            raise AssertionError("the program never came to the open or read the test holds")
        with self.lock:
            return list(self.held_paths)

    def release(self):
        if self.fd < 0:
            return
        self.stopping.set()
        self.thread.join()
        with self.lock:
            for event_fd in self.held:
                self._allow(event_fd)
            self.held = []
        os.close(self.fd)  # closing the group lets whatever is still pending go
        self.fd = -1


@posix_only("kept copies are checked and temporary names marked with Linux's locks and owners")
@needs_root("hold the program with fanotify and act as another user")
@unittest.skipUnless(shutil.which("setpriv"), "needs setpriv to act as the user nobody")
class KeptCopyCase(CopyCase):

    SIZE = 64 << 20  # two steps of the system's copy: killed after the first

    def setUp(self):
        super().setUp()
        os.chmod(self.tree.root, 0o755)

    def start(self, args, env=None):
        return subprocess.Popen(TARGET.command(args), cwd=self.tree.root, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=TARGET.environment(env), start_new_session=True)

    def finish(self, proc, timeout=120):
        out, err = proc.communicate(timeout=timeout)
        return Result(out, err, proc.returncode)

    def gate(self, path, mask, hold):
        gate = PermissionGate(path, mask, hold)
        self.addCleanup(gate.release)
        return gate

    def start_held_in_the_middle(self, source, args):
        """Starts a run whose copy of `source` is held at its second read,
        once the first part has arrived in its kept copy; answers the run
        and the gate that holds it."""
        pids = []
        gate = self.gate(source, PermissionGate.FAN_ACCESS_PERM,
                         lambda pid, path, mask, count: bool(pids) and pid == pids[0] and count == 2)
        proc = self.start(args)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        pids.append(proc.pid)
        gate.wait_held()
        return proc, gate

    def kept_copies(self, folder):
        return [n for n in os.listdir(self.tree.path(folder)) if re.match(KEPT_COPY, n)]

    def kill_in_the_middle(self, source, target):
        """A run copying `source` into `target`, killed with part of the file
        in its kept copy; answers the kept copy's name."""
        proc, gate = self.start_held_in_the_middle(self.tree.path(source), [self.p(os.path.dirname(source)),
                                                                             self.p(target)])
        proc.kill()
        proc.communicate()
        gate.release()
        kept = self.kept_copies(target)
        self.assertEqual(len(kept), 1, os.listdir(self.tree.path(target)))
        self.assertGreater(os.path.getsize(self.tree.path(target, kept[0])), 0)
        return kept[0]


class PlantedKeptCopyTest(KeptCopyCase):

    def as_nobody(self, code):
        """Runs Python code as the user nobody, until it has said "bereit";
        answers the process, which waits for its input to end."""
        proc = subprocess.Popen(list(AS_NOBODY) + ["python3", "-c", code], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, cwd="/")
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.assertEqual(proc.stdout.readline().strip(), b"bereit")
        return proc

    def test_what_another_user_plants_at_the_name_is_never_used(self):
        # Root's secret data, and root's files outside the target that a
        # link or a second name at the kept copy's name leads to. What is
        # planted is empty, as a kept copy is at its very start.
        self.tree.make("src", {})
        write_random(self.tree.path("src", "disk.img"), self.SIZE)
        secret = read(self.tree.path("src", "disk.img"))
        os.makedirs(self.tree.path("draussen"))
        plain = """
import os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
print("bereit", flush=True)
sys.stdin.read()
os.lseek(fd, 0, 0)
sys.stdout.write(os.read(fd, 1 << 20).hex())
"""
        locked = plain.replace('print("bereit"', 'import fcntl, struct\n'
                               'fcntl.fcntl(fd, 37, struct.pack("hhqqi", fcntl.F_WRLCK, 0, 0, 0, 0))\nprint("bereit"')
        cases = [
            # (what is planted, whether it stays: held by the other user's lock)
            ("a file of another user's, kept open", False),
            ("a file of another user's, kept open and locked", True),
            ("a link to a file of root's outside the target", False),
            ("a second name of a file of root's outside the target", False),
        ]
        for i, (planted, stays) in enumerate(cases):
            with self.subTest(planted=planted):
                target = f"ziel{i}"
                os.makedirs(self.tree.path(target))
                os.chmod(self.tree.path(target), 0o1777)
                name = self.kill_in_the_middle("src/disk.img", target)
                os.remove(self.tree.path(target, name))
                at = self.tree.path(target, name)
                # Empty, as the start of a copy that has just begun.
                outside = self.tree.path("draussen", f"wichtig{i}")
                write_random(outside, 0, mode=0o600)
                before = (read(outside), os.stat(outside).st_mtime_ns)
                other = None
                if planted.startswith("a file"):
                    other = self.as_nobody((locked if stays else plain).replace("sys.argv[1]", repr(at)))
                elif planted.startswith("a link"):
                    # Made by the other user, who owns it.
                    subprocess.run(list(AS_NOBODY) + ["ln", "-s", outside, at], check=True)
                else:
                    os.link(outside, at)  # the kernel lets only root link root's file
                result = TARGET.run([self.p("src"), self.p(target)], timeout=120)
                self.check_run(result, self.header("src", target) + self.line("src/disk.img") + summary(1, 1, 0))
                copied = self.tree.path(target, "disk.img")
                self.assertEqual(read(copied), secret)
                self.assertEqual(os.stat(copied).st_uid, 0)
                self.assertEqual(stat.S_IMODE(os.stat(copied).st_mode), 0o600)
                # Nothing was read, written or followed there.
                self.assertEqual((read(outside), os.stat(outside).st_mtime_ns), before)
                self.assertEqual(os.stat(outside).st_nlink, 1)
                if other is not None:
                    seen, _ = other.communicate(b"", timeout=30)
                    self.assertEqual(seen, b"", "the other user's file got data")
                left = sorted(n for n in os.listdir(self.tree.path(target)) if n != "disk.img")
                self.assertEqual(left, [name] if stays else [])
                if stays:
                    os.remove(at)


class AnotherSourceTest(KeptCopyCase):

    def test_another_source_of_the_same_name_size_and_time_starts_over(self):
        # Alike in name, size and last-write time, and in everything but
        # their first MiB: the kept copy of the first goes, the second is
        # copied from its start.
        self.tree.make("resA", {})
        self.tree.make("resB", {})
        write_random(self.tree.path("resA", "disk.img"), self.SIZE)
        data = bytearray(read(self.tree.path("resA", "disk.img")))
        data[:1 << 20] = os.urandom(1 << 20)
        with open(self.tree.path("resB", "disk.img"), "wb") as f:
            f.write(data)
        os.chmod(self.tree.path("resB", "disk.img"), 0o600)
        os.utime(self.tree.path("resB", "disk.img"), ns=(DEFAULT_MTIME_NS, DEFAULT_MTIME_NS))
        os.makedirs(self.tree.path("resd"))
        self.kill_in_the_middle("resA/disk.img", "resd")
        result = TARGET.run([self.p("resB"), self.p("resd")], timeout=120)
        self.check_run(result, self.header("resB", "resd") + self.line("resB/disk.img") + summary(1, 1, 0))
        self.assertEqual(read(self.tree.path("resd", "disk.img")), bytes(data))
        self.assertEqual(os.listdir(self.tree.path("resd")), ["disk.img"])

    def test_the_same_source_goes_on_from_its_kept_copy(self):
        # The other side of it: unchanged, the copy goes on from what arrived.
        self.tree.make("src", {})
        write_random(self.tree.path("src", "disk.img"), self.SIZE)
        os.makedirs(self.tree.path("dst"))
        name = self.kill_in_the_middle("src/disk.img", "dst")
        kept = os.stat(self.tree.path("dst", name))
        self.assertEqual(stat.S_IMODE(kept.st_mode), 0o600, "a kept copy is its owner's alone")
        result = TARGET.run([self.p("src"), self.p("dst")], timeout=120)
        self.check_run(result, self.header("src", "dst") + self.line("src/disk.img") + summary(1, 1, 0))
        self.assertEqual(read(self.tree.path("dst", "disk.img")), read(self.tree.path("src", "disk.img")))
        self.assertEqual(os.stat(self.tree.path("dst", "disk.img")).st_ino, kept.st_ino, "went on in the kept copy")


class TwoRunsTest(KeptCopyCase):

    def test_two_runs_of_one_large_file_into_one_folder(self):
        # The first run holds its kept copy while the second copies the same
        # file: the second passes it over for a name of its own. Both replace
        # the file that was there (a name found free and then taken by the
        # other run would fail as taken).
        self.tree.make("src", {})
        write_random(self.tree.path("src", "disk.img"), self.SIZE)
        self.tree.make("dst", {"disk.img": File("alt")})
        first, gate = self.start_held_in_the_middle(self.tree.path("src", "disk.img"),
                                                    [self.p("src"), self.p("dst"), "/A"])
        kept = self.kept_copies("dst")
        self.assertEqual(len(kept), 1)
        second = TARGET.run([self.p("src"), self.p("dst"), "/A"], timeout=120)
        self.check_run(second, self.header("src", "dst") + self.line("src/disk.img") + summary(1, 1, 0))
        self.assertEqual(read(self.tree.path("dst", "disk.img")), read(self.tree.path("src", "disk.img")))
        self.assertEqual(self.kept_copies("dst"), kept, "the first run's kept copy is left to it")
        gate.release()
        result = self.finish(first)
        self.check_run(result, self.header("src", "dst") + self.line("src/disk.img") + summary(1, 1, 0))
        self.assertEqual(read(self.tree.path("dst", "disk.img")), read(self.tree.path("src", "disk.img")))
        self.assertEqual(os.listdir(self.tree.path("dst")), ["disk.img"])

    def test_a_temporary_file_in_the_making_is_left_to_its_run(self):
        # The first run is held at the very open that makes its temporary
        # file, before the file holds its lock; the second run's clean-up of
        # the folder meets it then, and leaves it alone.
        self.tree.make("src", {})
        write_random(self.tree.path("src", "mittel.bin"), 2 << 20)
        self.tree.make("klein", {"k.txt": "K"})
        os.makedirs(self.tree.path("dst"))
        pids = []
        gate = self.gate(self.tree.path("dst"), PermissionGate.FAN_OPEN_PERM | PermissionGate.FAN_EVENT_ON_CHILD,
                         lambda pid, path, mask, count: bool(pids) and pid == pids[0]
                         and TEMPORARY_FILE.match(os.path.basename(path)) is not None)
        first = self.start([self.p("src"), self.p("dst")])
        self.addCleanup(lambda: first.poll() is None and first.kill())
        pids.append(first.pid)
        made = gate.wait_held()
        self.assertEqual(len(made), 1)
        name = os.path.basename(made[0])
        self.assertIn(name, os.listdir(self.tree.path("dst")))
        second = TARGET.run([self.p("klein"), self.p("dst")], timeout=120)
        self.check_run(second, self.header("klein", "dst") + self.line("klein/k.txt") + summary(1, 1, 0))
        self.assertIn(name, os.listdir(self.tree.path("dst")))
        gate.release()
        result = self.finish(first)
        self.check_run(result, self.header("src", "dst") + self.line("src/mittel.bin") + summary(1, 1, 0))
        self.assertEqual(sorted(os.listdir(self.tree.path("dst"))), ["k.txt", "mittel.bin"])
        self.assertEqual(read(self.tree.path("dst", "mittel.bin")), read(self.tree.path("src", "mittel.bin")))


class LeftEntriesTest(KeptCopyCase):

    def test_cleanup_never_reaches_into_the_source(self):
        # A subfolder of the target is a link into the source: the source's
        # folder under another path, whose files are passed over. What looks
        # like a killed run's temporary file there is the source's own.
        self.tree.make("src", {"x.txt": "X", "sub": {"a.txt": "A", ".quenda-0123456789ab.tmp": "Quelle"}})
        os.makedirs(self.tree.path("T"))
        os.symlink("../src/sub", self.tree.path("T", "sub"))
        self.run_quenda([self.p("src"), self.p("T"), "/V"],
                        self.header("src", "T", recurse=True) + self.line("src/x.txt") + summary(1, 1, 0))
        self.assertEqual(read(self.tree.path("src", "sub", ".quenda-0123456789ab.tmp")), b"Quelle")
        os.remove(self.tree.path("src", "sub", ".quenda-0123456789ab.tmp"))

    def test_left_links_and_pipes_of_a_killed_run_are_removed(self):
        # The run is held at the first read of its large file, the first in
        # the walk; the links and the pipe after it are made beside the
        # target meanwhile, and wait under their temporary names.
        self.tree.make("src", {})
        write_random(self.tree.path("src", "a.bin"), 2 << 20, mode=0o644)
        n = 0
        while True:
            names = TARGET.listing(self.tree.path("src"))
            after = names[names.index("a.bin") + 1:]
            if len(after) >= 3:
                break
            os.symlink(f"ziel{n}", self.tree.path("src", f"l{n}"))
            n += 1
        os.mkfifo(self.tree.path("src", "pipe"))
        os.makedirs(self.tree.path("dst"))
        pids = []
        gate = self.gate(self.tree.path("src", "a.bin"), PermissionGate.FAN_ACCESS_PERM,
                         lambda pid, path, mask, count: bool(pids) and pid == pids[0])
        proc = self.start([self.p("src"), self.p("dst")], env={"QUENDA_JOBS": "2"})
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        pids.append(proc.pid)
        gate.wait_held()

        def temporary_links():
            return [n for n in os.listdir(self.tree.path("dst"))
                    if TEMPORARY_FILE.match(n) and os.path.islink(self.tree.path("dst", n))]
        until(lambda: temporary_links(), "a link made under its temporary name")
        proc.kill()
        proc.communicate()
        gate.release()
        left = sorted(n for n in os.listdir(self.tree.path("dst")) if TEMPORARY_FILE.match(n))
        self.assertTrue(temporary_links())
        result = TARGET.run([self.p("src"), self.p("dst"), "/A"], timeout=120)
        self.assertEqual(result.rc, Exit.DONE, result.text)
        said = sorted(result.stderr.decode(TARGET.encoding).splitlines(keepends=True))
        self.assertEqual(said, sorted(left_behind(self.p(f"dst/{n}")) for n in left))
        self.assertEqual(sorted(os.listdir(self.tree.path("dst"))), sorted(os.listdir(self.tree.path("src"))))
        for name in os.listdir(self.tree.path("src")):
            if name.startswith("l"):
                self.assertEqual(os.readlink(self.tree.path("dst", name)), os.readlink(self.tree.path("src", name)))
