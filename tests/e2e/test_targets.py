"""Targets that are not ext4: FAT sticks and Windows shares, played by our own
FUSE file system (tests/fuse/quenda_testfs.c) with one habit of theirs each:
names without letter case, no modes, no atomic no-replace rename, no links,
one server thread. Runs natively where FUSE can be mounted."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

from harness import (ATTRIBUTES_NOT_CARRIED, CANCELLED, IS_ROOT, TARGET, CopyCase, Exit, File, summary, until)

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "fuse", "quenda_testfs.c")
_built = {}


def testfs_program():
    """The FUSE helper: the one the build made (QUENDA_TESTFS), or one built
    here with the C compiler and pkg-config; None with the reason why not."""
    if "program" in _built:
        return _built["program"], _built["why"]
    program, why = os.environ.get("QUENDA_TESTFS"), ""
    if not program or not os.access(program, os.X_OK):
        program = None
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], capture_output=True, text=True) \
            if shutil.which("pkg-config") else None
        if flags is None or flags.returncode != 0:
            why = "libfuse 3 is missing (Debian: fuse3, libfuse3-dev, pkg-config)"
        else:
            folder = tempfile.mkdtemp(prefix="quenda-testfs-")
            built = os.path.join(folder, "quenda_testfs")
            made = subprocess.run(["cc", "-O1", "-o", built, SOURCE] + flags.stdout.split() + ["-lpthread"],
                                  capture_output=True, text=True)
            program, why = (built, "") if made.returncode == 0 else (None, "cannot build: " + made.stderr[-300:])
    if program and not (os.path.exists("/dev/fuse") and shutil.which("fusermount3")):
        program, why = None, "no /dev/fuse or fusermount3 here"
    if program and not IS_ROOT:
        program, why = None, "mounting the test file system needs root here"
    _built.update(program=program, why=why)
    return program, why


class TargetCase(CopyCase):
    def setUp(self):
        if TARGET.wine:
            self.skipTest("the FUSE targets are Linux mounts; the Windows build is tested natively on Windows")
        program, why = testfs_program()
        if not program:
            self.skipTest(why)
        self.program = program
        super().setUp()

    def mount(self, name, *switches):
        """Mounts the test file system at `name` over the folder `name`.data;
        answers the mount's path below the test's folder."""
        backing, point = self.tree.path(name + ".data"), self.tree.path(name)
        os.makedirs(backing)
        os.makedirs(point)
        server = subprocess.Popen([self.program, backing, point, "-f"] + list(switches),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        def unmount():
            subprocess.run(["fusermount3", "-u", point], capture_output=True)
            server.wait(timeout=30)
        self.addCleanup(unmount)
        until(lambda: os.path.ismount(point) or server.poll() is not None, "the test file system is mounted")
        if server.poll() is not None:
            self.fail("the test file system did not mount: " + server.stderr.read().decode(errors="replace"))
        return name

    def entries(self, rel):
        return sorted(os.listdir(self.tree.path(rel)))


class ModesTest(TargetCase):
    def test_modes_where_the_target_holds_none_and_where_it_refuses_one(self):
        sources = {"a.txt": File("A", 0o640), "b.txt": File("B", 0o444), "c.txt": File("C", 0o666)}
        self.tree.make("src", sources)
        order = self.files("src")
        cases = [
            # (refusal of chmod, umask, {name: (copied, mode)}): a target that
            # holds no modes takes the copies as they are; one that holds
            # modes and refuses these keeps its refusal. Either way a copy
            # has what a plain new file of the source's mode gets.
            ("enosys", 0o022, {"a.txt": (True, 0o640), "b.txt": (True, 0o444), "c.txt": (True, 0o644)}),
            ("eperm", 0o022, {"a.txt": (True, 0o640), "b.txt": (True, 0o444), "c.txt": (True, 0o644)}),
            ("eperm-change", 0o022, {"a.txt": (True, 0o640), "b.txt": (True, 0o444), "c.txt": (False, 0o644)}),
            ("eperm-change", 0o077, {"a.txt": (False, 0o600), "b.txt": (False, 0o400), "c.txt": (False, 0o600)}),
        ]
        for n, (rule, mask, copies) in enumerate(cases):
            with self.subTest(chmod=rule, umask=oct(mask)):
                target = self.mount(f"m{n}", "--chmod=" + rule)
                expected = self.header("src", target) + "".join(
                    self.line(f"src/{name}", "OK." if copies[name][0] else "Fehler!") for name in order)
                copied = sum(1 for done, _ in copies.values() if done)
                saved = os.umask(mask)
                try:
                    self.run_quenda([self.p("src"), self.p(target)], expected + summary(3, copied, 3 - copied),
                                    rc=Exit.DONE if copied == 3 else Exit.FAILED,
                                    errors=[ATTRIBUTES_NOT_CARRIED for name in order if not copies[name][0]])
                finally:
                    os.umask(saved)
                for name, (_, mode) in copies.items():
                    with open(self.tree.path(target + ".data", name), "rb") as f:
                        self.assertEqual(f.read(), sources[name].data)
                        self.assertEqual(oct(stat.S_IMODE(os.fstat(f.fileno()).st_mode)), oct(mode), name)
                self.assertEqual(self.entries(target + ".data"), sorted(copies))


class FatTimesTest(TargetCase):
    def test_only_newer_onto_a_target_that_keeps_two_seconds(self):
        # A first run copies the files onto a target that keeps even seconds
        # (a time on an odd second arrives one second earlier); then the
        # sources change, and a run with /D replaces only what a two-second
        # time can tell is newer.
        base = 1_700_000_000_000_000_000  # an even second
        second = 1_000_000_000
        rows = {
            # name: (source time at the first run, then at the second, data then, replaced)
            "eins.txt": (base + second, base + second, "alt", False),  # 1 s newer than the target's time
            "knapp.txt": (base + second // 2, base + 1_900_000_000, "alt", False),  # 1.9 s newer
            "zwei.txt": (base + second, base + 2 * second, "neu", True),  # 2 s newer: the next even second
            "drei.txt": (base + second, base + 3 * second, "neu", True),
            "groesse.txt": (base + second, base + second, "viel neuer", True),  # same time, another size
            "aelter.txt": (base + second, base - 3 * second, "neu", False),
        }
        self.tree.make("src", {name: File("alt", 0o644, first) for name, (first, _, _, _) in rows.items()})
        # Mounted under FAT's name, as a FUSE FAT driver is (fusefat): the
        # program knows its step from that.
        target = self.mount("fat", "--fat-times", "-o", "subtype=fusefat")
        names = self.files("src")
        self.run_quenda([self.p("src"), self.p(target)],
                        self.header("src", target) + "".join(self.line(f"src/{n}") for n in names)
                        + summary(len(rows), len(rows), 0))
        for name, (first, then, data, _) in rows.items():
            self.assertEqual(os.stat(self.tree.path(target, name)).st_mtime_ns, first - first % (2 * second), name)
            path = self.tree.path("src", name)
            with open(path, "w", encoding="utf-8") as f:
                f.write(data)
            os.utime(path, ns=(then, then))
        replaced = [n for n in names if rows[n][3]]
        self.run_quenda([self.p("src"), self.p(target), "/D"],
                        self.header("src", target) + "".join(self.line(f"src/{n}") for n in replaced)
                        + summary(len(rows), len(replaced), 0))
        for name, (first, then, data, copied) in rows.items():
            with self.subTest(name=name):
                with open(self.tree.path(target + ".data", name), encoding="utf-8") as f:
                    self.assertEqual(f.read(), data if copied else "alt")
                kept = then if copied else first
                self.assertEqual(os.stat(self.tree.path(target, name)).st_mtime_ns, kept - kept % (2 * second))


# The habits of a share whose server has no atomic no-replace rename and no
# links, with one server thread and with several.
NO_ATOMIC_PLACEMENT = ["--nocase", "--no-noreplace", "--no-link", "--chmod=enosys", "--fat-times"]


class LetterCaseTest(TargetCase):
    def test_two_source_names_for_one_target_name(self):
        # Two pairs, each one name on the target: letters of ASCII, and
        # umlauts, which a share folds as well.
        data = {"A.txt": b"gross", "a.txt": b"klein", "\u00c4pfel.txt": b"GROSS", "\u00e4pfel.txt": b"klein2"}
        self.tree.make("src", {name: File(value) for name, value in data.items()})
        order = self.files("src")
        firsts = {}
        for name in order:
            firsts.setdefault(name.lower(), name)
        seconds = [name for name in order if firsts[name.lower()] != name]

        def renamed(name):
            stem, ext = os.path.splitext(name)
            return f"{stem}_2{ext}"
        cases = [
            # (switches, input, the line of a second name, copies, the target's files and data)
            (["/I"], "", lambda t, n: "OK.\n", 2, {firsts[n.lower()]: data[firsts[n.lower()]] for n in seconds}),
            (["/A"], "", lambda t, n: self.line(f"src/{n}"), 4, {firsts[n.lower()]: data[n] for n in seconds}),
            (["/U"], "", lambda t, n: self.line(f"src/{n}"), 4,
             {**{firsts[n.lower()]: data[firsts[n.lower()]] for n in seconds}, **{renamed(n): data[n] for n in seconds}}),
            ([], "i\ni\n", lambda t, n: self.prompt(f"{t}/{n}", "I") + "OK.\n", 2,
             {firsts[n.lower()]: data[firsts[n.lower()]] for n in seconds}),
        ]
        n = 0
        for switches, answer, second_line, copied, files in cases:
            for jobs in ("1", None):
                for threads in ([], ["-s"]):
                    n += 1
                    with self.subTest(switches=switches, jobs=jobs, threads=threads):
                        target = self.mount(f"t{n}", *(NO_ATOMIC_PLACEMENT + threads))
                        expected = self.header("src", target) + "".join(
                            second_line(target, name) if name in seconds else self.line(f"src/{name}")
                            for name in order)
                        self.run_quenda([self.p("src"), self.p(target)] + switches,
                                        expected + summary(4, copied, 0), stdin=answer,
                                        env={"QUENDA_JOBS": jobs} if jobs else None)
                        held = {}
                        for name in self.entries(target + ".data"):
                            with open(self.tree.path(target + ".data", name), "rb") as f:
                                held[name] = f.read()
                        self.assertEqual(held, files)

    def test_pairs_under_way_side_by_side_never_meet_at_one_name(self):
        # Ten pairs, one name each on the target, copied with /I side by side:
        # every run leaves the first of each pair in walk order and nothing
        # else, whatever the order in which the copies end.
        pairs = 10
        self.tree.make("src", {**{f"name{i}.txt": File(f"klein {i}") for i in range(pairs)},
                               **{f"NAME{i}.TXT": File(f"GROSS {i}") for i in range(pairs)}})
        order = self.files("src")
        firsts = {}
        for name in order:
            firsts.setdefault(name.lower(), name)
        lines = "".join(self.line(f"src/{n}") if firsts[n.lower()] == n else "" for n in order)
        runs = 50
        for threads in ([], ["-s"]):
            target = self.mount("loop" + "".join(threads), *(NO_ATOMIC_PLACEMENT + threads))
            for run in range(runs):
                for name in os.listdir(self.tree.path(target)):
                    os.remove(self.tree.path(target, name))
                result = TARGET.run([self.p("src"), self.p(target), "/I"])
                with self.subTest(threads=threads, run=run):
                    self.assertEqual(result.rc, Exit.DONE, result.stderr)
                    text = result.text
                    self.assertEqual([l for l in text.splitlines(True) if l.startswith("Kopiere \"")],
                                     lines.splitlines(True))
                    self.assertTrue(text.endswith(summary(2 * pairs, pairs, 0)), text)
                    self.assertEqual(self.entries(target + ".data"), sorted(firsts.values()))
                    for name in firsts.values():
                        with open(self.tree.path(target + ".data", name), encoding="utf-8") as f:
                            self.assertEqual(f.read(), ("klein " if name.islower() else "GROSS ") + name[4])



class SlowServerTest(TargetCase):
    def test_copies_waiting_on_a_slow_server_leave_no_temporary_file(self):
        # A server that answers one call at a time, each after a wait, with
        # many copies under way: the second name of a pair waits for the
        # first, and copies run ahead of a question. Whether the run ends
        # complete or at the question, every file in the target is whole,
        # exactly the files before the end are there, and no temporary file.
        data = {f"datei{i:02}.txt": bytes([i]) * (20000 + 997 * i) for i in range(20)}
        data.update({"Doppelt.txt": b"erste", "DOPPELT.txt": b"zweite"})
        self.tree.make("src", {name: File(value) for name, value in data.items()})
        order = self.files("src")
        second_name = max("Doppelt.txt", "DOPPELT.txt", key=order.index)
        second = order.index(second_name)
        stem, ext = os.path.splitext(second_name)
        everything = {name: data[name] for name in order if name != second_name}
        everything[f"{stem}_2{ext}"] = data[second_name]
        before = {name: data[name] for name in order[:second]}
        lines = "".join(self.line(f"src/{name}") for name in order[:second])
        cases = [
            # (switches, input, what follows the lines before the second name, found, copied, status, files)
            (["/U"], "", lambda t: "".join(self.line(f"src/{n}") for n in order[second:]),
             len(order), len(order), Exit.DONE, everything),
            ([], "b\n", lambda t: self.prompt(f"{t}/{second_name}", "B") + "\n" + CANCELLED,
             second + 1, second, Exit.CANCELLED, before),
            ([], "", lambda t: self.prompt(f"{t}/{second_name}", "") + "\n" + CANCELLED,
             second + 1, second, Exit.CANCELLED, before),
        ]
        n = 0
        for placement in (["--nocase"], NO_ATOMIC_PLACEMENT):
            for switches, answer, rest, found, copied, status, files in cases:
                n += 1
                with self.subTest(placement=placement, switches=switches, answer=answer):
                    target = self.mount(f"s{n}", *(placement + ["--delay=0.002", "-s"]))
                    self.run_quenda([self.p("src"), self.p(target)] + switches,
                                    self.header("src", target) + lines + rest(target) + summary(found, copied, 0),
                                    stdin=answer, rc=status)
                    held = {}
                    for name in self.entries(target + ".data"):
                        with open(self.tree.path(target + ".data", name), "rb") as f:
                            held[name] = f.read()
                    self.assertEqual(held, files)

if __name__ == "__main__":
    unittest.main()
