"""Interactive runs in a real terminal.

Each case starts a program in a tmux window of a given size on a private
tmux server, types keys with send-keys and reads the screen with capture-pane,
as a person at the keyboard would. The program runs under a small sh wrapper
that records its exit code (and, where asked, the terminal settings before
and after it) in files, so the window keeps showing exactly what the program
wrote.

key_probe (tests/tools/key_probe.cpp, built next to the program) drives the
console layer's key operations directly; it exists for the native build only.
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import TARGET

TMUX = shutil.which("tmux")
# Wine needs a few seconds to start a program; natively everything shows at once.
TIMEOUT = 30.0 if TARGET.wine else 10.0
POLL = 0.02

PAUSE_TEXT = "Taste drücken zum Fortsetzen..."
CANCELLED = "Es wurde durch den Benutzer abgebrochen!"
COLLISION_LINE2 = "(A)lle überschreiben, Über(s)chreiben, Alle u(m)benennen, (U)mbenennen,"
COLLISION_LINE3 = "Alle i(g)norieren, (I)gnorieren, (B)eenden? "
STATUS_OK = re.compile(r'^Kopiere ".*\\f\d{4}\.txt"\.\.\.OK\.$')
SUMMARY = re.compile(r"^Dateien: ([\d.]+), Kopiert: ([\d.]+), Fehler: ([\d.]+)$")


def program_path():
    return Path(TARGET.program)


def program_argv(args):
    """The command line that starts the program under test."""
    return TARGET.command(list(args))


def program_env():
    return TARGET.env()


KEY_PROBE = program_path().parent / "tests" / "key_probe"


def help_texts(name):
    """The help's 16 texts; a text holding "\\n" fills two lines."""
    return [
        "Dieses Programm kopiert Dateien und Ordner mit allen Attributen.",
        "",
        "Syntax: %s <Quellordner> <Zielordner> [/A|/I|/U] [/V] [/?|/H]" % name,
        "",
        "Quellordner  =  Ordner, aus dem die Dateien kopiert werden sollen. Wildcards\n"
        "                (*?) können auch angegeben werden.",
        "Zielordner   =  Ordner, in den die Dateien kopiert werden sollen.",
        "/A           =  Ersetzt vorhandene Dateien.",
        "/I           =  Eine gleichnamige Datei bleibt unberührt. Die zu kopierende\n"
        "                Datei wird nicht kopiert.",
        "/U           =  Eine gleichnamige Datei bleibt unberührt. Die zu kopierende\n"
        "                Datei wird umbenannt.",
        "/V           =  Es werden auch Unterverzeichnisse durchsucht.",
        "/? oder /H   =  Zeigt diese Hilfe.",
        "",
        "Beispiel1: %s c:\\Musik\\*.mp3 d:\\Sicherung\\" % name,
        "Beispiel2: %s f:\\*.txt x:\\Test\\Texte\\ /U" % name,
        "Beispiel3: %s c:\\Dokumente\\*.doc e:\\Doks\\ /A /V" % name,
        "",
    ]


def screen_lines(texts):
    return [line for text in texts for line in text.split("\n")]


def banner_lines():
    text = TARGET.banner()
    return text[:-1].split("\n") if text.endswith("\n") else text.split("\n")


