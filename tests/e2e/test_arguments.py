"""The command line: help, switches, the two folders and their checks, odd input.

Every run has its output redirected and its input piped, so prompts are
answered from the pipe and the end of the input counts as Escape."""
import os
import re

from harness import (CANCELLED, MESSAGE_LINE, NOTHING_FOUND, TARGET, Exit, File, QuendaTestCase, help_text, snapshot, summary,
                     file_at_target, target_prompt)

COUNT_MESSAGE = "Es muss Quell- und Zielordner angegeben werden!\n"
TOO_MANY_MESSAGE = "Es dürfen nur Quell- und Zielordner angegeben werden!\n"


def refused(switch):
    return f'Der Parameter "{switch}" existiert nicht!\n'


def path_hint(path):
    """The hint after a refused switch that came from a path written with "/"."""
    return f"Pfade werden mit \"\\\" geschrieben und in Anführungszeichen gesetzt: '{path}'\n"


def not_ready(drive):
    return f"Das Laufwerk {drive} ist nicht betriebsbereit!\n"


class HelpAndSwitchesTest(QuendaTestCase):

    def test_banner_lines(self):
        result = TARGET.run(["/?"])
        lines = result.stdout.decode(TARGET.encoding).split(TARGET.line_end)
        self.assertEqual(lines[0], "")
        self.assertRegex(lines[1], rf"^{re.escape(TARGET.name)} V1\.03 \([^()\s][^()]*\)$")
        self.assertRegex(lines[2], r"^\S.* 2009-2019$")
        self.assertRegex(lines[3], r"^    E-Mail: \S+, Internet: \S+$")
        self.assertEqual(lines[4], "")
        self.assertEqual(result.rc, 0)

    def test_help_alone(self):
        self.tree.make("src", {"a.txt": "a"})
        cases = [
            ["/?"],
            ["/h"],
            ["/H"],
            ["/?", "/X"],
            ["/V", "/a", "/?", "/bogus"],
            # The plain arguments are not looked at: no copy, no target prompt.
            [self.p("src"), "/h", self.p("neu", trailing=True)],
            # As the programs of a POSIX system are asked.
            ["--help"],
            [self.p("src"), "--help"],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.run_quenda(args, help_text())
        self.assertFalse(os.path.exists(self.tree.path("neu")))

    def test_refused_switch_after_help(self):
        self.tree.make("src", {"a.txt": "a"})
        cases = [
            (["/X", "/?"], "/X"),
            (["/x"], "/X"),
            (["/X"], "/X"),  # switches are checked before the plain arguments are counted
            (["/help"], "/Help"),
            (["/V", "/av", self.p("src"), self.p("neu")], "/Av"),
            (["/"], "/"),
            (["/ä", "/?"], "/Ä"),
            # A path written with "/" is cut at the slash; on Linux a hint follows.
            (["c:/Musik", "d:\\Sicherung\\"], "/Musik", "c:\\Musik"),
            ([self.p("src") + "/unter", self.p("neu")], "/Unter", self.p("src") + "\\unter"),
        ]
        for args, switch, *path in cases:
            with self.subTest(args=args):
                shown = path_hint(path[0]) if path and not TARGET.wine else ""
                self.run_quenda(args, help_text() + refused(switch) + shown, rc=Exit.NOT_STARTED)
        self.assertFalse(os.path.exists(self.tree.path("neu")))

    def test_plain_argument_count(self):
        self.tree.make("src", {"a.txt": "a"})
        cases = [
            ([], COUNT_MESSAGE),
            (["/V"], COUNT_MESSAGE),
            ([self.p("src")], COUNT_MESSAGE),
            (["/A", self.p("src"), "/V"], COUNT_MESSAGE),
            # Both folders were given: the message names what is too much.
            ([self.p("src"), self.p("neu"), self.p("dritter")], TOO_MANY_MESSAGE),
            ([self.p("src"), self.p("neu"), "/V", self.p("dritter"), self.p("vierter")], TOO_MANY_MESSAGE),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.run_quenda(args, help_text() + message, stdin="j\n", rc=Exit.NOT_STARTED)
        self.assertEqual(sorted(os.listdir(self.tree.root)), ["src"])

    def test_version(self):
        for args in (["--version"], ["--version", "/X"], [self.p("src"), "--version"]):
            with self.subTest(args=args):
                result = TARGET.run(args)
                self.assertRegex(result.stdout.decode(TARGET.encoding),
                                 rf"^{re.escape(TARGET.name)} V1\.03 \([^()\s][^()]*\){re.escape(TARGET.line_end)}$")
                self.assertEqual(result.rc, Exit.DONE)

    def test_posix_path_gets_a_hint_after_the_switch_message(self):
        cases = [
            # (arguments, refused switch, the path as it is written here; None: no hint)
            (["/home/me/Musik", "ziel"], "/Home", "\\home\\me\\Musik"),
            (["~/Musik", "ziel"], "/Musik", "\\home\\me\\Musik"),
            (["./x", "ziel"], "/X", ".\\x"),
            (["quelle", "../ziel/neu"], "/Ziel", "..\\ziel\\neu"),
            # A switch mistyped is no path.
            (["quelle", "ziel", "/X"], "/X", None),
            (["/tmp", "ziel"], "/Tmp", None),
        ]
        for args, switch, path in cases:
            with self.subTest(args=args):
                shown = "" if path is None or TARGET.wine else path_hint(path)
                self.run_quenda(args, help_text() + refused(switch) + shown, rc=Exit.NOT_STARTED)


class FolderChecksTest(QuendaTestCase):

    def setUp(self):
        super().setUp()
        self.tree.make("src", {"a.txt": "Alpha", "b.dat": File(b"\x00\x01\x02", 0o600), "x.txt": {"c.txt": "C"}})
        self.source = self.source_state("src")

    def tearDown(self):
        self.assertEqual(snapshot(self.tree.path("src")), self.source, "the source tree changed")

    def copy_lines(self, names):
        return "".join(self.line(f"src/{n}") for n in names)

    def source_files(self, pattern=None):
        return [n for n in self.files("src") if pattern is None or re.fullmatch(pattern, n)]

    def test_source_folder_copies_all_files(self):
        src = self.p("src")
        cases = [
            ([src, self.p("t1")], None),
            ([src + "\\", self.p("t2", True)], None),
            (["src", "t3"], self.tree.root),
            (["src\\", "t4\\"], self.tree.root),
            (["src\\x.txt\\..\\.\\", "t5"], self.tree.root),
            ([".", "..\\t6"], self.tree.path("src")),
        ]
        for i, (args, cwd) in enumerate(cases, 1):
            target = f"t{i}"
            self.tree.make(target, {})
            with self.subTest(args=args, cwd=cwd):
                files = self.source_files()
                self.run_quenda(args, self.header("src", target) + self.copy_lines(files)
                                + summary(len(files), len(files), 0), cwd=cwd)
                self.assertEqual(sorted(os.listdir(self.tree.path(target))), sorted(files))

    def test_mask_or_file_name_is_kept(self):
        cases = [
            # (name part typed, mask shown, names copied)
            ("*.txt", "*.txt", r".*\.txt"),  # the folder x.txt matches but is no file
            ("?.dat", "?.dat", r"b\.dat"),
            ("b.dat", "b.dat", r"b\.dat"),
            ("B.DAT", "B.DAT", r"b\.dat"),  # names are compared upper-cased
        ]
        for i, (typed, mask, pattern) in enumerate(cases, 1):
            target = f"t{i}"
            self.tree.make(target, {})
            with self.subTest(typed=typed):
                files = self.source_files(pattern)
                self.run_quenda([self.p("src") + "\\" + typed, self.p(target)],
                                self.header("src", target, mask=mask) + self.copy_lines(files)
                                + summary(len(files), len(files), 0))
                self.assertEqual(sorted(os.listdir(self.tree.path(target))), sorted(files))

    def test_missing_name_is_a_missing_source(self):
        # A last part without a wildcard that names nothing is no mask: the
        # run does not start, and the target is left as it was.
        self.tree.make("t", {})
        self.run_quenda([self.p("src/fehlt"), self.p("t")], f'Der Quell-Ordner "{self.p("src/fehlt", True)}" existiert nicht!\n',
                        rc=Exit.NOT_STARTED)
        self.assertEqual(os.listdir(self.tree.path("t")), [])
        # A wildcard mask that matches nothing is a run that found nothing.
        self.run_quenda([self.p("src/fehlt*"), self.p("t")],
                        self.header("src", "t", mask="fehlt*") + NOTHING_FOUND + summary(0, 0, 0))
        self.assertEqual(os.listdir(self.tree.path("t")), [])

    def test_missing_source_folder(self):
        cases = [
            (self.p("src/fehlt") + "\\*.txt", self.p("src/fehlt", True)),
            (self.p("fehlt", True), self.p("fehlt", True)),
            (self.p("fehlt/tiefer") + "\\a.txt", self.p("fehlt/tiefer", True)),
        ]
        for typed, folder in cases:
            with self.subTest(source=typed):
                # The target is not looked at: no prompt, nothing created.
                self.run_quenda([typed, self.p("neu", True)], f'Der Quell-Ordner "{folder}" existiert nicht!\n',
                                stdin="j\n", rc=Exit.NOT_STARTED)
        self.assertFalse(os.path.exists(self.tree.path("neu")))

    def test_drive_not_ready(self):
        # Linux has no drives at all; under Wine only C: and Z: exist.
        letters = ["q"] if TARGET.wine else ["c", "q"]
        cases = []
        for letter in letters:
            drive = letter.upper() + ":"
            cases += [
                ([f"{letter}:\\x", self.p("neu")], drive),
                ([f"{letter}:Musik\\*.mp3", self.p("neu")], drive),
                ([self.p("src"), f"{letter}:\\ziel\\"], drive),
            ]
        cases.append(([r"\\server\share\x\*.mp3", self.p("neu")], r"\\SERVER\SHARE"))
        # The long form of a share path: its drive is the share as well.
        cases.append(([r"\\?\UNC\server\share\x\*.mp3", self.p("neu")], r"\\?\UNC\SERVER\SHARE"))
        cases.append(([self.p("src"), r"\\?\UNC\server\share\ziel"], r"\\?\UNC\SERVER\SHARE"))
        for args, drive in cases:
            with self.subTest(args=args):
                self.run_quenda(args, not_ready(drive), stdin="j\n", rc=Exit.NOT_STARTED)
        self.assertFalse(os.path.exists(self.tree.path("neu")))

    def test_missing_target_created_after_yes(self):
        cases = [
            # (piped answer, the answer the log shows once)
            ("j\n", "J"),
            ("\n", "J"),
            ("J\r\n", "J"),
            ("xj\n", "J"),  # a letter that is not offered changes nothing
            ("nj\n", "J"),
        ]
        files = self.source_files()
        for i, (answer, field) in enumerate(cases, 1):
            target = f"neu{i}/tief/ziel"
            with self.subTest(answer=answer):
                self.run_quenda([self.p("src"), self.p(target)],
                                target_prompt(self.p(target, True)) + field + "\n" + self.header("src", target)
                                + self.copy_lines(files) + summary(len(files), len(files), 0), stdin=answer)
                self.assertEqual(sorted(os.listdir(self.tree.path(target))), sorted(files))

    def test_missing_target_not_created_after_no(self):
        cases = [
            ("n\n", "N"),
            ("N\r\n", "N"),
            ("jn\n", "N"),
            ("", ""),  # the end of the input is no answer: nothing is shown
            ("n", "N"),  # the last letter of the input counts without Enter
            ("\x1b", ""),
        ]
        for answer, field in cases:
            with self.subTest(answer=answer):
                self.run_quenda([self.p("src"), self.p("neu/ziel")],
                                target_prompt(self.p("neu/ziel", True)) + field + "\n" + CANCELLED, stdin=answer,
                                rc=Exit.CANCELLED)
                self.assertFalse(os.path.exists(self.tree.path("neu")))

    def test_target_that_is_a_file(self):
        self.tree.make("liste.txt", "Liste")
        before = snapshot(self.tree.path("liste.txt"))
        # Said as it is, without the offer to make a folder there.
        self.run_quenda([self.p("src"), self.p("liste.txt")], file_at_target(self.p("liste.txt")),
                        stdin="\n", rc=Exit.NOT_STARTED)
        self.assertEqual(snapshot(self.tree.path("liste.txt")), before)


class OddInputTest(QuendaTestCase):

    def setUp(self):
        super().setUp()
        self.tree.make("src", {"a.txt": "Alpha"})
        self.source = self.source_state("src")

    def tearDown(self):
        self.assertEqual(snapshot(self.tree.path("src")), self.source, "the source tree changed")

    def test_empty_blank_and_control_arguments_vanish(self):
        for args in [[""], ["", " ", "\t", "\x01"], ["|"], ["||", " | "], ["\x7f\x1b"]]:
            with self.subTest(args=args):
                self.run_quenda(args, help_text() + COUNT_MESSAGE, rc=Exit.NOT_STARTED)

    def test_arguments_trimmed_and_divided_at_bars(self):
        src, target = self.p("src"), self.p("t")
        cases = [
            ["", src, " ", target, ""],
            [" " + src + "  ", "\x01" + target + "\x07"],
            [src + "|" + target],
            ["|" + src + "||" + target + "|"],
        ]
        for args in cases:
            self.tree.make("t", {})
            with self.subTest(args=args):
                self.run_quenda(args, self.header("src", "t") + self.line("src/a.txt") + summary(1, 1, 0))
                self.assertEqual(os.listdir(self.tree.path("t")), ["a.txt"])
                os.remove(self.tree.path("t", "a.txt"))

    def test_wildcards_in_the_folder_part(self):
        cases = [
            ([self.p("sr*") + "\\*.txt", self.p("t")], f'Der Quell-Ordner "{self.p("sr*", True)}" existiert nicht!\n',
             Exit.NOT_STARTED),
            ([self.p("s?c") + "\\a.txt", self.p("t")], f'Der Quell-Ordner "{self.p("s?c", True)}" existiert nicht!\n',
             Exit.NOT_STARTED),
            ([self.p("src"), self.p("z*")],
             target_prompt(self.p("z*", True)) + "\n" + CANCELLED, Exit.CANCELLED),
        ]
        for args, message, rc in cases:
            with self.subTest(args=args):
                self.run_quenda(args, message, rc=rc)
        self.assertEqual(sorted(os.listdir(self.tree.root)), ["src"])

    def test_odd_arguments_never_crash(self):
        # Under Wine the whole command line must stay below 32,767 characters,
        # or Wine refuses to start the program at all.
        long_length = 32_000 if TARGET.wine else 100_000
        cases = [
            ['"' + self.p("src") + '"', '"' + self.p("t") + '"'],
            [self.p("src") + '"', '"'],
            ['a"b"c', "d e"],
            ["\x1b[2J\x1b[H", "\x07\x07"],
            ["sr\x01c", "t\x02t"],
            ["*", "?"],
            ["*\\*", "?\\"],
            ["\\", "\\\\"],
            [":", "::"],
            ["\\\\", "\\\\x"],
            ["src\\" + "\\" * 50, "t" + ":" * 10],
            ["a" * long_length, "t"],
            ["src\\" + "x\\" * (long_length // 2 - 3), "t"],
            [self.p("src"), "t\\" + "b" * long_length],
            ["ä€ß\u3042\U0001F600", "\u202e\ufeff"],
        ]
        if not TARGET.wine:
            cases.append([b"\xff\xfe\\x", b"t\xc3"])  # bytes that are no UTF-8
        # The last line tells how the run ended, and so its exit status.
        last_lines = [
            (re.compile(r"^(?:Es muss Quell- und Zielordner angegeben werden!"
                        r"|Es dürfen nur Quell- und Zielordner angegeben werden!"
                        r'|Der Wert von ".*" muss zwischen .* liegen!'
                        r'|Pfade werden mit "\\" geschrieben und in Anführungszeichen gesetzt: \'.*\''
                        r'|Der Parameter ".*" existiert nicht!'
                        r"|Das Laufwerk .* ist nicht betriebsbereit!"
                        r'|Der Quell-Ordner ".*" existiert nicht!'
                        r'|Der Ordner ".*" konnte nicht erstellt werden!)$'), Exit.NOT_STARTED),
            (re.compile(r"^Es wurde durch den Benutzer abgebrochen!$"), Exit.CANCELLED),
            (re.compile(r"^Dateien: [\d.]+, Kopiert: [\d.]+, Fehler: 0$"), Exit.DONE),
            (re.compile(r"^Dateien: [\d.]+, Kopiert: [\d.]+, Fehler: [1-9][\d.]*$"), Exit.FAILED),
        ]
        reason_line = re.compile(r"^  \S.*$")
        before = snapshot(self.tree.root)
        for args in cases:
            with self.subTest(args=[a[:60] for a in args]):
                result = TARGET.run(args, cwd=self.tree.root)
                self.assertTrue(result.stdout.startswith(TARGET.expect(TARGET.banner())))
                lines = result.stdout.decode(TARGET.encoding, "replace").split(TARGET.line_end)
                self.assertEqual(lines[-1], "", "the output ends with a line end")
                # A reason on standard error for each failed line, each message
                # again, and nothing else.
                failed = [line for line in lines if line.endswith("...Fehler!")]
                messages = [line for line in lines if MESSAGE_LINE.match(line)]
                errors = result.stderr.decode(TARGET.encoding, "replace").split(TARGET.line_end)
                self.assertEqual(errors[-1], "", "standard error ends with a line end")
                self.assertEqual([line for line in errors[:-1] if not reason_line.match(line)], messages)
                self.assertEqual(len(errors) - 1 - len(messages), len(failed), f"standard error: {errors!r}")
                ends = [rc for pattern, rc in last_lines if pattern.match(lines[-2])]
                self.assertEqual(len(ends), 1, f"the last line {lines[-2]!r}")
                self.assertEqual(result.rc, ends[0], f"exit status after {lines[-2]!r}")
        # Every target was missing and the prompt was declined: nothing was made.
        self.assertEqual(snapshot(self.tree.root), before)
