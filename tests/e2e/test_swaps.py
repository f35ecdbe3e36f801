"""Folders and files swapped by another user while a run of root goes on.

Root copies from or into folders that another user (nobody) may write. While
a source file's read is held (a fanotify permission event: the run is then
in the middle of that file's copy, its folders reached), that user renames a
folder of the run and puts a symbolic link to a folder only root may read in
its place, or swaps a file for a link. Nothing of the run may reach where
the link leads: no file read from there, none written there, no mode or time
set there. A renamed target folder still takes its files; a swapped source
folder or file fails with its own reason."""
import os
import shutil
import subprocess
import unittest

from harness import (DEFAULT_MTIME_NS, OLD_MTIME_NS, TARGET, CopyCase, File, ReadBlocker, Result, needs_root,
                     posix_only, snapshot, summary)

NOBODY = 65534
AS_NOBODY = ("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups")
FOLDER_REPLACED = "Ordner wurde während des Kopierens ersetzt"
FILE_REPLACED = "Datei wurde während des Kopierens ersetzt"


@posix_only("swaps folders for symbolic links as another POSIX user (setpriv)")
@needs_root("copy as root while another user swaps the folders")
@unittest.skipUnless(shutil.which("setpriv"), "needs setpriv to act as nobody")
class SwappedFoldersTest(CopyCase):

    def setUp(self):
        super().setUp()
        # nobody must reach the test's folders at all.
        os.chmod(self.tree.root, 0o755)
        # Only root may look into it; a file of root's stands there.
        self.tree.make("geheim", {"k.txt": File("root allein", 0o600, OLD_MTIME_NS),
                                  "geheim.txt": File("streng geheim", 0o600, OLD_MTIME_NS)})
        os.chmod(self.tree.path("geheim"), 0o700)
        os.utime(self.tree.path("geheim"), ns=(OLD_MTIME_NS, OLD_MTIME_NS))
        self.secret = snapshot(self.tree.path("geheim"))

    def as_nobody(self, script):
        subprocess.run(AS_NOBODY + ("sh", "-ec", script), cwd=self.tree.root, check=True)

    def owned_by_nobody(self, rel):
        for folder, subfolders, files in os.walk(self.tree.path(rel)):
            for name in [folder] + [os.path.join(folder, n) for n in subfolders + files]:
                os.lchown(name, NOBODY, NOBODY)

    def run_held(self, args, held, swap, env=None):
        """Runs the program, swaps while the read of `held` is held, lets it go."""
        blocker = ReadBlocker(self.tree.path(held))
        self.addCleanup(blocker.release)
        proc = subprocess.Popen(TARGET.command(args), cwd=self.tree.root, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=TARGET.environment(env), start_new_session=True)
        try:
            self.assertEqual(blocker.wait(), proc.pid)
            swap()
        finally:
            blocker.release()
        out, err = proc.communicate(timeout=60)
        return Result(out, err, proc.returncode)

    def assert_secret_untouched(self):
        self.assertEqual(snapshot(self.tree.path("geheim")), self.secret, "the folder the link leads to")

    def test_target_folder_renamed_and_replaced_by_a_link(self):
        # The target belongs to nobody (a home folder root restores into).
        # Without /A every file is new; with /A the subfolder was nobody's
        # already and holds older copies of the same names, which are
        # replaced where they are, never the root-owned file the link leads to.
        for replace in (False, True):
            with self.subTest(replace=replace):
                base = "mit-a" if replace else "ohne-a"
                src = f"{base}/src"
                # Large files go through temporary files with names.
                self.tree.make(src, {"sub": {"a.txt": File("A" * 5000), "k.txt": File("K" * 70000),
                                             "gross.bin": File(os.urandom(3 << 20)),
                                             "deep": {"x.txt": File("X"), "tief.bin": File(os.urandom(2 << 20))}}})
                target = {"sub": {"k.txt": File("alt", 0o644, OLD_MTIME_NS),
                                  "a.txt": File("alt", 0o644, OLD_MTIME_NS)}} if replace else {}
                self.tree.make(f"{base}/dst", target)
                self.owned_by_nobody(f"{base}/dst")
                want = self.expected_copy(f"{src}/sub")

                def swap():
                    self.as_nobody(f"mv {base}/dst/sub {base}/dst/weg && ln -s ../../geheim {base}/dst/sub")

                args = [self.p(src), self.p(f"{base}/dst"), "/V"] + (["/A"] if replace else [])
                result = self.run_held(args, f"{src}/sub/k.txt", swap)

                self.assertEqual(result.rc, 0, result.text + result.stderr.decode(TARGET.encoding, "replace"))
                self.assertNotIn("Fehler!", result.text)
                self.assert_secret_untouched()
                # Everything went into the folder the run held, under its new name.
                self.assertTrue(os.path.islink(self.tree.path(f"{base}/dst/sub")))
                self.assertEqual(self.copied_state(f"{base}/dst/weg"), want)
                self.assert_no_temporary_files()

    def test_source_folder_or_file_replaced_by_a_link(self):
        # The source belongs to nobody, who swaps what the run has not read
        # yet; one copy at a time, so that the walk is at the held file.
        cases = [
            # (what is swapped, what nobody does, the line that fails, its reason)
            ("folder", "mv src/{second} src/weg && ln -s ../geheim src/{second}", "Lese Ordner", "src/{second}",
             FOLDER_REPLACED),
            ("file", "mv src/{first}/{later} src/{first}/weg.txt && ln -s ../../geheim/geheim.txt src/{first}/{later}",
             "Kopiere", "src/{first}/{later}", FILE_REPLACED),
        ]
        for what, script, kind, failed, reason in cases:
            with self.subTest(swapped=what):
                shutil.rmtree(self.tree.path("src"), ignore_errors=True)
                shutil.rmtree(self.tree.path("dst"), ignore_errors=True)
                self.tree.make("src", {"eins": {"a.txt": File("A" * 70000), "z.txt": File("Z" * 70000)},
                                       "zwei": {"a.txt": File("A" * 70000), "z.txt": File("Z" * 70000)}})
                self.tree.make("dst", {})
                self.owned_by_nobody("src")
                # The first file the run meets is held; the other file of its
                # folder, or the folder the run meets next, is swapped.
                first, second = [n for n in TARGET.listing(self.tree.path("src"))]
                held, later = self.files(f"src/{first}")
                names = {"first": first, "second": second, "later": later}
                script, failed = script.format(**names), failed.format(**names)

                result = self.run_held([self.p("src"), self.p("dst"), "/V"], f"src/{first}/{held}",
                                       lambda: self.as_nobody(script), env={"QUENDA_JOBS": "1"})

                self.assertEqual(result.rc, 1, result.text + result.stderr.decode(TARGET.encoding, "replace"))
                path = self.p(failed, trailing=kind == "Lese Ordner")
                self.assertIn(f'{kind} "{path}"...Fehler!', result.stdout.decode(TARGET.encoding))
                self.assertIn(f'"{path}": {reason}', result.stderr.decode(TARGET.encoding))
                self.assert_secret_untouched()
                # Nothing of root's secret reached the target.
                self.assertNotIn(b"streng geheim",
                                 b"".join(open(os.path.join(d, n), "rb").read()
                                          for d, _, files in os.walk(self.tree.path("dst")) for n in files))


if __name__ == "__main__":
    unittest.main()


@posix_only("puts a symbolic link into the target")
class LinkIntoTheSourceTest(CopyCase):

    def test_every_folder_below_a_link_into_the_source_is_passed_over(self):
        # dst/sub leads to src/sub: that folder and every one below it is a
        # source folder, passed over without a line; the way to them goes
        # through the link, which the run never follows to write.
        self.tree.make("src", {"r.txt": "R", "sub": {"a.txt": "A", "tiefer": {"f.txt": "F", "ganz": {"g.txt": "G"}}}})
        self.tree.make("dst", {})
        os.symlink("../src/sub", self.tree.path("dst", "sub"))
        self.run_quenda([self.p("src"), self.p("dst"), "/V"],
                        self.header("src", "dst", recurse=True) + self.line("src/r.txt") + summary(1, 1, 0))
        self.assertEqual(sorted(os.listdir(self.tree.path("dst"))), ["r.txt", "sub"])