class Terminal:
    """One tmux server on a private socket with one window of a fixed size."""

    def __init__(self, control_dir, rows, cols):
        self.rows, self.cols = rows, cols
        self.control = Path(control_dir)
        self.control.mkdir(parents=True)
        self.env = program_env()
        self.env.pop("TMUX", None)
        self.env["TMUX_TMPDIR"] = str(self.control)
        self.env.setdefault("LANG", "C.UTF-8")
        self.socket = "quenda-test-%d" % os.getpid()
        self.started = False

    def tmux(self, *args):
        result = subprocess.run([TMUX, "-L", self.socket, "-f", "/dev/null", *args], env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=TIMEOUT)
        if result.returncode != 0:
            raise AssertionError("tmux %s failed: %s" % (args[0], result.stderr.decode(errors="replace")))
        return result.stdout.decode("utf-8", errors="replace")

    def start(self, argv, cwd, stdout_file=None, record_stty=False):
        """Runs argv in the window; its exit code lands in the file rc."""
        c = shlex.quote(str(self.control))
        steps = ["trap : INT"]  # the wrapper outlives a Ctrl+C meant for the program
        if record_stty:
            steps.append("stty -g > %s/stty-before" % c)
        steps.append('"$@"' + (" > " + shlex.quote(str(stdout_file)) if stdout_file else ""))
        steps.append("rc=$?")
        if record_stty:
            steps.append("stty -g > %s/stty-after" % c)
        steps.append("echo $rc > %s/rc.new && mv %s/rc.new %s/rc" % (c, c, c))
        steps.append("exec sleep 100000")
        self.tmux("new-session", "-d", "-x", str(self.cols), "-y", str(self.rows), "-c", str(cwd),
                  "sh", "-c", "; ".join(steps), "sh", *[str(a) for a in argv])
        self.started = True

    def close(self):
        if self.started:
            subprocess.run([TMUX, "-L", self.socket, "-f", "/dev/null", "kill-server"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.started = False

    def send(self, *keys):
        self.tmux("send-keys", *keys)

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def value(self, fmt):
        return self.tmux("display-message", "-p", fmt).strip()

    def cursor(self):
        x, y = self.value("#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def screen(self):
        """The visible rows, blanks at the end of each row removed."""
        lines = [line.rstrip() for line in self.tmux("capture-pane", "-p").split("\n")]
        return (lines + [""] * self.rows)[:self.rows]

    def transcript(self):
        """Everything written so far, wrapped rows joined, empty rows at the end dropped."""
        lines = [line.rstrip() for line in self.tmux("capture-pane", "-p", "-J", "-S", "-").split("\n")]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def rows_above_cursor(self):
        """Every row from the first one up to the cursor's row, not joined."""
        history, cursor_y = (int(v) for v in self.value("#{history_size} #{cursor_y}").split())
        lines = [line.rstrip() for line in self.tmux("capture-pane", "-p", "-S", "-").split("\n")]
        return lines[:history + cursor_y]

    def describe(self):
        return "the terminal shows:\n" + "\n".join(self.transcript())

    def wait_until(self, check, what, read=None):
        """Polls the terminal until check(read()) holds; read defaults to transcript."""
        read = read or self.transcript
        deadline = time.monotonic() + TIMEOUT
        while True:
            seen = read()
            if check(seen):
                return seen
            if time.monotonic() > deadline:
                raise AssertionError("no %s within %.0f s; %s" % (what, TIMEOUT, self.describe()))
            time.sleep(POLL)

    def wait_for_line(self, text):
        return self.wait_until(lambda lines: text in lines, "line %r" % text)

    def wait_for_exit(self):
        rc_file = self.control / "rc"
        deadline = time.monotonic() + TIMEOUT
        while not rc_file.exists():
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end within %.0f s; %s" % (TIMEOUT, self.describe()))
            time.sleep(POLL)
        return int(rc_file.read_text())

    def recorded(self, name):
        return (self.control / name).read_text()

    def tty_settings(self):
        tty = self.value("#{pane_tty}")
        return subprocess.run(["stty", "-a", "-F", tty], stdout=subprocess.PIPE, check=True,
                              universal_newlines=True).stdout.split()

    def program_pid(self):
        """The process that the wrapper shell started."""
        shell = int(self.value("#{pane_pid}"))
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                stat = Path("/proc", entry, "stat").read_text()
            except OSError:
                continue
            if int(stat[stat.rindex(")") + 2:].split()[1]) == shell:
                return int(entry)
        raise AssertionError("the program has no process; " + self.describe())


@unittest.skipIf(TMUX is None, "tmux is not installed")
class TerminalCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="quenda-term-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.term = None
        self.terms = 0

    def tearDown(self):
        if self.term is not None:
            self.term.close()

    def open_terminal(self, rows=24, cols=80):
        """A fresh tmux server; the previous one of this test is ended first."""
        if self.term is not None:
            self.term.close()
        self.terms += 1
        self.term = Terminal(self.work / ("terminal-%d" % self.terms), rows, cols)
        return self.term

    def require_probe(self):
        if TARGET.wine:
            self.skipTest("key_probe is a native test program; Wine runs Quenda.exe only")
        if not KEY_PROBE.exists():
            self.skipTest("key_probe is not built next to the program (%s)" % KEY_PROBE)

    def start_probe(self, *args, rows=24, cols=80):
        term = self.open_terminal(rows, cols)
        term.start([KEY_PROBE, *args], cwd=self.work)
        term.wait_for_line("Bereit")
        return term

    def make_tree(self, files):
        """Creates files (relative path -> text) below the work folder."""
        for relative, text in files.items():
            path = self.work / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)


class KeyProbeTest(TerminalCase):
    """The console layer's key operations, driven by real key presses."""

    # Keys that produce no character, and a letter that is not allowed.
    IGNORED_KEYS = ["x", "Left", "Up", "F5", "F12", "Home", "PageDown", "DC", "BSpace", "Tab"]

    def setUp(self):
        super().setUp()
        self.require_probe()

    def test_choice_field_shows_one_letter_in_place(self):
        term = self.start_probe("choose")
        steps = [
            # keys typed, the lines after "Bereit" afterwards
            ([], ["Wahl: J"]),
            (["n"], ["Wahl: N"]),
            (self.IGNORED_KEYS, ["Wahl: N"]),
            (["Enter"], ["Wahl: N", "Ergebnis: 78 N", "Wahl: J"]),
            (["N"], ["Wahl: N", "Ergebnis: 78 N", "Wahl: N"]),
            (["j"], ["Wahl: N", "Ergebnis: 78 N", "Wahl: J"]),
            (["Enter"], ["Wahl: N", "Ergebnis: 78 N", "Wahl: J", "Ergebnis: 74 J", "Wahl: J"]),
            (["Escape"], ["Wahl: N", "Ergebnis: 78 N", "Wahl: J", "Ergebnis: 74 J", "Wahl: J",
                          "Ergebnis: 27", "Ende"]),
        ]
        for keys, expected in steps:
            with self.subTest(keys=keys):
                if keys:
                    term.send(*keys)
                lines = term.wait_until(lambda seen: seen[1:] == expected, "screen %r" % expected)
                if expected[-1].startswith("Wahl: "):
                    # The cursor stays on the field, right after "Wahl: ".
                    self.assertEqual(term.cursor(), (6, len(lines) - 1))
        self.assertEqual(term.wait_for_exit(), 0)

    def test_choice_field_with_blank_default_waits_for_a_letter(self):
        term = self.start_probe("choose", "asgimub", "_")
        term.wait_for_line("Wahl:")
        term.send("Enter")  # nothing to confirm yet
        term.send("s")
        term.wait_until(lambda seen: seen[1:] == ["Wahl: S"], "field S")
        term.send("g")
        term.wait_until(lambda seen: seen[1:] == ["Wahl: G"], "field G")
        term.send("Enter")
        term.wait_until(lambda seen: seen[1:] == ["Wahl: G", "Ergebnis: 71 G", "Wahl:"], "result G")
        term.send("Escape")
        self.assertEqual(term.wait_for_exit(), 0)

    def test_escape_pressed_finds_escape_alone(self):
        rounds = [
            # one burst of keys, what one EscapePressed poll makes of it
            (["a", "b", "Escape"], "Escape ja, Rest nein"),
            (["a", "b"], "Escape nein, Rest nein"),
            (["Escape"], "Escape ja, Rest nein"),
            (["Up"], "Escape nein, Rest nein"),
            (["F5"], "Escape nein, Rest nein"),
            (["Home"], "Escape nein, Rest nein"),
        ]
        term = self.start_probe("escape", str(len(rounds)))
        for number, (keys, outcome) in enumerate(rounds, 1):
            with self.subTest(keys=keys):
                term.send(*keys)
                prefix = "%d: " % number
                lines = term.wait_until(lambda seen: any(line.startswith(prefix) for line in seen),
                                        "line %r" % prefix)
                self.assertIn(prefix + outcome, lines)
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
            with self.subTest(typed=typed):
                if isinstance(typed, str):
                    term.type(typed)
                else:
                    term.send(*typed)
                expected += ["Taste: " + code for code in codes]
                lines = term.wait_until(lambda seen: len(seen) >= len(expected) + 1,
                                        "%d key lines" % len(expected))
                self.assertEqual(lines[1:len(expected) + 1], expected)
        term.wait_for_line("Ende")
        self.assertEqual(term.transcript()[1:], expected + ["Ende"])
        self.assertEqual(term.wait_for_exit(), 0)

    @unittest.expectedFailure
    def test_choice_field_at_the_right_edge(self):
        # The prompt fills the row exactly, so the field opens the next row:
        # every letter must appear there, in place, and the prompt row must
        # keep its last blank.
        term = self.start_probe("choose", cols=len("Wahl: "))
        rows = term.wait_until(lambda rows: "J" in "".join(rows[1:3]), "field J", term.screen)
        self.assertEqual(rows[1:3], ["Wahl:", "J"])
        term.send("n")
        rows = term.wait_until(lambda rows: "N" in "".join(rows[1:3]), "field N", term.screen)
        self.assertEqual(rows[1:3], ["Wahl:", "N"])


class InteractiveProgramTest(TerminalCase):
    """The program itself in a terminal: help pages, prompts, Escape."""

    def test_help_pauses_when_the_window_is_full(self):
        texts = help_texts(TARGET.name)
        cases = [
            # rows, the help text that the pause comes before, the key that goes on
            (24, 14, "x"),        # before "Beispiel3"
            (25, 15, "Escape"),   # before the final empty line
            (26, None, None),
        ]
        for rows, pause_before, key in cases:
            with self.subTest(rows=rows):
                term = self.open_terminal(rows=rows)
                term.start(program_argv(["/?"]), cwd=self.work)
                if pause_before is None:
                    self.assertEqual(term.wait_for_exit(), 0)
                    self.assertEqual(term.rows_above_cursor(), banner_lines() + screen_lines(texts))
                    continue
                shown = banner_lines() + screen_lines(texts[:pause_before]) + [PAUSE_TEXT]
                expected_screen = (shown[-rows:] + [""] * rows)[:rows]
                term.wait_until(lambda screen: screen == expected_screen, "first page", term.screen)
                self.assertEqual(term.cursor(), (len(PAUSE_TEXT), min(len(shown), rows) - 1))
                term.send(key)
                self.assertEqual(term.wait_for_exit(), 0)
                self.assertEqual(term.rows_above_cursor(), shown + screen_lines(texts[pause_before:]))

    def test_help_never_pauses_when_output_is_redirected(self):
        term = self.open_terminal(rows=8)
        output = self.work / "hilfe.txt"
        term.start(program_argv(["/?"]), cwd=self.work, stdout_file=output)
        self.assertEqual(term.wait_for_exit(), 0)
        help_text = "\n".join(screen_lines(help_texts(TARGET.name))) + "\n"
        self.assertEqual(output.read_bytes(), TARGET.expect(TARGET.banner() + help_text))
        self.assertEqual(term.transcript(), [])

    def test_target_prompt_answered_by_keys(self):
        cases = [
            # keys before the answer, the letter shown then, the answering key, folder made
            (["n"], "N", "Enter", False),
            ([], "J", "Escape", False),
            (["n", "J", "x", "Up"], "J", "Enter", True),
        ]
        self.make_tree({"quelle/a.txt": "Inhalt\n"})
        for number, (keys, shown, answer, created) in enumerate(cases, 1):
            with self.subTest(keys=keys, answer=answer):
                target = self.work / ("ziel%d" % number) / "neu"
                prompt = ('Der Ziel-Ordner "%s" existiert nicht! Soll er erstellt werden, (J/N)? '
                          % TARGET.path(str(target), trailing=True))
                term = self.open_terminal(cols=len(prompt) + 40)
                term.start(program_argv(["quelle", "ziel%d\\neu" % number]), cwd=self.work)
                banner = banner_lines()
                term.wait_until(lambda seen: seen == banner + [prompt + "J"], "prompt with J")
                if keys:
                    term.send(*keys)
                    term.wait_until(lambda seen: seen == banner + [prompt + shown], "prompt with " + shown)
                self.assertEqual(term.cursor(), (len(prompt), len(banner)))
                term.send(answer)
                self.assertEqual(term.wait_for_exit(), 0)
                if created:
                    rest = ["Unterverzeichnisse: Nein",
                            'Kopiere Dateien "*.*" von Ordner "%s" nach "%s"...'
                            % (TARGET.path(str(self.work / "quelle"), trailing=True),
                               TARGET.path(str(target), trailing=True)),
                            'Kopiere "%s"...OK.' % TARGET.path(str(self.work / "quelle" / "a.txt")),
                            "Dateien: 1, Kopiert: 1, Fehler: 0"]
                else:
                    rest = [CANCELLED]
                self.assertEqual(term.transcript(), banner + [prompt + shown] + rest)
                self.assertEqual(target.is_dir(), created)
                if created:
                    self.assertEqual((target / "a.txt").read_text(), "Inhalt\n")

    def collision_lines(self):
        return ['Die Datei "%s" existiert bereits!' % TARGET.path(str(self.work / "ziel" / "a.txt")),
                COLLISION_LINE2, COLLISION_LINE3]

    def start_collision(self):
        self.make_tree({"quelle/a.txt": "neu\n", "ziel/a.txt": "alt\n"})
        term = self.open_terminal(cols=200)
        term.start(program_argv(["quelle", "ziel"]), cwd=self.work)
        self.head = banner_lines() + [
            "Unterverzeichnisse: Nein",
            'Kopiere Dateien "*.*" von Ordner "%s" nach "%s"...'
            % (TARGET.path(str(self.work / "quelle"), trailing=True),
               TARGET.path(str(self.work / "ziel"), trailing=True)),
        ] + self.collision_lines()[:2]
        term.wait_until(lambda seen: seen == self.head + [COLLISION_LINE3.rstrip()], "collision prompt")
        return term

    def test_collision_prompt_letter_overwritten_in_place(self):
        term = self.start_collision()
        term.send("Enter")  # a blank cannot be confirmed
        for key in ("s", "g"):
            term.send(key)
            term.wait_until(lambda seen: seen == self.head + [COLLISION_LINE3 + key.upper()],
                            "field " + key.upper())
            self.assertEqual(term.cursor(), (len(COLLISION_LINE3), len(self.head)))
        term.send("Enter")
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertEqual(term.transcript(), self.head + [COLLISION_LINE3 + "G", "OK.",
                                                         "Dateien: 1, Kopiert: 0, Fehler: 0"])
        self.assertEqual((self.work / "ziel" / "a.txt").read_text(), "alt\n")

    def test_collision_prompt_new_name_typed_as_a_line(self):
        term = self.start_collision()
        term.send("u", "Enter")
        term.wait_until(lambda seen: seen[-1:] == ["Neue Zieldatei:"], "new name question")
        term.type("neu.txt")
        term.wait_until(lambda seen: seen[-1:] == ["Neue Zieldatei: neu.txt"], "the typed name echoed")
        term.send("Enter")
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertEqual(term.transcript(), self.head + [
            COLLISION_LINE3 + "U",
            "Neue Zieldatei: neu.txt",
            'Kopiere "%s"...OK.' % TARGET.path(str(self.work / "quelle" / "a.txt")),
            "Dateien: 1, Kopiert: 1, Fehler: 0"])
        self.assertEqual((self.work / "ziel" / "neu.txt").read_text(), "neu\n")
        self.assertEqual((self.work / "ziel" / "a.txt").read_text(), "alt\n")

    def test_collision_prompt_escape_ends_the_run(self):
        term = self.start_collision()
        term.send("Escape")
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertEqual(term.transcript(), self.head + [
            COLLISION_LINE3.rstrip(), "", CANCELLED, "Dateien: 1, Kopiert: 0, Fehler: 0"])
        self.assertEqual(sorted(p.name for p in (self.work / "ziel").iterdir()), ["a.txt"])

    def test_escape_during_long_copy_ends_after_the_file_under_way(self):
        count = 3000
        source = self.work / "quelle"
        source.mkdir()
        for i in range(1, count + 1):
            (source / ("f%04d.txt" % i)).write_text("Datei %d\n" % i)
        target = self.work / "ziel"
        target.mkdir()
        term = self.open_terminal(cols=200)
        term.start(program_argv(["quelle", "ziel"]), cwd=self.work)
        term.wait_until(lambda seen: any(STATUS_OK.match(line) for line in seen), "first copied file")
        # The program is held while Escape is typed, so the key surely meets
        # it in the middle of the run, however fast the copy is.
        pid = term.program_pid()
        os.kill(pid, signal.SIGSTOP)
        try:
            self.assertFalse(any(SUMMARY.match(line) for line in term.transcript()),
                             "the copy ended before Escape could be typed")
            term.send("Escape")
            term.value("#{pane_id}")  # one more round trip: tmux has passed the key on
        finally:
            os.kill(pid, signal.SIGCONT)
        self.assertEqual(term.wait_for_exit(), 0)
        lines = term.transcript()
        self.assertRegex(lines[-3], STATUS_OK)
        self.assertEqual(lines[-2], CANCELLED)
        summary = SUMMARY.match(lines[-1])
        self.assertIsNotNone(summary, lines[-1])
        found, copied, errors = (int(group.replace(".", "")) for group in summary.groups())
        self.assertEqual((found, errors), (copied, 0))
        self.assertLess(copied, count)
        print("DEBUG copied", copied)
        names = sorted(p.name for p in target.iterdir())
        self.assertEqual(len(names), copied)
        for name in names:
            self.assertEqual((target / name).read_bytes(), (source / name).read_bytes(), name)
        status_lines = [line for line in lines if line.startswith("Kopiere \"")]
        self.assertEqual(len(status_lines), copied)

    @unittest.skipIf(TARGET.wine, "under Wine the terminal belongs to Wine's console, not to the program")
    def test_terminal_settings_restored_at_every_end(self):
        self.make_tree({"quelle/a.txt": "Inhalt\n"})
        probe = [KEY_PROBE, "choose"]
        cases = [
            # what runs, the text it waits with, the key that ends it, exit code
            ("choice field, Escape", probe, "Wahl: J", "Escape", 0),
            ("choice field, Ctrl+C", probe, "Wahl: J", "C-c", 128 + signal.SIGINT),
            ("help pause, Ctrl+C", program_argv(["/?"]), PAUSE_TEXT, "C-c", 128 + signal.SIGINT),
            ("target prompt, Ctrl+C", program_argv(["quelle", "fehlt"]), "(J/N)? J", "C-c",
             128 + signal.SIGINT),
        ]
        for name, argv, waiting_text, key, rc in cases:
            with self.subTest(name):
                if argv is probe:
                    self.require_probe()
                term = self.open_terminal(rows=24, cols=200)
                term.start(argv, cwd=self.work, record_stty=True)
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


if __name__ == "__main__":
    unittest.main()
