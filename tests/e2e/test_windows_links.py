"""Windows under Wine: below the run's two folders nothing is reached through
a link that stands where a folder should, and temporary files of a copy
under way are held so that the next run tells them from those a killed
Quenda.exe left behind, and removes only those.

Wine shows a Linux link to a folder as a link (a reparse point) in its
folder's listing, and opens it as the folder it leads to; a Linux link to a
file it shows as a plain file. So a link to a folder in the target is what
these tests can show; links to files, junctions and mount points Wine cannot
make."""
import os
import signal
import struct
import subprocess
import unittest

from harness import (ATTRIBUTES_NOT_CARRIED, TARGET, TEMPORARY_FILE, TIME_NOT_CARRIED, WINE64, CopyCase, Exit, File,
                     ReadBlocker, assert_tree_equal, needs_root, snapshot, summary)
from test_shares import hold_file_program

FOLDER_REPLACED = "Ordner wurde während des Kopierens ersetzt"
# A target folder whose time and attributes could not be given: the reason
# its own line gives.
FOLDER_END = frozenset({FOLDER_REPLACED, TIME_NOT_CARRIED, ATTRIBUTES_NOT_CARRIED})


def left_behind(path):
    """Said on standard error for a temporary file a killed run left."""
    return f'Temporäre Datei eines abgebrochenen Laufs entfernt: "{path}"\n'


@unittest.skipUnless(TARGET.wine, "Windows' reparse points, as Wine shows Linux links to folders")
class LinkInTheTargetTest(CopyCase):

    def test_nothing_is_written_where_a_link_in_the_target_leads(self):
        # The target holds a link where the source has a folder, at the top or
        # deeper down: every file below it fails with the reason, what the link
        # leads to is left as it was (with /A a file of the same name there
        # too), and the rest of the tree is copied.
        cases = [
            # (the folder the link stands at, the files below it in the source)
            ("sub", ["sub/b.txt", "sub/c.txt"]),
            ("tief/unten", ["tief/unten/d.txt"]),
        ]
        for i, (at, below) in enumerate(cases):
            with self.subTest(at=at):
                box = f"fall{i}"
                tree = {"a.txt": "A", "tief": {"t.txt": "T"}}
                for rel in below:
                    parts = rel.split("/")
                    level = tree
                    for part in parts[:-1]:
                        level = level.setdefault(part, {})
                    level[parts[-1]] = File("neu " + parts[-1])
                self.tree.make(f"{box}/src", tree)
                self.tree.make(f"{box}/draussen", {"b.txt": File("fest"), "d.txt": File("fest")})
                outside = snapshot(self.tree.path(box, "draussen"))
                self.tree.make(f"{box}/dst", {"tief": {}} if at.startswith("tief/") else {})
                depth = at.count("/") + 1
                os.symlink("../" * depth + "draussen", self.tree.path(box, "dst", at))
                src = f"{box}/src"
                lines = [self.line(f"{src}/a.txt"), self.line(f"{src}/tief/t.txt")]
                failed = [self.line(f"{src}/{rel}", "Fehler!") for rel in below]
                # The folder that could not be given its time and attributes.
                folder_line = f'Kopiere "{self.p(f"{src}/{at}", True)}"...Fehler!\n'
                result = TARGET.run([self.p(src), self.p(f"{box}/dst"), "/V", "/A"])
                out = result.text
                for line in lines + failed:
                    self.assertIn(line, out)
                self.assertIn(folder_line, out)
                errors = result.stderr.decode(TARGET.encoding).replace("\r\n", "\n")
                for rel in below:
                    self.assertIn(f'  "{self.p(f"{src}/{rel}")}": {FOLDER_REPLACED}\n', errors)
                folder_reason = [line for line in errors.splitlines() if line.startswith(f'  "{self.p(f"{src}/{at}", True)}": ')]
                self.assertEqual(len(folder_reason), 1, errors)
                self.assertIn(folder_reason[0].split('": ', 1)[1], FOLDER_END)
                self.assertTrue(out.endswith(summary(2 + len(below), 2, len(below))), out)
                self.assertEqual(result.rc, Exit.FAILED)
                assert_tree_equal(self, snapshot(self.tree.path(box, "draussen")), outside, "where the link leads")
                self.assertEqual(os.readlink(self.tree.path(box, "dst", at)), "../" * depth + "draussen")
                with open(self.tree.path(box, "dst", "a.txt")) as f:
                    self.assertEqual(f.read(), "A")
                with open(self.tree.path(box, "dst", "tief", "t.txt")) as f:
                    self.assertEqual(f.read(), "T")

    def test_a_link_the_source_lists_is_walked_as_its_folder(self):
        # In the source a link to a folder is walked, as Windows always walks
        # them: it stands there as the run lists it.
        self.tree.make("src", {"a.txt": "A"})
        self.tree.make("aussen", {"x.txt": File("X")})
        os.symlink("../aussen", self.tree.path("src", "zu"))
        self.tree.make("dst", {})
        self.run_quenda([self.p("src"), self.p("dst"), "/V"],
                        self.header("src", "dst", recurse=True) + self.line("src/a.txt") + self.line("src/zu/x.txt")
                        + summary(2, 2, 0))
        with open(self.tree.path("dst", "zu", "x.txt")) as f:
            self.assertEqual(f.read(), "X")
        self.assertFalse(os.path.islink(self.tree.path("dst", "zu")))


