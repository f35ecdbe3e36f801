"""Interactive runs in a real terminal (terminal.py: a tmux window).

Each case starts a program in a window of a given size, types keys and reads
the screen, as a person at the keyboard would. The job control cases run an
interactive bash in the window instead and type their commands there, as a
user does.

key_probe (tests/tools/key_probe.cpp, built next to the program) drives the
console layer's key operations directly; it exists for the native build only.
"""

import errno
import os
import re
import shlex
import shutil
import signal
import time
import unittest
from pathlib import Path

import harness
from harness import (DISK_FULL, PAUSE_TEXT, TARGET, CopyCase, Exit, File, ReadBlocker, assert_tree_equal, collision_prompt,
                     help_text, mount_tmpfs, needs_root, posix_only, summary, target_prompt, until)
from terminal import TerminalCase, timeout

# The texts as rows of the screen.
CANCELLED = harness.CANCELLED.rstrip("\n")
COLLISION_LINE2, COLLISION_LINE3 = harness.COLLISION_QUESTION.split("\n")
STATUS_OK = re.compile(r'^Kopiere ".*\\f\d{4}\.txt"\.\.\.OK\.$')
SUMMARY = re.compile(r"^Dateien: ([\d.]+), Kopiert: ([\d.]+), Fehler: ([\d.]+)$")


def key_probe():
    return Path(TARGET.program).parent / "tests" / "key_probe"


def lines_of(text):
    """The lines of a text with "\\n" line ends."""
    return (text[:-1] if text.endswith("\n") else text).split("\n")


def banner_lines():
    return lines_of(TARGET.banner())


def summary_line(found, copied, errors):
    return lines_of(summary(found, copied, errors))[0]


def process_state(pid):
    """The state letter of a process ("T" when stopped), "" once it is gone."""
    try:
        stat = Path("/proc", str(pid), "stat").read_text()
    except OSError:
        return ""
    return stat[stat.rindex(")") + 2:].split()[0]


def shell_line(argv):
    return " ".join(shlex.quote(str(a)) for a in argv)


class InteractiveCase(TerminalCase):
    """A test in terminal windows, with its folder as a Path and key_probe."""

    def setUp(self):
        super().setUp()
        self.work = Path(self.tree.root)

    def require_probe(self):
        if TARGET.wine:
            self.skipTest("key_probe is a native test program; Wine runs Quenda.exe only")
        if not key_probe().exists():
            self.skipTest("key_probe is not built next to the program (%s)" % key_probe())

    def start_probe(self, *args, rows=24, cols=80):
        term = self.open_terminal(rows, cols)
        term.start([key_probe(), *args], cwd=self.work)
        term.wait_for_line("Bereit")
        return term

    def make_files(self, files):
        """Creates files (relative path -> text) below the work folder."""
        for relative, text in files.items():
            self.tree.make(relative, text)

    def shown_path(self, *parts, trailing=False):
        return self.p("/".join(parts), trailing)


class KeyProbeTest(InteractiveCase):
    """The console layer's key operations, driven by real key presses."""

    def setUp(self):
        super().setUp()
        self.require_probe()

    def test_choice_field_shows_one_letter_in_place(self):
        # A letter that is not allowed and keys that produce no character.
        ignored = ["x", "Left", "Up", "F5", "F12", "Home", "PageDown", "DC", "BSpace", "Tab"]
        steps = [
            # keys typed, then the lines after "Bereit"
            ([], ["Wahl: J"]),
            (["n"], ["Wahl: N"]),
            (ignored, ["Wahl: N"]),
            (["Enter"], ["Wahl: N", "Ergebnis: 78 N", "Wahl: J"]),
            (["N"], ["Wahl: N", "Ergebnis: 78 N", "Wahl: N"]),
            (["j"], ["Wahl: N", "Ergebnis: 78 N", "Wahl: J"]),
            (["Enter"], ["Wahl: N", "Ergebnis: 78 N", "Wahl: J", "Ergebnis: 74 J", "Wahl: J"]),
            (["Escape"], ["Wahl: N", "Ergebnis: 78 N", "Wahl: J", "Ergebnis: 74 J", "Wahl: J",
                          "Ergebnis: 27", "Ende"]),
        ]

        def after_ready(seen):
            return seen[seen.index("Bereit") + 1:] if "Bereit" in seen else None

        # The field works the same after any number of lines written before it
        # (more than 32,767 and more than 65,535 among them).
        for lines_before in (0, 40000, 70000):
            with self.subTest(lines_before=lines_before):
                term = self.start_probe("choose", "jn", "j", str(lines_before))
                for keys, expected in steps:
                    if keys:
                        term.send(*keys)
                    term.wait_until(lambda seen: after_ready(seen) == expected, "%r after %r" % (expected, keys))
                    if expected[-1].startswith("Wahl: "):
                        # The cursor stays on the field, right after "Wahl: ", on the last row written.
                        x, y = term.cursor()
                        screen = term.screen()
                        self.assertEqual((x, screen[y]), (6, expected[-1]), "after %r" % keys)
                        self.assertEqual(screen[y + 1:], [""] * (len(screen) - y - 1), "after %r" % keys)
                self.assertEqual(term.wait_for_exit(), 0)

    def test_escape_pressed_finds_escape_alone(self):
        rounds = [
            # one burst of keys (none: what the last poll left), what one EscapePressed poll makes of it
            (["a", "b", "Escape"], "Escape ja, Rest nein"),
            (["a", "b"], "Escape nein, Rest nein"),
            (["Escape"], "Escape ja, Rest nein"),
            (["Up"], "Escape nein, Rest nein"),
            (["F5"], "Escape nein, Rest nein"),
            (["Home"], "Escape nein, Rest nein"),
            # Escape right before another key is still Escape, and that key stays pending.
            (["a", "b", "Escape", "c"], "Escape ja, Rest ja"),
            ([], "Escape nein, Rest nein"),
            (["Escape", "Enter"], "Escape ja, Rest ja"),
            ([], "Escape nein, Rest nein"),
        ]
        term = self.start_probe("escape", str(len(rounds)))
        for number, (keys, outcome) in enumerate(rounds, 1):
            if keys:
                term.send(*keys)
            prefix = "%d: " % number
            lines = term.wait_until(lambda seen: any(line.startswith(prefix) for line in seen),
                                    "line %r" % prefix)
            self.assertIn(prefix + outcome, lines, "after %r" % keys)
        self.assertEqual(term.wait_for_exit(), 0)

    def test_read_key_answers_characters_only(self):
        cases = [
            # typed text (str) or key names (list), the codes ReadKey answers
            ("ä", ["U+00E4"]),
            ("Ä", ["U+00C4"]),
            ("€", ["U+20AC"]),
            ("😀", ["U+D83D", "U+DE00"]),
            (["Up", "F5", "Left", "PageUp", "x"], ["U+0078"]),
            (["Enter"], ["U+000D"]),
            (["BSpace"], ["U+0008"]),
            (["Tab"], ["U+0009"]),
            (["Escape"], ["U+001B"]),
        ]
        term = self.start_probe("readkey")
        expected = []
        for typed, codes in cases:
            if isinstance(typed, str):
                term.type(typed)
            else:
                term.send(*typed)
            expected += ["Taste: " + code for code in codes]
            lines = term.wait_until(lambda seen: len(seen) > len(expected), "%d key lines" % len(expected))
            self.assertEqual(lines[1:len(expected) + 1], expected, "after %r" % (typed,))
        term.wait_for_line("Ende")
        self.assertEqual(term.transcript()[1:], expected + ["Ende"])
        self.assertEqual(term.wait_for_exit(), 0)


    def test_keys_pending_at_the_end_are_discarded(self):
        # Keys typed after the program's last look at the keyboard must not
        # reach the shell: an Escape there takes the next command's first letter.
        term = self.open_terminal()
        term.start([key_probe(), "stop"], cwd=self.work)
        term.wait_for_line("Bereit")
        pid = term.pid
        term.wait_until(lambda state: state == "T", "the probe stopped", lambda: process_state(pid))
        term.send("Escape", "x")
        os.kill(pid, signal.SIGCONT)
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertEqual(term.recorded("pending"), "")


