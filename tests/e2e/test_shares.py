"""A share that goes away while the program copies onto it: our FUSE test
file system (tests/fuse/quenda_testfs.c) fails every call with a chosen errno
for a chosen time, from the moment a chosen number of bytes has been written,
and counts the bytes written. Runs natively where FUSE can be mounted."""
import errno
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import ATTRIBUTES_NOT_CARRIED, IN_USE, TARGET, WINE64, CopyCase, Exit, File, help_text, summary
from terminal import TerminalCase
from test_targets import TargetCase

# The lines on standard error (no console) when a wait begins and ends.
WAIT_BEGINS = re.compile(r"^Keine Verbindung \((?P<reason>[^)]*)\), es wird bis zu (?P<total>\d+) s gewartet\.\.\.$")
WAIT_BACK = re.compile(r"^Verbindung wieder da nach \d+ s\.$")
WAIT_GIVEN_UP = re.compile(r"^Nach (?P<waited>\d+) s nicht mehr gewartet\.$")
TARGET_GONE = "Das Ziel ist nicht mehr erreichbar, der Lauf wurde beendet!\n"

REASONS = {
    errno.ENOTCONN: "Netzwerkverbindung getrennt",
    errno.EIO: "Ein-/Ausgabefehler",
    errno.EHOSTDOWN: "Rechner nicht erreichbar",
}


class ShareCase(TargetCase):
    def mount_share(self, name):
        """Mounts the test file system with its fault control and byte count;
        answers the mount's name."""
        self.control = self.tree.path(name + ".control")
        self.count = self.tree.path(name + ".count")
        return self.mount(name, "--fault-control=" + self.control, "--count-file=" + self.count)

    def share_goes_away(self, error, seconds, after_bytes):
        """From the moment `after_bytes` more bytes are written, every call
        fails with `error` for `seconds`."""
        with open(self.control + ".new", "w") as f:
            f.write(f"{error} {seconds} {after_bytes}\n")
        os.replace(self.control + ".new", self.control)

    def bytes_written(self):
        with open(self.count) as f:
            return int(f.read())

    def stderr_lines(self, result):
        """Standard error's lines; a reason, which names its file there, by its
        text alone."""
        lines = result.stderr.decode(TARGET.encoding, "replace").split(TARGET.line_end)[:-1]
        return [re.sub(r'^  ".*": ', "  ", line) for line in lines]


def digest(path):
    hasher = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            hasher.update(block)
    return hasher.hexdigest()


