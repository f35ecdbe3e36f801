"""Copies side by side at the edges of a run: the answer B on a target that
ignores letter case, a target that fills up, and a run ended from outside
(Ctrl+C, SIGTERM, SIGHUP) with its output in a file. Each time the target
and the log are what one file after the other would have left."""
import os
import re
import shutil
import signal
import subprocess
import unittest

from harness import (CANCELLED, TARGET, TEMPORARY_FILE, CopyCase, Exit, File, ReadBlocker, mount_tmpfs,
                     needs_root, posix_only, summary, until)
from test_targets import TargetCase

STATUS = re.compile(r'^Kopiere "(.*)"\.\.\.(OK\.|Fehler!)?$')


def held_data(test, rel):
    """The files under the folder `rel` with their data."""
    held = {}
    for folder, dirs, files in os.walk(test.tree.path(rel)):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                held[os.path.relpath(path, test.tree.path(rel))] = f.read()
    return held


class AnswerBOnATargetWithoutLetterCaseTest(TargetCase):
    def test_the_run_ends_at_the_question_with_large_files_under_way(self):
        # The walk gives a name in both letter cases, with large files among
        # small ones, into a folder the run makes: the answer B ends the run
        # at the second name, with every file before it in place, none after
        # it, and no temporary file.
        small = {f"f{i:02}.txt": File(f"klein {i}") for i in range(20)}
        data = {"A.txt": b"gross", "G.bin": os.urandom(5 << 20), "a.txt": os.urandom(4 << 20),
                "g.bin": os.urandom(5 << 20), "z.txt": b"z"}
        # The walk order that once hung the run: a RAM disk lists the newest
        # file first, so the files are made from the last to the first.
        order = ["A.txt", "G.bin", *small, "a.txt", "g.bin", "z.txt"]
        mount_tmpfs(self, self.tree.path("src"), "size=64m")
        os.makedirs(self.tree.path("src", "sub"))
        for name in reversed(order):
            with open(self.tree.path("src", "sub", name), "wb") as f:
                f.write(data[name] if name in data else small[name].data)
        self.assertEqual(self.files("src/sub"), order)
        seen = set()
        second = next(i for i, name in enumerate(order) if name.lower() in seen or seen.add(name.lower()))
        asked = order[second]
        for jobs in (None, "2", "1"):
            with self.subTest(jobs=jobs):
                target = self.mount(f"t{jobs}", "--nocase")
                lines = "".join(self.line(f"src/sub/{name}") for name in order[:second])
                expected = (self.header("src", target, recurse=True) + lines +
                            self.prompt(f"{target}/sub/{asked}", "B") + "\n" +
                            CANCELLED + summary(second + 1, second, 0))
                self.run_quenda([self.p("src"), self.p(target), "/V"], expected, stdin="b\n", rc=Exit.CANCELLED,
                                timeout=120, env={"QUENDA_JOBS": jobs} if jobs else None)
                want = {os.path.join("sub", name): (data[name] if name in data else small[name].data)
                        for name in order[:second]}
                self.assertEqual(held_data(self, target + ".data"), want)


