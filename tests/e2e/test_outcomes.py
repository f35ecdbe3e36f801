"""How a run tells what came of it: the reason on standard error under each
failed line, the line of a source folder that cannot be read, the exit
status of every way a run can end, and the end of a run whose reader goes
away.

Every run has its output redirected and its answers piped; the end of the
input counts as Escape."""
import os
import shutil
import socket
import subprocess
import unittest

from harness import (ACCESS_DENIED, ATTRIBUTES_NOT_CARRIED, CANCELLED, IS_A_FOLDER, LINK_LEADS_NOWHERE, NAME_TAKEN, NOTHING_FOUND,
                     FILE_NOT_FOUND, OLD_MTIME_NS, OUTPUT_LOST, SPECIAL_FILE_REFUSED, TARGET, TEMPORARY_FILE,
                     WINE64, CopyCase, Exit, File, ReadBlocker, Result, assert_tree_equal,
                     WRITE_PROTECTED, file_at_target, help_text, mount_tmpfs, needs_root, posix_only, snapshot, summary,
                     target_prompt)

NOBODY = 65534
AS_NOBODY = ("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups")


def chown_tree(path):
    for folder, _, files in os.walk(path):
        os.chown(folder, NOBODY, NOBODY)
        for name in files:
            os.chown(os.path.join(folder, name), NOBODY, NOBODY)