class ShareAwayTest(ShareCase):
    def test_share_away_for_three_seconds_among_200_small_files(self):
        size = 1000
        self.tree.make("src", {f"d{n:03}.txt": File(bytes([n % 251]) * size) for n in range(200)})
        names = self.files("src")
        for error in (errno.ENOTCONN, errno.EIO, errno.EHOSTDOWN):
            with self.subTest(error=errno.errorcode[error]):
                target = self.mount_share(f"share_{error}")
                # Away after the 50th file's data.
                self.share_goes_away(error, 3, 50 * size)
                result = TARGET.run([self.p("src"), self.p(target)], timeout=120)
                self.assertEqual(result.stdout, TARGET.expect(TARGET.banner() + self.header("src", target) + "".join(
                    self.line(f"src/{n}") for n in names) + summary(200, 200, 0)))
                self.assertEqual(result.rc, Exit.DONE)
                said = self.stderr_lines(result)
                self.assertEqual(len(said), 2, said)
                begins = WAIT_BEGINS.match(said[0])
                self.assertTrue(begins, said)
                self.assertEqual(begins["reason"], REASONS[error])
                self.assertEqual(begins["total"], "120")
                self.assertRegex(said[1], WAIT_BACK)
                # Every file once, with its data; no temporary file (checked
                # at the end of every test).
                self.assertEqual(sorted(os.listdir(self.tree.path(target + ".data"))), sorted(names))
                for n in names:
                    with open(self.tree.path(target + ".data", n), "rb") as f:
                        self.assertEqual(f.read(), bytes([int(n[1:4]) % 251]) * size, n)

    def test_share_that_stays_away_ends_the_run_with_one_message(self):
        size = 1000
        self.tree.make("src", {f"d{n:03}.txt": File(b"x" * size) for n in range(100)})
        names = self.files("src")
        target = self.mount_share("share")
        self.share_goes_away(errno.ENOTCONN, 3600, 20 * size)
        result = TARGET.run([self.p("src"), self.p(target), "/W:2"], timeout=60, env={"QUENDA_JOBS": "1"})
        out = result.stdout.decode(TARGET.encoding).replace("\r\n", "\n")
        banner = TARGET.banner() + self.header("src", target)
        self.assertTrue(out.startswith(banner), out)
        lines = out[len(banner):].splitlines(keepends=True)
        # The files before it in place and OK., the one that waited failed,
        # then the run ends at the next one with one message.
        ok = [line for line in lines if line.endswith("...OK.\n")]
        self.assertEqual(ok, [self.line(f"src/{n}") for n in names[:len(ok)]])
        self.assertGreaterEqual(len(ok), 10)
        rest = lines[len(ok):]
        self.assertEqual(rest[0], self.line(f"src/{names[len(ok)]}", "Fehler!"))
        self.assertEqual(rest[-2:], [TARGET_GONE, summary(len(ok) + 2, len(ok), 1)])
        self.assertEqual(rest[1:-2], [self.line(f"src/{names[len(ok) + 1]}", "")])
        self.assertEqual(result.rc, Exit.FAILED)
        said = self.stderr_lines(result)
        self.assertRegex(said[0], WAIT_BEGINS)
        self.assertEqual(WAIT_GIVEN_UP.match(said[1])["waited"], "2")
        self.assertEqual(said[2:], ["  " + REASONS[errno.ENOTCONN]])
        # The share back: the files before it are there, with their data.
        self.share_goes_away(errno.ENOTCONN, 0, 0)
        for n in names[:len(ok)]:
            with open(self.tree.path(target, n), "rb") as f:
                self.assertEqual(f.read(), b"x" * size)
        # What stayed behind while the share was away is its temporary files.
        for n in os.listdir(self.tree.path(target + ".data")):
            if n not in names[:len(ok)]:
                os.remove(self.tree.path(target + ".data", n))

    def test_share_that_stays_away_with_copies_side_by_side(self):
        size = 1000
        self.tree.make("src", {f"d{n:03}.txt": File(b"y" * size) for n in range(300)})
        target = self.mount_share("share")
        # Copies run ahead of their placement by up to a few dozen files: the
        # share goes away once far more than those have been written.
        self.share_goes_away(errno.EHOSTDOWN, 3600, 150 * size)
        result = TARGET.run([self.p("src"), self.p(target), "/W:2"], timeout=60, env={"QUENDA_JOBS": "4"})
        self.assertEqual(result.rc, Exit.FAILED)
        lines = result.stdout.decode(TARGET.encoding).replace("\r\n", "\n").splitlines(keepends=True)
        # One message instead of a line for every file left; the one file that
        # waited the wait out failed; the copies under way beside the one the
        # run ended at are neither shown nor counted, but for one whose line
        # had begun.
        self.assertEqual(lines.count(TARGET_GONE), 1)
        self.assertEqual(lines[-2], TARGET_GONE)
        copied = [line for line in lines if line.endswith("...OK.\n")]
        failed = [line for line in lines if line.endswith("...Fehler!\n")]
        unended = [line for line in lines if line.startswith('Kopiere "') and line.endswith("...\n")]
        self.assertGreaterEqual(len(copied), 10)
        # A file placed just before the share went away may have lost the
        # look at its time with it: its line says so, and it counts in Fehler.
        self.assertIn(len(failed), (1, 2), lines)
        self.assertIn(len(unended), (1, 2), lines)
        self.assertEqual(lines[-1], summary(len(copied) + len(failed) + len(unended), len(copied), len(failed)))
        self.share_goes_away(errno.EHOSTDOWN, 0, 0)
        for line in copied:
            name = line.split("\\")[-1].split('"')[0]
            with open(self.tree.path(target, name), "rb") as f:
                self.assertEqual(f.read(), b"y" * size)
        for n in os.listdir(self.tree.path(target + ".data")):
            if n.startswith(".quenda-"):
                os.remove(self.tree.path(target + ".data", n))

    def test_no_waiting_with_w0(self):
        self.tree.make("src", {f"d{n:02}.txt": File(b"x" * 1000) for n in range(10)})
        target = self.mount_share("share")
        self.share_goes_away(errno.ENOTCONN, 3600, 0)
        result = TARGET.run([self.p("src"), self.p(target), "/W:0"], timeout=30, env={"QUENDA_JOBS": "1"})
        names = self.files("src")
        self.assertEqual(result.stdout, TARGET.expect(
            TARGET.banner() + self.header("src", target) + self.line(f"src/{names[0]}", "Fehler!")
            + self.line(f"src/{names[1]}", "") + TARGET_GONE + summary(2, 0, 1)))
        self.assertEqual(self.stderr_lines(result), ["  " + REASONS[errno.ENOTCONN]])
        self.assertEqual(result.rc, Exit.FAILED)
        self.share_goes_away(errno.ENOTCONN, 0, 0)