@needs_root("mount a FAT image through fusefat")
@unittest.skipUnless(shutil.which("fusefat") and shutil.which("mkfs.vfat"), "needs fusefat and mkfs.vfat")
class FatCasePairTest(CopyCase):
    """A real FAT implementation in the loop: "A.txt" and "a.txt" are one name
    there, also where its lookups give every name an inode of its own."""

    def setUp(self):
        if TARGET.wine:
            self.skipTest("a FAT image through fusefat is a Linux mount; Windows reaches FAT through its own driver")
        super().setUp()

    def mount_fat(self, name):
        image, point = self.tree.path(name + ".img"), self.tree.path(name)
        os.makedirs(point)
        subprocess.run(["dd", "if=/dev/zero", f"of={image}", "bs=1M", "count=8"], check=True, capture_output=True)
        subprocess.run(["mkfs.vfat", image], check=True, capture_output=True)
        subprocess.run(["fusefat", "-o", "rw+", image, point], check=True, capture_output=True)
        self.addCleanup(subprocess.run, ["fusermount", "-u", point], capture_output=True)
        until(lambda: os.path.ismount(point), "the FAT image is mounted")
        return name

    def test_the_second_name_of_a_pair_gets_the_question_or_the_switch(self):
        data = {"A.txt": b"gross", "a.txt": b"klein", "b.txt": b"b"}
        self.tree.make("src", {name: File(value) for name, value in data.items()})
        order = self.files("src")
        first = min(("A.txt", "a.txt"), key=order.index)
        second = max(("A.txt", "a.txt"), key=order.index)
        cases = [
            # (switches, input, what the output holds, the target's files and data)
            (["/I"], "", None, {first: data[first], "b.txt": b"b"}),
            (["/A"], "", None, {first: data[second], "b.txt": b"b"}),
            (["/U"], "", None, {first: data[first], second.replace(".txt", "_2.txt"): data[second], "b.txt": b"b"}),
            ([], "i\n", "existiert bereits!", {first: data[first], "b.txt": b"b"}),
        ]
        n = 0
        for switches, answer, shown, files in cases:
            for jobs in (None, "1"):
                n += 1
                with self.subTest(switches=switches, jobs=jobs):
                    target = self.mount_fat(f"fat{n}")
                    result = TARGET.run([self.p("src"), self.p(target)] + switches, stdin=answer,
                                        env={"QUENDA_JOBS": jobs} if jobs else None)
                    # Every file's line says OK (the folder's own line is the
                    # business of its time and attributes on FAT).
                    file_lines = [line for line in result.text.splitlines()
                                  if line.startswith('Kopiere "') and not line.split("...")[0].endswith('\\"')]
                    self.assertTrue(file_lines and all(line.endswith("OK.") for line in file_lines), result.text)
                    self.assertNotIn("vergeben", result.stderr.decode(errors="replace"))
                    if shown:
                        self.assertIn(shown, result.text)
                    held = {}
                    for name in os.listdir(self.tree.path(target)):
                        with open(self.tree.path(target, name), "rb") as f:
                            held[name.lower() if name.lower() == first.lower() else name] = f.read()
                    self.assertEqual(held, {k.lower() if k.lower() == first.lower() else k: v for k, v in files.items()})


# The files of a nearly full target: one at a time, a1, a2 and z arrive and
# big fails for lack of room, whatever the order the walk gives them in.
FULL_TARGET = {"a1.bin": 3_000_000, "a2.bin": 3_000_000, "big.bin": 6_000_000, "z.txt": 6}


@needs_root("mount a small RAM disk")
class FullTargetTest(CopyCase):
    def test_what_arrives_on_a_full_target_is_what_one_at_a_time_leaves(self):
        self.tree.make("src", {name: File(os.urandom(size)) for name, size in FULL_TARGET.items()})
        order = self.files("src")
        outcomes = {}
        for run, jobs in enumerate(["1"] + [None] * 5 + ["2"] * 3):
            disk = mount_tmpfs(self, self.tree.path(f"voll{run}"), "size=8m,mode=0755")
            result = TARGET.run([self.p("src"), self.p(f"voll{run}")], env={"QUENDA_JOBS": jobs} if jobs else None)
            with self.subTest(run=run, jobs=jobs):
                lines = result.text.splitlines()
                ok = [name for name in order if self.line(f"src/{name}").rstrip("\n") in lines]
                failed = [name for name in order if self.line(f"src/{name}", "Fehler!").rstrip("\n") in lines]
                self.assertEqual(sorted(ok + failed), sorted(order),
                                 f"exit {result.rc}\n{result.text}\n{result.stderr.decode(errors='replace')}")
                self.assertEqual(sorted(os.listdir(disk)), sorted(ok), "the target holds the files said OK")
                outcomes.setdefault((tuple(ok), tuple(failed)), []).append(jobs)
        # Every run as the first, one at a time.
        self.assertEqual(len(outcomes), 1, outcomes)