class InteractiveProgramTest(InteractiveCase):
    """The program itself in a terminal: help pages, prompts, Escape."""

    def test_help_pauses_when_the_window_is_full(self):
        help_lines = lines_of(help_text())
        beispiel1 = next(i for i, line in enumerate(help_lines) if line.startswith("Beispiel1"))
        cases = [
            # rows, the help line that the pause comes before, the key that goes on
            (34, beispiel1, "x"),
            (37, len(help_lines) - 1, "Escape"),  # before the final empty line
            (38, None, None),
        ]
        for rows, pause_before, key in cases:
            with self.subTest(rows=rows):
                term = self.open_terminal(rows=rows)
                term.start(TARGET.command(["/?"]), cwd=self.work)
                if pause_before is None:
                    self.assertEqual(term.wait_for_exit(), 0)
                    self.assertEqual(term.rows_above_cursor(), banner_lines() + help_lines)
                    continue
                shown = banner_lines() + help_lines[:pause_before] + [PAUSE_TEXT]
                first_page = (shown[-rows:] + [""] * rows)[:rows]
                term.wait_until(lambda screen: screen == first_page, "first page", term.screen)
                self.assertEqual(term.cursor(), (len(PAUSE_TEXT), min(len(shown), rows) - 1))
                term.send(key)
                self.assertEqual(term.wait_for_exit(), 0)
                self.assertEqual(term.rows_above_cursor(), shown + help_lines[pause_before:])

    def test_help_never_pauses_when_output_is_redirected(self):
        term = self.open_terminal(rows=8)
        output = self.work / "hilfe.txt"
        term.start(TARGET.command(["/?"]), cwd=self.work, stdout_file=output)
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertEqual(output.read_bytes(), TARGET.expect(TARGET.banner() + help_text()))
        self.assertEqual(term.transcript(), [])

    def test_questions_shown_on_the_console_with_output_into_a_file(self):
        # The keyboard answers, the log gets the output: the question is on
        # the screen as well, and the log keeps its own form.
        self.make_files({"quelle/a.txt": "neu\n", "ziel/a.txt": "alt\n"})
        log = self.work / "log.txt"
        term = self.open_terminal(cols=200)
        term.start(TARGET.command(["quelle", "ziel"]), cwd=self.work, stdout_file=log)
        question = lines_of(collision_prompt(self.shown_path("ziel", "a.txt")))
        term.wait_until(lambda seen: seen == question[:2] + [COLLISION_LINE3.rstrip()], "the question on the screen")
        term.send("n")  # not offered: nothing changes
        term.send("s")
        term.wait_until(lambda seen: seen == question[:2] + [COLLISION_LINE3 + "S"], "the answer in its field")
        term.send("Enter")
        self.assertEqual(term.wait_for_exit(), Exit.DONE)
        self.assertEqual(log.read_bytes(), TARGET.expect(
            TARGET.banner() + self.header("quelle", "ziel") + collision_prompt(self.shown_path("ziel", "a.txt"))
            + "S\n" + 'Kopiere "%s"...OK.\n' % self.shown_path("quelle", "a.txt") + summary(1, 1, 0)))
        self.assertEqual((self.work / "ziel" / "a.txt").read_text(), "neu\n")

    def test_prompts_shown_while_waiting_with_output_into_a_pipe(self):
        header = lines_of(self.header("quelle", "ziel"))
        create_prompt = target_prompt(self.shown_path("fehlt", trailing=True))
        collision = lines_of(collision_prompt(self.shown_path("ziel", "a.txt")))[:2]
        # The output goes into a pipe, whose reader may be a pager. On Linux the program leaves
        # the terminal's modes alone then, so the terminal echoes what is typed and delivers it
        # at Enter; the Windows console gives its keys one by one, unechoed. The answer acted on
        # is written into the pipe once, at Enter.
        def answered(row, letter):
            """The prompt's row and the rows after it once letter and Enter are typed."""
            if TARGET.wine:
                return [row + letter.upper()]
            return [row + letter, letter.upper()]

        cases = [
            # arguments, then the keys of each step and every line after the banner once the step is
            # done, and the exit status
            (["quelle", "fehlt"], [
                ([], [create_prompt.rstrip()]),
                (["n"], [create_prompt.rstrip() if TARGET.wine else create_prompt + "n"]),
                # Standard output is no console: the message is on standard
                # error as well, which this window shows too (in either order
                # with what comes through the pipe).
                (["Enter"], answered(create_prompt, "n") + [CANCELLED, CANCELLED]),
            ], Exit.CANCELLED),
            (["quelle", "ziel"], [
                ([], header + collision + [COLLISION_LINE3.rstrip()]),
                (["u", "Enter"], header + collision + answered(COLLISION_LINE3, "u") + ["Neue Zieldatei:"]),
                (["neu.txt", "Enter"], header + collision + answered(COLLISION_LINE3, "u") + [
                    "Neue Zieldatei: neu.txt",
                    'Kopiere "%s"...OK.' % self.shown_path("quelle", "a.txt"), summary_line(1, 1, 0)]),
            ], Exit.DONE),
        ]
        # Through a pipe the window gets the bytes of the stream code page
        # (UTF-8, also from Quenda.exe), which it shows as UTF-8.
        def through_pipe(lines):
            return [line.encode(TARGET.encoding).decode("utf-8", "ignore") for line in lines]

        def same(seen, expected):
            # The lines after the prompt's row come through the pipe and
            # straight to the window, in either order.
            settled = len(banner) + 1
            return seen[:settled] == expected[:settled] and sorted(seen[settled:]) == sorted(expected[settled:])

        banner = banner_lines()
        for args, steps, rc in cases:
            with self.subTest(args=args):
                shutil.rmtree(self.work / "ziel", ignore_errors=True)
                self.make_files({"quelle/a.txt": "neu\n", "ziel/a.txt": "alt\n"})
                term = self.open_terminal(cols=200)
                term.start(TARGET.command(args), cwd=self.work, through_pipe=True)
                for keys, lines in steps:
                    if keys:
                        term.send(*keys)
                    expected = through_pipe(banner + lines)
                    term.wait_until(lambda seen: same(seen, expected), "%r after %r" % (lines[-1], keys))
                self.assertEqual(term.wait_for_exit(), rc)
                # The terminal is left as it was.
                self.assertEqual(term.recorded("stty-after"), term.recorded("stty-before"))
        self.assertEqual((self.work / "ziel" / "neu.txt").read_text(), "neu\n")
        self.assertFalse((self.work / "fehlt").exists())

    def test_target_prompt_answered_by_keys(self):
        cases = [
            # keys before the answer, each group with the letter shown after it
            # (the last one stays), the answering key, folder made. A group
            # never ends on the letter shown before it: the screen would show
            # that letter before the group's keys are read.
            ([(["n"], "N")], "Enter", False),
            ([], "Escape", False),
            ([(["n"], "N"), (["J", "x", "Up"], "J")], "Enter", True),
        ]
        self.make_files({"quelle/a.txt": "Inhalt\n"})
        banner = banner_lines()
        for number, (groups, answer, created) in enumerate(cases, 1):
            with self.subTest(keys=groups, answer=answer):
                target = "ziel%d" % number
                prompt = target_prompt(self.shown_path(target, "neu", trailing=True))
                term = self.open_terminal(cols=len(prompt) + 40)
                term.start(TARGET.command(["quelle", target + "\\neu"]), cwd=self.work)
                term.wait_until(lambda seen: seen == banner + [prompt + "J"], "prompt with J")
                shown = "J"
                for keys, shown in groups:
                    term.send(*keys)
                    # The letter shows before the cursor is back in its
                    # field: the cursor tells when the letter's key is read.
                    term.wait_until(lambda seen: seen == banner + [prompt + shown]
                                    and term.cursor() == (len(prompt), len(banner)), "prompt with " + shown)
                self.assertEqual(term.cursor(), (len(prompt), len(banner)))
                term.send(answer)
                self.assertEqual(term.wait_for_exit(), Exit.DONE if created else Exit.CANCELLED)
                if created:
                    rest = lines_of(self.header("quelle", f"{target}/neu") + self.line("quelle/a.txt")
                                    + summary(1, 1, 0))
                else:
                    rest = [CANCELLED]
                self.assertEqual(term.transcript(), banner + [prompt + shown] + rest)
                self.assertEqual((self.work / target / "neu").is_dir(), created)
                if created:
                    self.assertEqual((self.work / target / "neu" / "a.txt").read_text(), "Inhalt\n")

    def test_target_prompt_field_stays_in_place(self):
        self.make_files({"quelle/a.txt": "Inhalt\n"})
        banner = banner_lines()
        cases = [
            # what the case is, the target folder, environment changes,
            # the window's width once the field shows (from the prompt's length)
            ("umlauts, C locale", "zielÄöü", {"LANG": None}, None),
            ("umlauts, UTF-8 locale", "zielÄöü", {}, None),
            ("window narrowed, the prompt rewrapped", "ziel", {}, lambda length: length // 2 + 7),
            ("window narrowed to the field's column", "ziel", {}, lambda length: length + 1),
            ("window widened", "ziel", {}, lambda length: length + 60),
        ]
        for name, target, env, resized_cols in cases:
            with self.subTest(name):
                if TARGET.wine and "LANG" in env:
                    self.skipTest("the C locale concerns the POSIX layer; under Wine the console's code page decides")
                prompt = target_prompt(self.shown_path(target, trailing=True))
                unset = ["-u" + variable for variable, value in env.items() if value is None]
                term = self.open_terminal(cols=len(prompt) + 10)
                term.start(["env", *unset, "LC_ALL=", "LC_CTYPE=", *TARGET.command(["quelle", target])],
                           cwd=self.work)
                term.wait_until(lambda seen: seen == banner + [prompt + "J"], "prompt with J")
                if resized_cols:
                    term.resize(resized_cols(len(prompt)))
                for key in ("n", "j", "n"):
                    term.send(key)
                    term.wait_until(lambda seen: seen == banner + [prompt + key.upper()], "field " + key.upper())
                    self.assertEqual(term.at_cursor(), key.upper())
                term.send("Enter")
                self.assertEqual(term.wait_for_exit(), Exit.CANCELLED)
                self.assertEqual(term.transcript(), banner + [prompt + "N", CANCELLED])

    # A prompt that fills its row exactly: the letter field opens the next
    # row, and every typed letter replaces the one shown there.
    def test_target_prompt_filling_its_row(self):
        self.make_files({"quelle/a.txt": "Inhalt\n"})
        prompt = target_prompt(self.shown_path("ziel", trailing=True))
        term = self.open_terminal(cols=len(prompt))
        term.start(TARGET.command(["quelle", "ziel"]), cwd=self.work)
        prompt_row = len(banner_lines())

        def field(rows):
            """What stands behind the prompt on its own row, and on the next row."""
            behind = rows[prompt_row][len(prompt.rstrip()):] if rows[prompt_row].startswith("Der") else ""
            return behind.strip(), rows[prompt_row + 1]

        self.assertEqual(term.wait_until(lambda rows: field(rows) != ("", ""), "the field", term.screen)
                         [prompt_row:prompt_row + 2], [prompt.rstrip(), "J"])
        term.send("n")
        self.assertEqual(term.wait_until(lambda rows: field(rows) != ("", "J"), "field N", term.screen)
                         [prompt_row:prompt_row + 2], [prompt.rstrip(), "N"])
        term.send("Enter")
        self.assertEqual(term.wait_for_exit(), Exit.CANCELLED)
        self.assertEqual(term.rows_above_cursor()[prompt_row:], [prompt.rstrip(), "N", CANCELLED])

    def start_collision(self, name="a.txt"):
        """Runs into the collision prompt for ziel\\<name>; returns the terminal and the lines above the field."""
        self.make_files({"quelle/" + name: "neu\n", "ziel/" + name: "alt\n"})
        term = self.open_terminal(cols=200)
        term.start(TARGET.command(["quelle", "ziel"]), cwd=self.work)
        above = (banner_lines() + lines_of(self.header("quelle", "ziel"))
                 + lines_of(collision_prompt(self.shown_path("ziel", name)))[:2])
        term.wait_until(lambda seen: seen == above + [COLLISION_LINE3.rstrip()], "collision prompt")
        return term, above

    def test_collision_prompt_letter_overwritten_in_place(self):
        term, above = self.start_collision()
        term.send("Enter")  # a blank cannot be confirmed
        for key in ("s", "g"):
            term.send(key)
            term.wait_until(lambda seen: seen == above + [COLLISION_LINE3 + key.upper()],
                            "field " + key.upper())
            self.assertEqual(term.cursor(), (len(COLLISION_LINE3), len(above)))
        term.send("Enter")
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertEqual(term.transcript(), above + [COLLISION_LINE3 + "G", "OK.", summary_line(1, 0, 0)])
        self.assertEqual((self.work / "ziel" / "a.txt").read_text(), "alt\n")

    def test_collision_prompt_new_name_typed_as_a_line(self):
        cases = [
            # keys typed at once while the program is held (before it reads any),
            # then steps: keys typed, and the last line shown after them
            ([], [(["u", "Enter"], "Neue Zieldatei:"), (["neu.txt"], "Neue Zieldatei: neu.txt"), (["Enter"], None)]),
            (["u", "Enter", "neu.txt", "Enter"], []),
            (["u", "Enter", "neux", "BSpace"], [([], "Neue Zieldatei: neu"), ([".txt", "Enter"], None)]),
        ]
        for ahead, steps in cases:
            with self.subTest(ahead=ahead):
                shutil.rmtree(self.work / "ziel", ignore_errors=True)
                term, above = self.start_collision()
                if ahead:
                    # Everything typed ahead is pending at once, however fast the program is.
                    pid = term.pid
                    os.kill(pid, signal.SIGSTOP)
                    try:
                        term.send(*ahead)
                    finally:
                        os.kill(pid, signal.SIGCONT)
                for keys, shown in steps:
                    if keys:
                        term.send(*keys)
                    if shown:
                        term.wait_until(lambda seen: seen[-1:] == [shown], repr(shown))
                self.assertEqual(term.wait_for_exit(), 0)
                self.assertEqual(term.transcript(), above + [
                    COLLISION_LINE3 + "U",
                    "Neue Zieldatei: neu.txt",
                    'Kopiere "%s"...OK.' % self.shown_path("quelle", "a.txt"),
                    summary_line(1, 1, 0)])
                self.assertEqual((self.work / "ziel" / "neu.txt").read_text(), "neu\n")
                self.assertEqual((self.work / "ziel" / "a.txt").read_text(), "alt\n")

    @posix_only("the name line edited by the program; a Windows console edits its own")
    def test_new_name_line_edited_with_the_cursor_keys(self):
        cases = [
            # keys of the name line, the line shown before Enter (the name taken),
            # the cursor's place in it
            (["x", "y", "Left", "z"], "xzy", 2),
            (["a", "b", "c", "Home", "Delete", "x", "End", "d"], "xbcd", 4),
            (["a", "b", "c", "Left", "Left", "BSpace", "Right", "e"], "bec", 2),
            (["a", "Left", "Left", "BSpace", "Home", "Delete", "Delete", "End", "Right", "q"], "q", 1),
            (["ä", "ö", "Left", "Left", "Delete", "ü"], "üö", 1),
        ]
        for keys, name, at in cases:
            with self.subTest(keys=keys):
                shutil.rmtree(self.work / "ziel", ignore_errors=True)
                term, above = self.start_collision()
                term.send("u", "Enter")
                term.wait_until(lambda seen: seen[-1:] == ["Neue Zieldatei:"], "the new name asked for")
                for key in keys:
                    if len(key) == 1:
                        term.type(key)
                    else:
                        term.send(key)
                term.wait_until(lambda seen: seen[-1:] == ["Neue Zieldatei: " + name], "the line " + name)
                self.assertEqual(term.cursor()[0], len("Neue Zieldatei: ") + at)
                term.send("Enter")
                self.assertEqual(term.wait_for_exit(), 0)
                self.assertEqual(term.transcript()[len(above) + 1:],
                                 ["Neue Zieldatei: " + name, 'Kopiere "%s"...OK.' % self.shown_path("quelle", "a.txt"),
                                  summary_line(1, 1, 0)])
                self.assertEqual((self.work / "ziel" / name).read_text(), "neu\n")

    def test_new_name_escape_and_refused_names_ask_again(self):
        term, above = self.start_collision()
        question = above + [COLLISION_LINE3.rstrip()]
        steps = [
            # the name typed, and the message it gets before the question comes again
            ("*.txt", "Enter", 'Der Name "*.txt" enthält Platzhalter (* oder ?), angegeben werden darf nur ein '
                               'Dateiname!'),
            ("sub/x.txt", "Enter", 'Der Name "sub\\x.txt" enthält einen Ordner, angegeben werden darf nur ein '
                                   'Dateiname!'),
            ("n" * 256, "Enter", "Der Name ist zu lang für das Ziel (256 Zeichen, höchstens 255)!"),
        ]
        if not TARGET.wine:
            # Escape cancels the name typed so far; the question comes again.
            steps.insert(0, ("abc", "Escape", 'Die Eingabe "" konnte nicht erkannt werden!'))
        for typed, key, message in steps:
            term.send("u", "Enter")
            term.wait_until(lambda seen: seen[-1:] == ["Neue Zieldatei:"], "the new name asked for")
            term.type(typed)
            term.send(key)
            term.wait_until(lambda seen: message in seen and seen[-2:] == question[-2:], "asked again after " + typed)
        term.send("i", "Enter")
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertEqual(sorted(p.name for p in (self.work / "ziel").iterdir()), ["a.txt"])

    def test_console_title_shows_the_run_and_is_put_back(self):
        # The run waits at a question about its last file: the title tells
        # how far it is meanwhile; at the end the title found is back.
        files = {f"quelle/f{n:02}.txt": "x" * 1000 for n in range(30)}
        files.update({"quelle/zz.txt": "neu\n", "ziel/zz.txt": "alt\n"})
        self.make_files(files)
        progress = re.compile(r"^Quenda (\d+) % – (\d+) von 31 Dateien, [\d,]+ von 30,0 KB(, [\d,]+ [KMGT]B/s"
                              r"(, noch \d+:\d\d)?)?$")
        cases = [
            # (terminal type, output into a file, whether the title shows the run, the keys that end it)
            ("xterm", False, True, ["i", "Enter"], Exit.DONE),
            ("xterm", False, True, ["C-c"], Exit.CANCELLED),
            ("dumb", False, False, ["i", "Enter"], Exit.DONE),
            ("xterm", True, False, ["i", "Enter"], Exit.DONE),
        ]
        for term_type, into_file, shown, keys, rc in cases:
            with self.subTest(term=term_type, into_file=into_file):
                shutil.rmtree(self.work / "ziel")
                self.make_files({"ziel/zz.txt": "alt\n"})
                output = self.work / "ausgabe.txt" if into_file else None
                term = self.open_terminal(cols=200)
                if term_type == "dumb" and TARGET.wine:
                    continue  # a Windows console has its title whatever TERM says
                # tmux names its own terminal type in the window: the program gets its own.
                term.start(["env", "TERM=" + term_type] + TARGET.command(["quelle", "ziel"]), cwd=self.work,
                           stdout_file=output)
                found = term.value("#{host}")  # a pane's title until a program sets one
                if into_file:
                    until(lambda: output.exists() and b"(B)eenden? " in output.read_bytes(), "the question", timeout())
                else:
                    term.wait_until(lambda seen: seen[-1:] == [COLLISION_LINE3.rstrip()], "the question")
                if shown:
                    title = term.wait_until(lambda title: progress.match(title), "the progress in the title",
                                            lambda: term.value("#{pane_title}"))
                    self.assertTrue(0 <= int(progress.match(title)[2]) <= 31, title)
                else:
                    # Four updates of the title would have come meanwhile.
                    time.sleep(1)
                    self.assertEqual(term.value("#{pane_title}"), found)
                term.send(*keys)
                self.assertEqual(term.wait_for_exit(), rc)
                if TARGET.wine and shown:
                    # Wine's console passes a title on to the terminal only when it
                    # changes: the one put back is the Windows console's own.
                    self.assertIsNone(progress.match(term.value("#{pane_title}")))
                else:
                    self.assertEqual(term.value("#{pane_title}"), found)
                if into_file:
                    self.assertNotIn(b"\x1b", output.read_bytes())

    def test_names_beyond_the_code_page_shown_and_typed(self):
        # Greek and CJK are no characters of the console's code page: the
        # names are shown as they are and the typed new name is kept.
        name = "Ωμέγα 漢字.txt"
        term, above = self.start_collision(name)
        term.send("u", "Enter")
        term.wait_until(lambda seen: seen[-1:] == ["Neue Zieldatei:"], "the new name asked for")
        term.type("Ωμέγα.txt")
        term.wait_until(lambda seen: seen[-1:] == ["Neue Zieldatei: Ωμέγα.txt"], "the typed name")
        term.send("Enter")
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertEqual(term.transcript(), above + [
            COLLISION_LINE3 + "U",
            "Neue Zieldatei: Ωμέγα.txt",
            'Kopiere "%s"...OK.' % self.shown_path("quelle", name),
            summary_line(1, 1, 0)])
        self.assertEqual((self.work / "ziel" / "Ωμέγα.txt").read_text(), "neu\n")
        self.assertEqual((self.work / "ziel" / name).read_text(), "alt\n")

    def test_collision_prompt_escape_ends_the_run(self):
        term, above = self.start_collision()
        term.send("Escape")
        self.assertEqual(term.wait_for_exit(), Exit.CANCELLED)
        self.assertEqual(term.transcript(), above + [
            COLLISION_LINE3.rstrip(), "", CANCELLED, summary_line(1, 0, 0)])
        self.assertEqual(sorted(p.name for p in (self.work / "ziel").iterdir()), ["a.txt"])

    def test_escape_during_long_copy_ends_after_the_file_under_way(self):
        count = 3000
        source = self.work / "quelle"
        source.mkdir()
        for i in range(1, count + 1):
            (source / ("f%04d.txt" % i)).write_text("Datei %d\n" % i)
        bursts = [
            # keys typed at once during the copy; Escape among them cancels
            ["Escape"],
            ["Escape", "Enter"],
            ["x", "Escape", "y"],
        ]
        for number, keys in enumerate(bursts, 1):
            with self.subTest(keys=keys):
                if TARGET.wine and len(keys) > 1:
                    self.skipTest("Wine's console over a terminal takes ESC and the key after it for one Alt+key")
                target = self.work / ("ziel%d" % number)
                target.mkdir()
                term = self.open_terminal(cols=200)
                term.start(TARGET.command(["quelle", target.name]), cwd=self.work)
                term.wait_until(lambda seen: any(STATUS_OK.match(line) for line in seen), "first copied file")
                # The program is held while the keys are typed, so they surely
                # meet it in the middle of the run, however fast the copy is.
                pid = term.pid
                os.kill(pid, signal.SIGSTOP)
                try:
                    self.assertFalse(any(SUMMARY.match(line) for line in term.transcript()),
                                     "the copy ended before the keys could be typed")
                    term.send(*keys)
                finally:
                    os.kill(pid, signal.SIGCONT)
                self.assertEqual(term.wait_for_exit(), Exit.CANCELLED)
                lines = term.transcript()
                self.assertRegex(lines[-3], STATUS_OK)
                self.assertEqual(lines[-2], CANCELLED)
                totals = SUMMARY.match(lines[-1])
                self.assertIsNotNone(totals, lines[-1])
                found, copied, errors = (int(group.replace(".", "")) for group in totals.groups())
                self.assertEqual((found, errors), (copied, 0))
                self.assertLess(copied, count)
                self.assertEqual(len([line for line in lines if STATUS_OK.match(line)]), copied)
                names = sorted(p.name for p in target.iterdir())
                self.assertEqual(len(names), copied)
                for name in names:
                    self.assertEqual((target / name).read_bytes(), (source / name).read_bytes(), name)

    def test_terminal_settings_restored_at_every_end(self):
        if TARGET.wine:
            self.skipTest("under Wine the terminal belongs to Wine's console, not to the program")
        self.make_files({"quelle/a.txt": "Inhalt\n"})
        interrupted = -signal.SIGINT  # ended by the signal
        cases = [
            # what runs, the text it waits with, the key that ends it, exit code
            ("choice field, Escape", "probe", "Wahl: J", "Escape", 0),
            ("choice field, Ctrl+C", "probe", "Wahl: J", "C-c", interrupted),
            ("help pause, Ctrl+C", ["/?"], PAUSE_TEXT, "C-c", interrupted),
            ("target prompt, Ctrl+C", ["quelle", "fehlt"], "(J/N)? J", "C-c", interrupted),
        ]
        for name, args, waiting_text, key, rc in cases:
            with self.subTest(name):
                if args == "probe":
                    self.require_probe()
                    argv = [key_probe(), "choose"]
                else:
                    argv = TARGET.command(args)
                term = self.open_terminal(rows=24, cols=200)
                term.start(argv, cwd=self.work)
                term.wait_until(lambda seen: bool(seen) and seen[-1].endswith(waiting_text),
                                repr(waiting_text))
                # While it waits for a key, the program has the terminal in key mode.
                settings = term.tty_settings()
                self.assertIn("-icanon", settings)
                self.assertIn("-echo", settings)
                term.send(key)
                self.assertEqual(term.wait_for_exit(), rc)
                self.assertEqual(term.recorded("stty-after"), term.recorded("stty-before"))
        self.assertFalse((self.work / "fehlt").exists())


class SlowCopy:
    """A RAM disk with one large file on it, and a CPU quota that slows its
    copy down enough to watch (root only: a mount and a control group)."""

    CPU_CGROUP = Path("/sys/fs/cgroup/cpu")

    def __init__(self, test, size, percent, name="ram"):
        if os.geteuid() != 0:
            test.skipTest("needs root to mount a RAM disk and to set a CPU quota")
        self.disk = test.work / name
        mount_tmpfs(test, str(self.disk), "size=%dm" % (2 * size + 16))
        self.cgroup = self.CPU_CGROUP / ("quenda-test-%d-%s" % (os.getpid(), name))
        try:
            self.cgroup.mkdir(exist_ok=True)
            (self.cgroup / "cpu.cfs_period_us").write_text("100000")
            (self.cgroup / "cpu.cfs_quota_us").write_text(str(percent * 1000))
        except OSError as error:
            test.skipTest("cannot set a CPU quota (cgroup cpu controller): %s" % error)
        test.addCleanup(self.remove_cgroup)
        (self.disk / "quelle").mkdir()
        (self.disk / "ziel").mkdir()
        self.source = self.disk / "quelle" / "film.bin"
        # Written in full: a file with holes would be copied region by
        # region in no time, with nothing to show.
        with open(self.source, "wb") as f:
            f.write(b"Anfang")
            block = bytes(1 << 20)
            for _ in range(size):
                f.write(block)
            f.truncate(size << 20)

    def remove_cgroup(self):
        # What still runs in it (the window's wrapper, a helper Wine starts)
        # goes back to the top; a process that starts or ends meanwhile keeps
        # the group busy until it is moved or gone.
        def emptied():
            for pid in (self.cgroup / "cgroup.procs").read_text().split():
                try:
                    (self.CPU_CGROUP / "cgroup.procs").write_text(pid)
                except OSError:
                    pass  # ended meanwhile
            try:
                self.cgroup.rmdir()
            except OSError as error:
                if error.errno != errno.EBUSY:
                    raise
                return False
            return True

        harness.until(emptied, "the test's cgroup to empty")


PROGRESS = re.compile(r'^Kopiere ".*\\film\.bin"\.\.\. \d{1,3}%$')


class LargeFileTest(InteractiveCase, CopyCase):
    """A large file in a terminal: how far its copy is, Escape within it or
    at its very end, and a disk that fills during it. Its copy is slowed down
    (a CPU quota) or one of its reads is held (fanotify)."""

    def slow_copy(self, switches=(), scale=1, name="ram"):
        # Wine spends far more time starting than the copy takes: it gets a
        # larger share of the processor and a larger file.
        slow = SlowCopy(self, (1024 if TARGET.wine else 512) * scale, 25 if TARGET.wine else 10, name)
        term = self.open_terminal(cols=200)
        term.start(TARGET.command([TARGET.path(str(slow.source.parent)), TARGET.path(str(slow.disk / "ziel")),
                                   *switches]), cwd=self.work, cgroup=slow.cgroup)
        return slow, term

    @staticmethod
    def wait_while_copying(term, folder, watch=lambda screen: None):
        """Waits for the end of the program for as long as its copy moves on:
        each wait runs from the last change of the screen or of the data in
        `folder`, so a slow or busy machine makes the run longer, never the
        test fail. `watch` sees every screen."""
        def state():
            sizes = []
            for path in folder.iterdir():
                try:
                    sizes.append((path.name, path.stat().st_size))
                except FileNotFoundError:
                    pass  # placed or removed meanwhile
            screen = term.text()
            watch(screen)
            return screen, sorted(sizes)
        while term.exit_code() is None:
            before = state()
            until(lambda: term.exit_code() is not None or state() != before, "the copy to move on", timeout(),
                  term.describe)
        return term.wait_for_exit()

    def test_progress_shown_and_taken_away(self):
        slow, term = self.slow_copy()
        term.wait_until(lambda seen: any(PROGRESS.match(line) for line in seen), "the progress of the copy")
        self.assertEqual(self.wait_while_copying(term, slow.disk / "ziel"), 0)
        # The screen ends exactly as without the progress.
        lines = term.transcript()
        self.assertEqual(lines[-2:], ['Kopiere "%s"...OK.' % TARGET.path(str(slow.source)), summary_line(1, 1, 0)])
        self.assertEqual((slow.disk / "ziel" / "film.bin").stat().st_size, slow.source.stat().st_size)

    def test_escape_within_a_large_file(self):
        # Escape has to reach the program while the copy runs. On a busy
        # machine the key can take longer than the whole copy (under Wine it
        # passes the console first): the file then arrives whole, which says
        # nothing here, and a round with a file twice as large follows.
        for round in range(3):
            slow, term = self.slow_copy(["/A"], scale=2 ** round, name=f"ram{round}")
            old = slow.disk / "ziel" / "film.bin"
            old.write_bytes(b"alte Fassung")
            os.utime(old, (1_500_000_000, 1_500_000_000))
            term.wait_until(lambda seen: any(PROGRESS.match(line) for line in seen), "the progress of the copy")
            term.send("Escape")
            self.assertEqual(term.wait_for_exit(), Exit.CANCELLED)
            lines = term.transcript()
            if lines[-3] != 'Kopiere "%s"...OK.' % TARGET.path(str(slow.source)):
                break
            self.assertEqual(old.stat().st_size, slow.source.stat().st_size, "the file the line calls copied")
            for data in (slow.source, old):
                data.unlink()  # the room in memory goes to the next round
        else:
            self.fail("Escape never came before the end of the copy")
        self.assertEqual(lines[-3:], ['Kopiere "%s"...' % TARGET.path(str(slow.source)), CANCELLED,
                                      summary_line(1, 0, 0)])
        # The existing target keeps its data and time; no temporary file is left.
        self.assertEqual(sorted(p.name for p in (slow.disk / "ziel").iterdir()), ["film.bin"])
        self.assertEqual(old.read_bytes(), b"alte Fassung")
        self.assertEqual(old.stat().st_mtime, 1_500_000_000)

    def test_no_progress_on_a_line_too_long_for_the_window(self):
        slow = SlowCopy(self, 512, 10)
        term = self.open_terminal(cols=40)
        term.start(TARGET.command([TARGET.path(str(slow.source.parent)), TARGET.path(str(slow.disk / "ziel"))]),
                   cwd=self.work, cgroup=slow.cgroup)
        shown = []
        self.assertEqual(self.wait_while_copying(term, slow.disk / "ziel", shown.append), 0)
        shown.append(term.text())
        self.assertTrue(any(SUMMARY.match(line) for line in shown[-1].splitlines()), shown[-1])
        self.assertFalse(any("%" in screen for screen in shown), "progress on a wrapped line")

    @posix_only("holds the native program's copy steps; Wine's reads of a file come apart from its copy steps")
    @needs_root("hold the program's read of a file (fanotify permission events)")
    def test_escape_at_the_very_end_of_a_file(self):
        # Escape comes while the last step of the copy is held: the data all
        # arrive, so the file is complete, and then the run ends.
        self.tree.make("src", {"gross.bin": File(os.urandom(20 << 20)), "z.txt": "Z"})
        self.tree.make("dst", {})
        source = self.source_state("src")
        blocker = ReadBlocker(self.tree.path("src", "gross.bin"))
        self.addCleanup(blocker.release)
        terminal = self.open_terminal(cols=200)
        terminal.start(TARGET.command([self.p("src"), self.p("dst")]), cwd=self.tree.root, env={"QUENDA_JOBS": "1"})
        blocker.wait()
        terminal.wait_for_text("%")  # the progress of the held copy is shown
        # Escape and a key after it: a lone Escape byte might still begin a
        # key sequence, so the program takes it only a moment later.
        terminal.type("\x1bj")
        until(lambda: terminal.keys_pending() == 0, "the program to take the key")
        blocker.release()
        self.assertEqual(terminal.wait_for_exit(), Exit.CANCELLED)
        screen = terminal.text()
        self.assertIn(f'Kopiere "{self.p("src/gross.bin")}"...OK.\n', screen + "\n")
        self.assertIn("Es wurde durch den Benutzer abgebrochen!\nDateien: 1, Kopiert: 1, Fehler: 0", screen)
        self.assertNotIn("z.txt", screen)
        assert_tree_equal(self, self.copied_state("dst"), {".": self.expected_copy("src")["."],
                                                           "gross.bin": self.copied_file("src/gross.bin")})
        assert_tree_equal(self, self.source_state("src"), source, "source")

    @posix_only("holds the native program's copy steps; Wine's reads of a file come apart from its copy steps")
    @needs_root("hold the program's read of a file (fanotify permission events)")
    def test_disk_that_fills_during_a_large_copy_with_progress_shown(self):
        target = mount_tmpfs(self, self.tree.path("klein"), "size=16m,mode=0755")
        self.tree.make("src", {"gross.bin": File(os.urandom(24 << 20))})
        source = self.source_state("src")
        blocker = ReadBlocker(self.tree.path("src", "gross.bin"))
        self.addCleanup(blocker.release)
        terminal = self.open_terminal(cols=200)
        terminal.start(TARGET.command([self.p("src"), self.p("klein")]), cwd=self.tree.root)
        blocker.wait()
        terminal.wait_for_text("%")
        blocker.release()
        self.assertEqual(terminal.wait_for_exit(), Exit.FAILED)
        # The progress is gone: the line ends as it would without it, and the
        # reason (standard error, the same window) stands right under it.
        screen = terminal.text()
        self.assertIn(f'Kopiere "{self.p("src/gross.bin")}"...Fehler!\n  {DISK_FULL}\nDateien: 1, Kopiert: 0, Fehler: 1',
                      screen)
        self.assertEqual(os.listdir(target), [])
        assert_tree_equal(self, self.source_state("src"), source, "source")


class JobControlTest(InteractiveCase):
    """The program as a job of an interactive shell: started in the
    background, stopped with Ctrl+Z and brought back with fg."""

    STOPPED = re.compile(r"^\[1\]\+ +Stopped")

    def setUp(self):
        super().setUp()
        if TARGET.wine:
            self.skipTest("job control is the POSIX shell's; under Wine the terminal belongs to Wine's console")
        if shutil.which("bash") is None:
            self.skipTest("bash is not installed")

    def start_shell(self):
        term = self.open_terminal(rows=40, cols=200)
        term.start_shell(self.work)
        return term

    def stopped(self, lines):
        return any(self.STOPPED.match(line) for line in lines)

    def test_started_in_the_background(self):
        self.make_files({"quelle/a.txt": "Inhalt\n", "ziel/a.txt": "alt\n"})
        # A run that needs no answer runs through.
        term = self.start_shell()
        term.run_in_shell(shell_line(TARGET.command(["quelle", "ziel", "/A"])) + ' & wait; echo "fertig $?"')
        lines = term.wait_until(lambda seen: any(line.startswith("fertig") for line in seen), "the end of the job")
        self.assertFalse(self.stopped(lines), term.describe())
        self.assertIn(summary_line(1, 1, 0), lines)
        self.assertEqual((self.work / "ziel" / "a.txt").read_text(), "Inhalt\n")

        # A run that must ask shows its question and stops on its read; fg
        # shows the question again, and the answer is taken as keys.
        prompt = target_prompt(self.shown_path("neu", trailing=True))
        command = shell_line(TARGET.command(["quelle", "neu"]))
        term = self.start_shell()
        term.run_in_shell(command + " &")
        lines = term.wait_until(self.stopped, "the job stopped")
        self.assertIn(prompt + "J", lines)
        term.run_in_shell("fg")
        term.wait_until(lambda seen: seen[-2:] == [command, prompt + "J"], "the question shown again")
        settings = term.tty_settings()
        self.assertIn("-icanon", settings)
        self.assertIn("-echo", settings)
        term.send("Enter")
        term.wait_until(lambda seen: summary_line(1, 1, 0) in seen, "the summary")
        self.assertEqual((self.work / "neu" / "a.txt").read_text(), "Inhalt\n")

    def test_stop_and_fg_at_a_prompt(self):
        collision = COLLISION_LINE3.rstrip()
        cases = [
            # keys to the prompt, the line that waits, whether it waits for a line in the
            # terminal's line mode (a new name is edited by the program itself, in key
            # mode, on Linux), the answer, the end
            ([], collision, False, ["g", "Enter"], ("alt\n", None, summary_line(1, 0, 0))),
            (["u", "Enter"], "Neue Zieldatei:", TARGET.wine, ["neu.txt", "Enter"],
             ("alt\n", "neu\n", summary_line(1, 1, 0))),
        ]
        for keys, waiting, line_mode, answer, (old_file, new_file, summary_text) in cases:
            with self.subTest(waiting=waiting):
                shutil.rmtree(self.work / "ziel", ignore_errors=True)
                self.make_files({"quelle/a.txt": "neu\n", "ziel/a.txt": "alt\n"})
                command = shell_line(TARGET.command(["quelle", "ziel"]))
                term = self.start_shell()
                found = term.tty_settings()
                term.run_in_shell(command)
                term.wait_until(lambda seen: seen[-1:] == [collision], "the collision prompt")
                if keys:
                    term.send(*keys)
                    term.wait_until(lambda seen: seen[-1:] == [waiting], repr(waiting))
                term.send("C-z")
                term.wait_until(self.stopped, "the program stopped")
                # The shell has the terminal as it was found.
                self.assertEqual(term.tty_settings(), found)
                term.run_in_shell("fg")
                term.wait_until(lambda seen: seen[-2:] == [command, waiting], "%r shown again" % waiting)
                settings = term.tty_settings()
                self.assertIn("icanon" if line_mode else "-icanon", settings)
                self.assertIn("echo" if line_mode else "-echo", settings)
                term.send(*answer)
                term.wait_until(lambda seen: summary_text in seen, "the summary")
                self.assertEqual((self.work / "ziel" / "a.txt").read_text(), old_file)
                self.assertEqual((self.work / "ziel" / "neu.txt").read_text() if new_file else None, new_file)


if __name__ == "__main__":
    unittest.main()