def make_large(path, size):
    """A file of `size` bytes whose every MiB differs from the others."""
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for n in range(size >> 20):
            f.write(n.to_bytes(8, "little") + block[8:])


RESUMABLE = re.compile(r"^\.quenda-r[0-9a-f]{12}-[0-9a-f]{12}\.tmp$")


class LargeFileTest(ShareCase):
    def test_share_away_during_a_large_file_goes_on_where_it_stopped(self):
        size = 256 << 20
        os.makedirs(self.tree.path("src"))
        make_large(self.tree.path("src", "gross.bin"), size)
        target = self.mount_share("share")
        self.share_goes_away(errno.ENOTCONN, 3, 128 << 20)
        result = TARGET.run([self.p("src"), self.p(target)], timeout=300)
        self.assertEqual(result.stdout, TARGET.expect(
            TARGET.banner() + self.header("src", target) + self.line("src/gross.bin") + summary(1, 1, 0)))
        self.assertEqual(result.rc, Exit.DONE)
        said = self.stderr_lines(result)
        self.assertEqual(len(said), 2, said)
        self.assertRegex(said[0], WAIT_BEGINS)
        self.assertRegex(said[1], WAIT_BACK)
        self.assertEqual(digest(self.tree.path(target + ".data", "gross.bin")), digest(self.tree.path("src", "gross.bin")))
        self.assertLessEqual(self.bytes_written(), size * 1.1)
        self.assertEqual(os.listdir(self.tree.path(target + ".data")), ["gross.bin"])

    def test_run_ended_while_the_share_was_away_goes_on_in_the_next_run(self):
        size = 32 << 20
        os.makedirs(self.tree.path("src"))
        source = self.tree.path("src", "gross.bin")
        make_large(source, size)
        for changed in (False, True):
            with self.subTest(source_changed=changed):
                target = self.mount_share(f"share{int(changed)}")
                backing = self.tree.path(target + ".data")
                self.share_goes_away(errno.ENOTCONN, 3600, 20 << 20)
                result = TARGET.run([self.p("src"), self.p(target), "/W:1"], timeout=60)
                # The target folder was there before the run: it is left as it is.
                self.assertEqual(result.stdout, TARGET.expect(
                    TARGET.banner() + self.header("src", target) + self.line("src/gross.bin", "Fehler!")
                    + summary(1, 0, 1)))
                self.assertEqual(result.rc, Exit.FAILED)
                said = self.stderr_lines(result)
                self.assertRegex(said[0], WAIT_BEGINS)
                self.assertRegex(said[1], WAIT_GIVEN_UP)
                self.assertEqual(said[2:], ["  " + REASONS[errno.ENOTCONN]])
                # The share back: what arrived waits in the temporary file.
                self.share_goes_away(errno.ENOTCONN, 0, 0)
                kept = os.listdir(backing)
                self.assertEqual(len(kept), 1, kept)
                self.assertRegex(kept[0], RESUMABLE)
                first = self.bytes_written()
                self.assertGreaterEqual(os.path.getsize(os.path.join(backing, kept[0])), 20 << 20)
                if changed:
                    os.utime(source, ns=(1_600_000_000_000_000_000,) * 2)
                self.run_quenda([self.p("src"), self.p(target)],
                                self.header("src", target) + self.line("src/gross.bin") + summary(1, 1, 0))
                self.assertEqual(os.listdir(backing), ["gross.bin"])
                self.assertEqual(digest(os.path.join(backing, "gross.bin")), digest(source))
                # Unchanged, the copy went on from the temporary file; changed,
                # it started over.
                if changed:
                    self.assertGreaterEqual(self.bytes_written() - first, size)
                else:
                    self.assertLessEqual(self.bytes_written(), size * 1.1)