@posix_only("signals of a POSIX process")
@needs_root("hold the program's read of a file (fanotify permission events)")
class EndedFromOutsideTest(CopyCase):
    """A run ended by a signal, its output in a file: the summary of a
    cancelled run, every line whole, and the target holds exactly the files
    whose lines say OK."""

    def start(self, box, jobs):
        names = [f"f{i:03}.bin" for i in range(40)]
        self.tree.make(f"{box}/src", {name: File(os.urandom(20_000)) for name in names})
        order = self.files(f"{box}/src")
        held = order[10]
        blocker = ReadBlocker(self.tree.path(box, "src", held))
        self.addCleanup(blocker.release)
        log = open(self.tree.path(f"{box}.log"), "wb")
        self.addCleanup(log.close)
        command = TARGET.command([self.p(f"{box}/src"), self.p(f"{box}/dst")])
        env = dict(os.environ, **({"QUENDA_JOBS": jobs} if jobs else {}))
        os.makedirs(self.tree.path(box, "dst"))
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.PIPE, env=env,
                                cwd=self.tree.root)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.assertEqual(blocker.wait(), proc.pid)
        return proc, blocker, order

    def delivered(self, proc, number):
        """Whether the signal sent is no longer pending: the process has taken it."""
        bit = 1 << (number - 1)
        for task in os.listdir(f"/proc/{proc.pid}/task"):
            try:
                with open(f"/proc/{proc.pid}/task/{task}/status") as f:
                    for line in f:
                        if line.startswith(("SigPnd:", "ShdPnd:")) and int(line.split()[1], 16) & bit:
                            return False
            except FileNotFoundError:
                continue
        return True

    def check_log_against_target(self, box, order, text):
        lines = text.splitlines()
        self.assertEqual(lines[-2], CANCELLED.rstrip("\n"))
        ok = []
        for line in lines:
            found = STATUS.match(line)
            if found:
                self.assertEqual(found.group(2), "OK.", line)
                ok.append(found.group(1).rsplit("\\", 1)[1])
        self.assertEqual(ok, order[:len(ok)], "lines in walk order, none left out")
        self.assertEqual(lines[-1], summary(len(ok), len(ok), 0).rstrip("\n"))
        self.assertEqual(sorted(os.listdir(self.tree.path(box, "dst"))), sorted(ok),
                         "the target holds exactly the files whose lines say OK")
        for name in ok:
            with open(self.tree.path(box, "src", name), "rb") as a, open(self.tree.path(box, "dst", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        return len(ok)

    def test_a_signal_ends_the_run_as_escape_does(self):
        n = 0
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for jobs in (None, "1"):
                n += 1
                box = f"b{n}"
                with self.subTest(signal=number.name, jobs=jobs):
                    proc, blocker, order = self.start(box, jobs)
                    # The signal is pending once kill returns: the program's
                    # main thread, where everything is placed, takes it
                    # before it does anything else.
                    os.kill(proc.pid, number)
                    blocker.release()
                    proc.wait(timeout=60)
                    self.assertEqual(proc.returncode, Exit.CANCELLED, proc.stderr.read())
                    with open(self.tree.path(f"{box}.log"), "rb") as f:
                        text = f.read().decode(TARGET.encoding).replace("\r\n", "\n")
                    ok = self.check_log_against_target(box, order, text)
                    self.assertLessEqual(ok, 11, "the run ended at the held file or before it")

    def test_a_signal_stops_a_large_file_copied_on_the_programs_own_thread(self):
        # One copy at a time, the output in a file: the program copies on its
        # own thread, which hears nothing during the copy. Ctrl+C all the
        # same stops the large file within its copy, as Escape does.
        # Larger than one step of the system's copy (32 MiB), between which
        # the copy looks whether to stop.
        self.tree.make("gross/src", {"gross.bin": File(os.urandom(80 << 20)), "z.txt": "Z"})
        blocker = ReadBlocker(self.tree.path("gross", "src", "gross.bin"))
        self.addCleanup(blocker.release)
        os.makedirs(self.tree.path("gross", "dst"))
        with open(self.tree.path("gross.log"), "wb") as log:
            proc = subprocess.Popen(TARGET.command([self.p("gross/src"), self.p("gross/dst")]),
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.PIPE,
                                    env=dict(os.environ, QUENDA_JOBS="1"), cwd=self.tree.root)
            self.addCleanup(lambda: proc.poll() is None and proc.kill())
            self.assertEqual(blocker.wait(), proc.pid)
            os.kill(proc.pid, signal.SIGINT)
            blocker.release()
            proc.wait(timeout=60)
        self.assertEqual(proc.returncode, Exit.CANCELLED, proc.stderr.read())
        with open(self.tree.path("gross.log"), "rb") as f:
            lines = f.read().decode(TARGET.encoding).splitlines()
        self.assertEqual(lines[-3:], [f'Kopiere "{self.p("gross/src/gross.bin")}"...', CANCELLED.rstrip("\n"),
                                      summary(1, 0, 0).rstrip("\n")])
        self.assertEqual(os.listdir(self.tree.path("gross", "dst")), [])

    def test_a_second_ctrl_c_ends_at_once_without_temporary_files(self):
        proc, blocker, order = self.start("zwei", None)
        os.kill(proc.pid, signal.SIGINT)
        until(lambda: self.delivered(proc, signal.SIGINT), "the first Ctrl+C to be taken")
        os.kill(proc.pid, signal.SIGINT)
        # The copy of the held file is still held: the process ends all the same.
        proc.wait(timeout=60)
        blocker.release()
        self.assertEqual(proc.returncode, -signal.SIGINT)
        names = os.listdir(self.tree.path("zwei", "dst"))
        self.assertFalse([name for name in names if TEMPORARY_FILE.match(name)], names)
        self.assertTrue(set(names) <= set(order[:10]), names)


if __name__ == "__main__":
    unittest.main()