@unittest.skipUnless(TARGET.wine, "Windows' sharing rules: a copy holds its temporary file without delete shared")
class LeftTemporaryFileOnWindowsTest(CopyCase):

    STALE = ".quenda-0123456789ab.tmp"

    def assert_no_temporary_files(self):
        # The file a link named like a temporary file leads to is no
        # temporary file of the program's.
        for folder, dirs, files in os.walk(self.tree.root):
            for name in dirs + files:
                if not os.path.islink(os.path.join(folder, name)):
                    self.assertNotRegex(name, TEMPORARY_FILE, f"left behind in {folder}")

    def hold(self, path):
        """Another program holds the file open without sharing, until the test ends."""
        program, why = hold_file_program()
        if not program:
            self.skipTest(why)
        release = path + ".frei"
        holder = subprocess.Popen([WINE64, program, TARGET.path(path), TARGET.path(release)],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  env=TARGET.environment())
        self.assertEqual(holder.stdout.readline().strip(), b"gehalten")

        def let_go():
            open(release, "w").close()
            holder.wait(60)
            os.remove(release)
        self.addCleanup(lambda: holder.poll() is None and let_go())
        return let_go

    def test_left_files_removed_held_ones_kept(self):
        self.tree.make("src", {"a.txt": "A", "unter": {"b.txt": "B"}})
        stale = self.STALE
        self.tree.make("draussen", {"fest.txt": File("fest")})
        cases = [
            # (files in the target before, the one held, read-only ones, switches, files removed)
            ({stale: "alt"}, None, [], [], [stale]),
            ({stale: "alt"}, None, [stale], [], [stale]),
            ({stale: "alt", ".quenda-00000000000f.tmp": "alt"}, ".quenda-00000000000f.tmp", [], [], [stale]),
            ({"unter": {stale: "alt"}}, None, [], ["/V"], ["unter/" + stale]),
        ]
        for i, (before, held, read_only, switches, removed) in enumerate(cases):
            with self.subTest(before=sorted(before), held=held, read_only=read_only, switches=switches):
                target = f"ziel{i}"
                self.tree.make(target, before)
                for name in read_only:
                    os.chmod(self.tree.path(target, name), 0o444)
                let_go = self.hold(self.tree.path(target, held)) if held else None
                result = TARGET.run([self.p("src"), self.p(target)] + switches)
                self.assertEqual(result.rc, Exit.DONE, result.text)
                said = result.stderr.decode(TARGET.encoding).replace("\r\n", "\n").splitlines(keepends=True)
                self.assertEqual(sorted(said), sorted(left_behind(self.p(f"{target}/{rel}")) for rel in removed))
                for rel in removed:
                    self.assertFalse(os.path.exists(self.tree.path(target, rel)), rel)
                if held:
                    self.assertTrue(os.path.exists(self.tree.path(target, held)), "a held file stays")
                    let_go()
                    again = TARGET.run([self.p("src"), self.p(target), "/A"] + switches)
                    self.check_errors(again, left_behind(self.p(f"{target}/{held}")))
                else:
                    # Said once: the next run finds nothing more to remove.
                    again = TARGET.run([self.p("src"), self.p(target), "/A"] + switches)
                    self.check_errors(again, "")

    def test_a_link_named_like_a_temporary_file_leaves_what_it_leads_to(self):
        self.tree.make("src", {"a.txt": "A"})
        self.tree.make("draussen", {"fest.txt": File("fest")})
        outside = snapshot(self.tree.path("draussen"))
        self.tree.make("ziel", {})
        os.symlink("../draussen/fest.txt", self.tree.path("ziel", self.STALE))
        result = TARGET.run([self.p("src"), self.p("ziel")])
        self.assertEqual(result.rc, Exit.DONE)
        assert_tree_equal(self, snapshot(self.tree.path("draussen")), outside, "where the link leads")

    @needs_root("hold a copy's read with fanotify")
    def test_killed_copy_left_for_the_next_run(self):
        # One Quenda.exe copies, held at its read of the source; another one
        # into the same folder leaves its temporary file alone. Killed (as
        # taskkill /F kills it), it leaves the file, which the next run removes.
        self.tree.make("src", {"gross.bin": os.urandom(200 << 10)})
        self.tree.make("klein", {"k.txt": "K"})
        self.tree.make("ziel", {})
        blocker = ReadBlocker(self.tree.path("src", "gross.bin"))
        self.addCleanup(blocker.release)
        proc = subprocess.Popen(TARGET.command([self.p("src"), self.p("ziel")]), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=TARGET.environment(),
                                start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and os.killpg(proc.pid, signal.SIGKILL))
        # Held at the first read once its temporary file is there (Wine may
        # read the start of a file it opens).
        for _ in range(8):
            blocker.wait(timeout=60)
            temporary = [n for n in os.listdir(self.tree.path("ziel")) if TEMPORARY_FILE.match(n)]
            if temporary:
                break
            os.write(blocker.fd, struct.pack("iI", blocker.event_fd, ReadBlocker.FAN_ALLOW))
            os.close(blocker.event_fd)
            blocker.event_fd = -1
        self.assertEqual(len(temporary), 1, "the copy is under way")
        result = TARGET.run([self.p("klein"), self.p("ziel")])
        self.check_errors(result, "")
        self.assertEqual(result.rc, Exit.DONE)
        self.assertIn(temporary[0], os.listdir(self.tree.path("ziel")))
        os.killpg(proc.pid, signal.SIGKILL)
        blocker.release()
        proc.communicate(timeout=60)
        # The system closes what the killed program held: its file is left.
        self.assertIn(temporary[0], os.listdir(self.tree.path("ziel")))
        result = TARGET.run([self.p("klein"), self.p("ziel"), "/A"])
        self.check_errors(result, left_behind(self.p(f"ziel/{temporary[0]}")))
        self.assertEqual(result.rc, Exit.DONE)
        self.assertEqual(sorted(os.listdir(self.tree.path("ziel"))), ["k.txt"])


if __name__ == "__main__":
    unittest.main()