HOLD_FILE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine", "hold_file.c")
_holder = {}


def hold_file_program():
    """The Windows helper that holds a file (tests/wine/hold_file.c), built
    here with mingw-w64; None with the reason why not."""
    if "program" not in _holder:
        compiler = shutil.which("x86_64-w64-mingw32-gcc")
        if not compiler:
            _holder.update(program=None, why="mingw-w64 is missing (Debian: gcc-mingw-w64-x86-64)")
        else:
            built = os.path.join(tempfile.mkdtemp(prefix="quenda-holder-"), "hold_file.exe")
            made = subprocess.run([compiler, "-O1", "-municode", "-o", built, HOLD_FILE_SOURCE],
                                  capture_output=True, text=True)
            _holder.update(program=built if made.returncode == 0 else None, why="cannot build: " + made.stderr[-300:])
    return _holder["program"], _holder["why"]


@unittest.skipUnless(TARGET.wine, "Windows' sharing modes: another program holds the file")
class HeldFileTest(CopyCase):
    def test_file_another_program_holds_is_copied_once_it_is_let_go(self):
        program, why = hold_file_program()
        if not program:
            self.skipTest(why)
        self.tree.make("src", {"a.txt": "Inhalt"})
        os.makedirs(self.tree.path("dst"))
        release = self.tree.path("frei")
        holder = subprocess.Popen([WINE64, program, self.p("src/a.txt"), TARGET.path(release)],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  env=TARGET.environment())
        self.addCleanup(holder.wait, 60)
        self.addCleanup(lambda: open(release, "a").close())
        self.assertEqual(holder.stdout.readline().strip(), b"gehalten")
        proc = subprocess.Popen(TARGET.command([self.p("src"), self.p("dst")]), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=TARGET.environment(),
                                start_new_session=True)
        # The program says it waits; then the other program lets go.
        first = proc.stderr.readline().decode(TARGET.encoding)
        open(release, "w").close()
        out, rest = proc.communicate(timeout=60)
        # The wait is short and names the file: a log tells which one held the run up.
        self.assertEqual(first, f'"{self.p("src/a.txt")}": {IN_USE}, es wird bis zu 10 s gewartet...\r\n')
        self.assertRegex(rest.decode(TARGET.encoding), r"^Datei wieder frei nach \d+ s\.\r\n$")
        self.assertEqual(out, TARGET.expect(TARGET.banner() + self.header("src", "dst") + self.line("src/a.txt")
                                            + summary(1, 1, 0)))
        self.assertEqual(proc.returncode, Exit.DONE)
        with open(self.tree.path("dst", "a.txt")) as f:
            self.assertEqual(f.read(), "Inhalt")

    def test_file_held_for_long_fails_after_its_short_wait(self):
        # A file held for good (an open document) holds up the run for its
        # own short wait, never for the two minutes of a share; /W shortens it.
        program, why = hold_file_program()
        if not program:
            self.skipTest(why)
        self.tree.make("src", {"a.txt": "Inhalt", "b.txt": "B"})
        release = self.tree.path("frei")
        holder = subprocess.Popen([WINE64, program, self.p("src/a.txt"), TARGET.path(release)],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  env=TARGET.environment())
        self.addCleanup(holder.wait, 60)
        self.addCleanup(lambda: open(release, "a").close())
        self.assertEqual(holder.stdout.readline().strip(), b"gehalten")
        for switches, seconds in (([], 10), (["/W:2"], 2)):
            with self.subTest(switches=switches):
                target = f"dst{seconds}"
                os.makedirs(self.tree.path(target))
                result = TARGET.run([self.p("src"), self.p(target)] + switches)
                errors = result.stderr.decode(TARGET.encoding)
                self.assertRegex(errors, "^" + re.escape(f'"{self.p("src/a.txt")}": {IN_USE}, es wird bis zu {seconds} '
                                                         f's gewartet...\r\n') + r"Nach \d+ s nicht mehr gewartet\.\r\n")
                self.assertEqual(result.rc, Exit.FAILED)
                self.assertTrue(os.path.isfile(self.tree.path(target, "b.txt")))
                self.assertFalse(os.path.exists(self.tree.path(target, "a.txt")))