class ReasonTest(CopyCase):

    def test_reason_under_each_failed_line(self):
        # Each row copies the one entry of its own source folder "box<n>/src".
        # (Links, pipes, sockets and devices are copied as what they are:
        # test_links.py.)
        def plain(path):
            with open(path, "w") as f:
                f.write("Inhalt")

        rows = [
            # (what, how the source entry is made, folders in the target, the reason,
            #  for this platform); each counts as an error and nothing arrives
            ("folder in the way", plain, ("eintrag",), IS_A_FOLDER, True),
        ]
        for i, (what, make, in_the_way, reason, here) in enumerate(rows, 1):
            if not here:
                continue
            box = f"box{i}"
            with self.subTest(what):
                self.tree.make(f"{box}/src", {})
                self.tree.make(f"{box}/dst", {name: {} for name in in_the_way})
                make(self.tree.path(box, "src", "eintrag"))
                source = snapshot(self.tree.path(box, "src"))
                before = self.copied_state(f"{box}/dst")
                self.run_quenda([self.p(f"{box}/src"), self.p(f"{box}/dst")],
                                self.header(f"{box}/src", f"{box}/dst")
                                + self.line(f"{box}/src/eintrag", "Fehler!") + summary(1, 0, 1),
                                timeout=30, rc=Exit.FAILED, errors=[reason])
                assert_tree_equal(self, self.copied_state(f"{box}/dst"), before)
                assert_tree_equal(self, snapshot(self.tree.path(box, "src")), source, "source")

    @posix_only("holds the native program's read of a file (fanotify)")
    @needs_root("hold the program's read of a file (fanotify permission events)")
    def test_name_taken_while_the_copy_runs(self):
        # The name was free when it was tested; another program makes a file
        # there while the copy runs. That file is not replaced.
        self.tree.make("src", {"a.bin": File(os.urandom(200_000))})
        self.tree.make("dst", {})
        source = self.source_state("src")
        blocker = ReadBlocker(self.tree.path("src", "a.bin"))
        self.addCleanup(blocker.release)
        proc = subprocess.Popen(TARGET.command([self.p("src"), self.p("dst")]), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=TARGET.environment(),
                                start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.assertEqual(blocker.wait(), proc.pid)
        self.tree.make("dst/a.bin", File("fremd", 0o600, OLD_MTIME_NS))
        theirs = self.copied_state("dst")["a.bin"]
        blocker.release()
        out, err = proc.communicate(timeout=60)
        self.check_run(Result(out, err, proc.returncode),
                       self.header("src", "dst") + self.line("src/a.bin", "Fehler!") + summary(1, 0, 1),
                       rc=Exit.FAILED, errors=[NAME_TAKEN])
        assert_tree_equal(self, self.copied_state("dst"), {".": self.expected_copy("src")["."], "a.bin": theirs})
        assert_tree_equal(self, self.source_state("src"), source, "source")


    @posix_only("mounts a read-only file system as the target")
    def test_read_only_target(self):
        self.tree.make("src", {"a.txt": "A", "b.txt": "B"})
        target = mount_tmpfs(self, self.tree.path("nurlesen"), "size=1m,ro")
        lines = "".join(self.line(f"src/{name}", "Fehler!") for name in self.files("src"))
        errors = [WRITE_PROTECTED, WRITE_PROTECTED]
        if TARGET.wine:
            # Windows gives the folder the source folder's attributes, which
            # it cannot take either: its own line, not counted as an error.
            # Natively a folder the run did not make keeps its own mode.
            lines += f'Kopiere "{self.p("src", True)}"...Fehler!\n'
            errors.append(ATTRIBUTES_NOT_CARRIED)
        self.run_quenda([self.p("src"), self.p("nurlesen")], self.header("src", "nurlesen") + lines + summary(2, 0, 2),
                        rc=Exit.FAILED, errors=errors)
        self.assertEqual(os.listdir(target), [])


@posix_only("runs the program as another POSIX user (setpriv)")
@needs_root("run the program as the unprivileged user nobody")
@unittest.skipUnless(shutil.which("setpriv"), "needs setpriv to run the program as nobody")
class UnreadableFolderTest(CopyCase):

    def test_folder_that_cannot_be_read_has_its_own_line(self):
        os.chmod(self.tree.root, 0o755)
        self.tree.make("src", {"a.txt": "A", "offen": {"x.txt": "X"}, "zu": {"z.txt": "Z"},
                               "tief": {"b.txt": "B", "unten": {"u.txt": "U"}}})
        self.tree.make("dst", {})
        chown_tree(self.tree.path("src"))
        chown_tree(self.tree.path("dst"))
        # Folders nobody can list, one of them deeper in the tree.
        os.chmod(self.tree.path("src", "zu"), 0o311)
        os.chmod(self.tree.path("src", "tief", "unten"), 0o311)
        source = self.source_state("src")

        unreadable = {"src/zu", "src/tief/unten"}
        expected = self.header("src", "dst", recurse=True)
        found = 0

        def walk(rel):
            nonlocal expected, found
            if rel in unreadable:
                expected += self.folder_unread(rel)
                return
            entries = TARGET.listing(self.tree.path(rel))
            for name in entries:
                if not os.path.isdir(self.tree.path(rel, name)):
                    expected += self.line(f"{rel}/{name}")
                    found += 1
            for name in entries:
                if os.path.isdir(self.tree.path(rel, name)):
                    walk(f"{rel}/{name}")

        walk("src")
        result = subprocess.run(list(AS_NOBODY) + TARGET.command([self.p("src"), self.p("dst"), "/V"]),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=TARGET.environment(), timeout=60)
        # Each such folder counts as an error, not as a file found.
        self.check_run(Result(result.stdout, result.stderr, result.returncode), expected + summary(found, found, 2),
                       rc=Exit.FAILED, errors=[ACCESS_DENIED, ACCESS_DENIED])
        # The files of every readable folder arrived; nothing of the others.
        copied = self.copied_state("dst")
        for rel in ("a.txt", "offen/x.txt", "tief/b.txt"):
            self.assertEqual(copied[rel], self.copied_file(f"src/{rel}"), rel)
        self.assertFalse({"zu/z.txt", "tief/unten/u.txt"} & set(copied))
        assert_tree_equal(self, self.source_state("src"), source, "source")


class ExitStatusTest(CopyCase):
    """Statuses 0 to 3 here, 4 in OutputLostTest. Status 5, an exception
    report, has no situation from outside that leads to it."""

    def make_rows(self, box):
        """Builds the trees of every row below `box`; answers the rows: (what,
        arguments, piped answers, output after the banner, exit status, reasons)."""
        def p(rel, trailing=False):
            return self.p(f"{box}/{rel}", trailing)

        def header(source, target, **kw):
            return self.header(f"{box}/{source}", f"{box}/{target}", **kw)

        def line(rel, status="OK."):
            return self.line(f"{box}/{rel}", status)

        def prompt(rel, letters):
            return self.prompt(f"{box}/{rel}", letters)

        self.tree.make(box, {
            "src": {"a.txt": "neu A"},
            "alt": {"a.txt": File("alt", 0o444, OLD_MTIME_NS)},
            "alt2": {"a.txt": File("alt", 0o644, OLD_MTIME_NS)},
            "alt3": {"a.txt": File("alt", 0o444, OLD_MTIME_NS)},
            "alt4": {"a.txt": File("alt", 0o644, OLD_MTIME_NS)},
            "leer": {}, "t1": {}, "t2": {}, "t3": {},
            "weg": {"a.txt": {}},
            # A failure, then the run is ended at a later question.
            "beides": {"a.txt": "A", "sub": {"b.txt": "B"}},
            "beides_ziel": {"a.txt": {}, "sub": {"b.txt": File("alt", 0o644, OLD_MTIME_NS)}},
            "liste.txt": "Liste",
        })
        count_message = "Es muss Quell- und Zielordner angegeben werden!\n"
        return [
            ("every file copied", [p("src"), p("t1")], "", header("src", "t1") + line("src/a.txt") + summary(1, 1, 0),
             Exit.DONE, []),
            ("help", ["/?"], "", help_text(), Exit.DONE, []),
            ("help by /H", ["/H", p("src"), p("t2")], "", help_text(), Exit.DONE, []),
            ("nothing found", [p("src") + "\\*.doc", p("t3")], "",
             header("src", "t3", mask="*.doc") + NOTHING_FOUND + summary(0, 0, 0), Exit.DONE, []),
            ("existing file left alone", [p("src"), p("alt"), "/I"], "",
             header("src", "alt") + "OK.\n" + summary(1, 0, 0), Exit.DONE, []),
            ("read-only target replaced", [p("src"), p("alt3"), "/A"], "",
             header("src", "alt3") + line("src/a.txt") + summary(1, 1, 0), Exit.DONE, []),
            ("a file failed", [p("src"), p("weg")], "",
             header("src", "weg") + line("src/a.txt", "Fehler!") + summary(1, 0, 1), Exit.FAILED, [IS_A_FOLDER]),
            ("answer B", [p("src"), p("alt2")], "b\n",
             header("src", "alt2") + prompt("alt2/a.txt", "B") + "\n" + CANCELLED + summary(1, 0, 0),
             Exit.CANCELLED, []),
            ("Escape", [p("src"), p("alt4")], "\x1b",
             header("src", "alt4") + prompt("alt4/a.txt", "") + "\n" + CANCELLED + summary(1, 0, 0),
             Exit.CANCELLED, []),
            ("answer N to the target folder", [p("src"), p("neu1")], "n\n",
             target_prompt(p("neu1", True)) + "N\n" + CANCELLED, Exit.CANCELLED, []),
            ("input ended at a question", [p("src"), p("neu2")], "",
             target_prompt(p("neu2", True)) + "\n" + CANCELLED, Exit.CANCELLED, []),
            ("cancelled after a failure", [p("beides"), p("beides_ziel"), "/V"], "b\n",
             header("beides", "beides_ziel", recurse=True) + line("beides/a.txt", "Fehler!")
             + prompt("beides_ziel/sub/b.txt", "B") + "\n" + CANCELLED + summary(2, 0, 1),
             Exit.CANCELLED, [IS_A_FOLDER]),
            ("switch refused", ["/Z", p("src"), p("neu3")], "", help_text() + 'Der Parameter "/Z" existiert nicht!\n',
             Exit.NOT_STARTED, []),
            ("one folder only", [p("src")], "", help_text() + count_message, Exit.NOT_STARTED, []),
            ("source missing", [p("fehlt", True), p("neu4")], "",
             f'Der Quell-Ordner "{p("fehlt", True)}" existiert nicht!\n', Exit.NOT_STARTED, []),
            ("drive not ready", ["q:\\musik", p("neu5")], "", "Das Laufwerk Q: ist nicht betriebsbereit!\n",
             Exit.NOT_STARTED, []),
            ("target folder is a file", [p("src"), p("liste.txt")], "j\n",
             file_at_target(p("liste.txt")), Exit.NOT_STARTED, []),
        ]

    def test_exit_status_of_each_ending(self):
        for what, args, answers, output, rc, reasons in self.make_rows("direkt"):
            with self.subTest(what):
                self.run_quenda(args, output, stdin=answers, rc=rc, errors=reasons)
        # What the runs left: no target folder made by a run that did not start
        # or was declined; the file left alone and the replaced one.
        for made in ("neu1", "neu2", "neu3", "neu4", "neu5"):
            self.assertFalse(os.path.exists(self.tree.path("direkt", made)), made)
        self.assertEqual(self.copied_state("direkt/alt")["a.txt"][1], b"alt")
        self.assertEqual(self.copied_state("direkt/alt3")["a.txt"], self.copied_file("direkt/src/a.txt"))
        self.assertTrue(os.path.isdir(self.tree.path("direkt/weg/a.txt")))

    @unittest.skipUnless(TARGET.wine, "a Windows batch file run by cmd")
    def test_exit_status_seen_by_a_batch_file(self):
        # Each run's status as %ERRORLEVEL% shows it in a batch file that cmd runs.
        rows = self.make_rows("stapel")
        script = ["@echo off"]
        for i, (what, args, answers, _, _, _) in enumerate(rows, 1):
            answer_file = self.tree.path(f"antwort{i}.txt")
            with open(answer_file, "wb") as f:
                f.write(TARGET.input(answers))
            quoted = " ".join(f'"{a}"' if " " in a else a for a in args)
            script += [f'"{TARGET.path(TARGET.program)}" {quoted} <"{TARGET.path(answer_file)}" >nul 2>nul',
                       f"echo Zeile {i}: %ERRORLEVEL%"]
        batch = self.tree.path("laeufe.cmd")
        with open(batch, "wb") as f:
            f.write(("\r\n".join(script) + "\r\n").encode("cp1252"))
        result = subprocess.run([WINE64, "cmd", "/c", TARGET.path(batch)], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=TARGET.environment(),
                                timeout=300)
        shown = result.stdout.decode("cp1252", "replace").replace("\r\n", "\n")
        want = "".join(f"Zeile {i}: {rc}\n" for i, (_, _, _, _, rc, _) in enumerate(rows, 1))
        self.assertEqual(shown, want, [row[0] for row in rows])


class OutputLostTest(CopyCase):

    def test_reader_that_goes_away(self):
        # quenda src dst /V | head -3 over 2,000 files: head ends after the
        # banner's first lines, and the next write that fails ends the run.
        count = 2000
        folder = self.tree.make("src", {"unter": {}})
        for i in range(count):
            sub = "unter" if i % 2 else ""
            path = os.path.join(folder, sub, f"datei-mit-einem-langen-namen-{i:04}.txt")
            with open(path, "w") as f:
                f.write(f"Datei {i}\n" * (i % 7))
            os.utime(path, ns=(OLD_MTIME_NS, OLD_MTIME_NS))
        self.tree.make("dst", {})
        source = self.source_state("src")
        walk = [f"src/{n}" for n in self.files("src")] + [f"src/unter/{n}" for n in self.files("src/unter")]

        proc = subprocess.Popen(TARGET.command([self.p("src"), self.p("dst"), "/V"]), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=TARGET.environment(),
                                cwd=self.tree.root, start_new_session=True)
        head = subprocess.Popen(["head", "-3"], stdin=proc.stdout, stdout=subprocess.PIPE)
        proc.stdout.close()
        shown, _ = head.communicate(timeout=120)
        try:
            err = proc.stderr.read()
            proc.wait(timeout=120)
        finally:
            if proc.poll() is None:
                proc.kill()
        self.assertEqual(shown, TARGET.expect("".join(TARGET.banner().splitlines(True)[:3])))
        self.check_errors(Result(b"", err, proc.returncode), OUTPUT_LOST)
        self.assertEqual(proc.returncode, Exit.OUTPUT_LOST, "exit status")

        # The run stopped early. What arrived is complete and in walk order:
        # nothing after a file that is missing, no temporary file left.
        copied = self.copied_state("dst")
        files = [rel for rel, state in copied.items() if state[0] == "file"]
        self.assertLess(len(files), count, "the run went on to its end")
        placed = walk[:len(files)]
        self.assertEqual(sorted(files), sorted(rel[len("src/"):] for rel in placed))
        for rel in placed:
            self.assertEqual(copied[rel[len("src/"):]], self.copied_file(rel), rel)
        self.assertFalse([n for n in os.listdir(self.tree.path("dst")) if TEMPORARY_FILE.match(n)])
        assert_tree_equal(self, self.source_state("src"), source, "source")


if __name__ == "__main__":
    unittest.main()