class ConsoleWaitTest(ShareCase, TerminalCase):
    def test_console_line_shows_the_wait_and_escape_ends_it(self):
        self.tree.make("src", {f"d{n:02}.txt": File(b"x" * 1000) for n in range(20)})
        target = self.mount_share("share")
        self.share_goes_away(errno.ENOTCONN, 3600, 5 * 1000)
        term = self.open_terminal(rows=40, cols=200)
        term.start(TARGET.command([self.p("src"), self.p(target)]), cwd=self.tree.root)
        # The line of the file under way tells how long the run has waited.
        waiting = re.compile(r'^Kopiere "[^"]*"\.\.\. wartet auf Verbindung \((\d+) s\)$')
        term.wait_until(lambda lines: any(waiting.match(line) and int(waiting.match(line)[1]) >= 1 for line in lines),
                        "the wait shown on the line")
        term.send("Escape")
        self.assertEqual(term.wait_for_exit(), Exit.CANCELLED)
        shown = term.transcript()
        self.assertFalse([line for line in shown if "wartet" in line], shown)
        self.assertIn("Es wurde durch den Benutzer abgebrochen!", shown)
        self.share_goes_away(errno.ENOTCONN, 0, 0)
        # What the run left of the copies it stopped goes.
        for n in os.listdir(self.tree.path(target + ".data")):
            if n.startswith(".quenda-"):
                os.remove(self.tree.path(target + ".data", n))


class WaitSwitchTest(CopyCase):
    def test_wait_switch_takes_seconds_from_0_to_a_day(self):
        self.tree.make("src", {"a.txt": "a"})
        # A copy with each of them: nothing waits when nothing fails.
        for n, switch in enumerate(["/W:0", "/w:5", "/W:86400", "/W:007"]):
            with self.subTest(switch=switch):
                os.makedirs(self.tree.path(f"ziel{n}"))
                self.run_quenda([self.p("src"), self.p(f"ziel{n}"), switch],
                                self.header("src", f"ziel{n}") + self.line("src/a.txt") + summary(1, 1, 0))
        out_of_range = 'Der Wert von "/W" muss zwischen 0 und 86400 liegen!\n'
        for switch, message in [("/W", out_of_range), ("/W:", out_of_range), ("/W:-1", out_of_range),
                                ("/W:86401", out_of_range), ("/W:99999", out_of_range), ("/W:1x", out_of_range),
                                ("/W:99999999999", out_of_range), ("/Wx", 'Der Parameter "/Wx" existiert nicht!\n')]:
            with self.subTest(switch=switch):
                self.run_quenda([self.p("src"), self.p("neu"), switch], help_text() + message, rc=Exit.NOT_STARTED)
        self.assertFalse(os.path.exists(self.tree.path("neu")))
