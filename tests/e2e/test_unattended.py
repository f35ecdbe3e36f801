"""Runs nobody watches: batch files, cron jobs and pipes.

A typo in the source fails the run, piped answers count to their last
byte, a folder that cannot be made does not end a run without a keyboard,
and what goes wrong reaches standard error with the file it belongs to."""
import fcntl
import os
import shlex
import shutil
import struct
import subprocess
import unittest

import harness
from harness import (CANCELLED, IN_USE, IS_A_FOLDER, IS_ROOT, NOTHING_FOUND, OUTPUT_FULL, TARGET, TEMPORARY_FILE, Exit,
                     QuendaTestCase, ReadBlocker, Result, help_text, needs_root, output_lost, posix_only, same_folder,
                     summary, target_prompt, until)
from terminal import TerminalCase

F_OFD_SETLK = 37  # fcntl's open-file-description lock (Linux)


def missing_source(folder):
    return f'Der Quell-Ordner "{folder}" existiert nicht!\n'


class MissingSourceTest(QuendaTestCase):

    def test_name_without_wildcard_that_names_nothing(self):
        self.tree.make("src", {"b.dat": "B", "fotos.txt": "F", "sub": {"fotos": "x"}})
        p = self.p
        copied = self.line("src/b.dat") + summary(1, 1, 0)
        cases = [
            # (source typed, switches, what standard output shows after the banner, exit status)
            (p("src/fotos"), [], missing_source(p("src/fotos", True)), Exit.NOT_STARTED),
            # With subfolders the same: the top folder decides.
            (p("src/fotos"), ["/V"], missing_source(p("src/fotos", True)), Exit.NOT_STARTED),
            (p("src/fotos.tx"), [], missing_source(p("src/fotos.tx", True)), Exit.NOT_STARTED),
            # A wildcard mask that matches nothing: a run that found nothing.
            (p("src/*.doc"), [], target_prompt(p("neu", True)) + "J\n" + self.header("src", "neu", mask="*.doc")
             + NOTHING_FOUND + summary(0, 0, 0), Exit.DONE),
            (p("src/fehl?"), ["/V"], target_prompt(p("neu", True)) + "J\n"
             + self.header("src", "neu", mask="fehl?", recurse=True) + NOTHING_FOUND + summary(0, 0, 0), Exit.DONE),
            # A name that is there, in its own letter case or another, is the mask.
            (p("src/b.dat"), [], target_prompt(p("neu", True)) + "J\n" + self.header("src", "neu", mask="b.dat")
             + copied, Exit.DONE),
            (p("src/B.DAT"), [], target_prompt(p("neu", True)) + "J\n" + self.header("src", "neu", mask="B.DAT")
             + copied, Exit.DONE),
        ]
        for source, switches, expected, rc in cases:
            with self.subTest(source=source, switches=switches):
                self.run_quenda([source, p("neu")] + switches, expected, stdin="j\n", rc=rc)
                # The target is made only for a run that starts.
                self.assertEqual(os.path.isdir(self.tree.path("neu")), rc == Exit.DONE)
                if rc == Exit.DONE:
                    shutil.rmtree(self.tree.path("neu"))


class LineEndTest(QuendaTestCase):

    def assert_line_ends(self, data, what):
        if TARGET.wine:
            self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), f"{what}: every line ends in CR LF")
        else:
            self.assertNotIn(b"\r", data, f"{what}: every line ends in LF alone")
        self.assertTrue(data.endswith(TARGET.line_end.encode()), f"{what}: ends with a line end")

    def test_lines_end_as_on_the_platform(self):
        cases = [
            # (what, arguments below a fresh folder, input, exit status)
            ("help", lambda p: ["/?"], "", Exit.DONE),
            ("copy after a question", lambda p: [p("src"), p("neu")], "j\n", Exit.DONE),
            ("failed file, reason on standard error", lambda p: [p("src"), p("alt"), "/A"], "", Exit.FAILED),
            ("collision question and new name", lambda p: [p("src"), p("voll")], "u\nc.txt\n", Exit.DONE),
            ("refused switch", lambda p: ["/X"], "", Exit.NOT_STARTED),
        ]
        for i, (what, args, stdin, rc) in enumerate(cases):
            for into_file in (False, True):
                with self.subTest(what, into_file=into_file):
                    run = f"lauf{i}{'d' if into_file else 'p'}"
                    self.tree.make(run, {"src": {"a.txt": "A", "b.txt": "B"},
                                         "alt": {"a.txt": {}},  # a folder where a copy would go
                                         "voll": {"a.txt": "alt"}})
                    argv = args(lambda rel: self.p(f"{run}/{rel}"))
                    if into_file:
                        log = self.tree.path(run, "log.txt")
                        with open(log, "wb") as out:
                            proc = subprocess.run(TARGET.command(argv), input=TARGET.input(stdin), stdout=out,
                                                  stderr=subprocess.PIPE, env=TARGET.environment(),
                                                  start_new_session=True, timeout=60)
                        with open(log, "rb") as f:
                            result = Result(f.read(), proc.stderr, proc.returncode)
                    else:
                        result = TARGET.run(argv, stdin=stdin)
                    self.assert_line_ends(result.stdout, "standard output")
                    if result.stderr:
                        self.assert_line_ends(result.stderr, "standard error")
                    self.assertEqual(result.rc, rc)


class LastAnswerTest(QuendaTestCase):

    def test_last_answer_without_line_end(self):
        self.tree.make("src", {"a.txt": "A"})
        p = self.p
        copied = self.header("src", "neu") + self.line("src/a.txt") + summary(1, 1, 0)
        cases = [
            # (input, target existing, standard output after the banner, exit status, file made)
            ("J", False, target_prompt(p("neu", True)) + "J\n" + copied, Exit.DONE, "a.txt"),
            ("xj", False, target_prompt(p("neu", True)) + "J\n" + copied, Exit.DONE, "a.txt"),
            ("N", False, target_prompt(p("neu", True)) + "N\n" + CANCELLED, Exit.CANCELLED, None),
            ("", False, target_prompt(p("neu", True)) + "\n" + CANCELLED, Exit.CANCELLED, None),
            ("a", True, self.header("src", "neu") + self.prompt("neu/a.txt", "A") + self.line("src/a.txt")
             + summary(1, 1, 0), Exit.DONE, "a.txt"),
            ("u\nb.txt", True, self.header("src", "neu") + self.prompt("neu/a.txt", "U") + self.new_name("b.txt")
             + self.line("src/a.txt") + summary(1, 1, 0), Exit.DONE, "b.txt"),
            ("x", True, self.header("src", "neu") + self.prompt("neu/a.txt", "") + "\n" + CANCELLED + summary(1, 0, 0),
             Exit.CANCELLED, None),
        ]
        for stdin, existing, expected, rc, made in cases:
            with self.subTest(stdin=stdin, existing=existing):
                shutil.rmtree(self.tree.path("neu"), ignore_errors=True)
                if existing:
                    self.tree.make("neu", {"a.txt": "alt"})
                self.run_quenda([p("src"), p("neu")], expected, stdin=stdin, rc=rc)
                if made:
                    with open(self.tree.path("neu", made), "rb") as f:
                        self.assertEqual(f.read(), b"A")
                else:
                    self.assertFalse(os.path.exists(self.tree.path("neu")) and not existing)


class NoKeyboardTest(QuendaTestCase):

    def test_folder_not_made_goes_on_without_keyboard(self):
        # The folder "unter" cannot be made: a file stands at its name.
        self.tree.make("src", {"a.txt": "A", "unter": {"b.txt": "B"}, "zweit": {"c.txt": "C"}})
        folders = [n for n in TARGET.listing(self.tree.path("src")) if n in ("unter", "zweit")]
        devnull = open(os.devnull, "rb")
        self.addCleanup(devnull.close)
        answers = self.tree.make("antworten.txt", "x\n")
        cases = [
            # (what standard input is, how the test gives it)
            ("a pipe at its end", b""),
            ("a pipe with keys in it", b"x\n\x1b"),
            ("the null device", "devnull"),
            ("a file", "file"),
        ]
        for i, (what, stdin) in enumerate(cases):
            with self.subTest(what):
                target = f"ziel{i}"
                self.tree.make(target, {"unter": "eine Datei"})
                expected = self.header("src", target, recurse=True) + self.line("src/a.txt")
                for name in folders:
                    if name == "unter":
                        expected += self.folder_failed(f"{target}/unter") + "\n"
                    else:
                        expected += self.line("src/zweit/c.txt")
                args = [self.p("src"), self.p(target), "/V"]
                if isinstance(stdin, bytes):
                    result = TARGET.run(args, stdin=stdin)
                else:
                    source = devnull if stdin == "devnull" else open(answers, "rb")
                    with source:
                        proc = subprocess.run(TARGET.command(args), stdin=source, stdout=subprocess.PIPE,
                                              stderr=subprocess.PIPE, env=TARGET.environment(),
                                              start_new_session=True, timeout=60)
                    result = Result(proc.stdout, proc.stderr, proc.returncode)
                self.check_stdout(result, expected + summary(2, 2, 1))
                self.assertEqual(result.rc, Exit.FAILED)
                with open(self.tree.path(target, "zweit", "c.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"C")


def refused_answer(answer):
    return f'Die Eingabe "{answer}" ist keine Antwort auf die Frage, der Lauf wird beendet!\n'


class AnswersThatEndTest(QuendaTestCase):
    """Answers from a pipe that never answer the question end the run."""

    def run_fed(self, args, feeder):
        """Runs with standard input from the output of the feeder command (which
        may never end); answers the Result once the program has ended."""
        feed = subprocess.Popen(feeder, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(feed.wait)
        self.addCleanup(feed.kill)
        proc = subprocess.Popen(TARGET.command(args), stdin=feed.stdout, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=TARGET.environment(), start_new_session=True)
        feed.stdout.close()
        try:
            out, err = proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            proc.communicate()
            self.fail(f"{feeder!r} | quenda did not end")
        return Result(out, err, proc.returncode)

    def test_answers_that_are_no_keys_end_the_run(self):
        self.tree.make("src", {"a.txt": "A"})
        self.tree.make("voll", {"a.txt": "alt"})
        p = self.p
        collision = self.header("src", "voll") + self.prompt("voll/a.txt", "") + "\n" + CANCELLED + summary(1, 0, 0)
        cases = [
            # (feeder, target, what standard output shows after the banner, the answer named)
            (["yes"], "voll", collision, "y"),
            (["yes", "oh"], "voll", collision, "oh"),
            (["yes"], "neu", target_prompt(p("neu", True)) + "\n" + CANCELLED, "y"),
            (["printf", "x\\nq\\na\\n"], "voll", collision, "x"),
            # An answer without line ends is cut off: no question takes such a line.
            (["sh", "-c", "while :; do printf yyyyyyyyyyyyyyyy; done"], "voll", collision, "y" * 81),
        ]
        for feeder, target, expected, answer in cases:
            with self.subTest(feeder=feeder, target=target):
                result = self.run_fed([p("src"), p(target)], feeder)
                self.check_stdout(result, expected)
                self.check_errors(result, refused_answer(answer) + CANCELLED)
                self.assertEqual(result.rc, Exit.CANCELLED)
                self.assertFalse(os.path.exists(self.tree.path("neu")))
                with open(self.tree.path("voll", "a.txt")) as f:
                    self.assertEqual(f.read(), "alt")

    def test_input_closed_at_a_question_ends_the_run(self):
        self.tree.make("src", {"a.txt": "A"})
        self.tree.make("voll", {"a.txt": "alt"})
        proc = subprocess.run(["sh", "-c", 'exec "$@" <&-', "sh"] + TARGET.command([self.p("src"), self.p("voll")]),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=TARGET.environment(),
                              start_new_session=True, timeout=60)
        result = Result(proc.stdout, proc.stderr, proc.returncode)
        self.check_stdout(result, self.header("src", "voll") + self.prompt("voll/a.txt", "") + "\n" + CANCELLED
                          + summary(1, 0, 0))
        self.assertEqual(result.rc, Exit.CANCELLED)

    @posix_only("signals")
    def test_signal_heard_at_a_question_whose_input_never_comes(self):
        # A pipe that stays open and silent: the question waits, and SIGTERM
        # ends the run as cancelled, with its summary.
        self.tree.make("src", {"a.txt": "A"})
        self.tree.make("voll", {"a.txt": "alt"})
        reader, writer = os.pipe()
        self.addCleanup(os.close, writer)
        proc = subprocess.Popen(TARGET.command([self.p("src"), self.p("voll")]), stdin=reader, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=TARGET.environment(), start_new_session=True)
        os.close(reader)
        seen = b""
        while b"(B)eenden? " not in seen:
            chunk = proc.stdout.read1(4096)
            self.assertTrue(chunk, seen)
            seen += chunk
        proc.send_signal(15)
        out, _ = proc.communicate(timeout=60)
        self.assertEqual((seen + out).decode(TARGET.encoding),
                         TARGET.banner() + self.header("src", "voll") + self.prompt("voll/a.txt", "") + "\n"
                         + CANCELLED + summary(1, 0, 0))
        self.assertEqual(proc.returncode, Exit.CANCELLED)


class KeyboardWaitTest(TerminalCase):

    def test_folder_not_made_waits_for_the_keyboard(self):
        self.tree.make("src", {"unter": {"b.txt": "B"}, "zweit": {"c.txt": "C"}})
        folders = [n for n in TARGET.listing(self.tree.path("src")) if n in ("unter", "zweit")]
        cases = [
            # (key, exit status, whether the run goes on)
            ("x", Exit.FAILED, True),
            ("Escape", Exit.CANCELLED, False),
        ]
        for i, (key, rc, goes_on) in enumerate(cases):
            with self.subTest(key=key):
                target = f"ziel{i}"
                self.tree.make(target, {"unter": "eine Datei"})
                term = self.open_terminal(rows=30, cols=200)
                term.start(TARGET.command([self.p("src"), self.p(target), "/V"]), cwd=self.tree.root)
                waiting = self.folder_failed(f"{target}/unter")
                term.wait_for_text(waiting)
                if "zweit" == folders[0]:
                    self.assertIn(self.line("src/zweit/c.txt").rstrip("\n"), term.transcript())
                term.send(key)
                self.assertEqual(term.wait_for_exit(), rc)
                self.assertEqual(os.path.isfile(self.tree.path(target, "zweit", "c.txt")),
                                 goes_on or folders[0] == "zweit")

    @unittest.skipUnless(TARGET.wine, "a Windows batch file run by cmd at a console")
    def test_batch_file_with_output_into_a_log_waits_for_no_key(self):
        # "Quenda.exe src dst /V > log" in a batch file at a console: the run
        # goes on by itself and the batch file goes on after it.
        self.tree.make("src", {"unter": {"b.txt": "B"}, "zweit": {"c.txt": "C"}})
        self.tree.make("ziel", {"unter": "eine Datei"})
        batch = self.tree.path("lauf.cmd")
        log = self.tree.path("lauf.log")
        with open(batch, "wb") as f:
            f.write((f'@echo off\r\n"{TARGET.path(TARGET.program)}" {self.p("src")} {self.p("ziel")} /V'
                     f' > "{TARGET.path(log)}"\r\necho Status %ERRORLEVEL%\r\n').encode("cp1252"))
        term = self.open_terminal(rows=30, cols=200)
        term.start([harness.WINE64, "cmd", "/c", TARGET.path(batch)], cwd=self.tree.root)
        term.wait_for_line("Status 1")
        with open(log, "rb") as f:
            self.assertIn(self.folder_failed("ziel/unter"), f.read().decode("utf-8"))
        with open(self.tree.path("ziel", "zweit", "c.txt"), "rb") as f:
            self.assertEqual(f.read(), b"C")

    def test_folder_not_made_with_output_into_a_file_waits_for_no_key(self):
        # "quenda a b > log" at a console: the keyboard is there, but nobody
        # reads the message where it is written. The run goes on by itself,
        # the message is in the log and on standard error (the console).
        self.tree.make("src", {"unter": {"b.txt": "B"}, "zweit": {"c.txt": "C"}})
        self.tree.make("ziel", {"unter": "eine Datei"})
        log = self.tree.path("log.txt")
        term = self.open_terminal(rows=30, cols=200)
        term.start(TARGET.command([self.p("src"), self.p("ziel"), "/V"]), cwd=self.tree.root, stdout_file=log)
        self.assertEqual(term.wait_for_exit(), Exit.FAILED)
        message = self.folder_failed("ziel/unter")
        self.assertIn(message, term.transcript())
        with open(log, "rb") as f:
            self.assertIn(message, f.read().decode(TARGET.encoding))
        with open(self.tree.path("ziel", "zweit", "c.txt"), "rb") as f:
            self.assertEqual(f.read(), b"C")


class MessagesOnStandardErrorTest(QuendaTestCase):
    """Messages and reasons where a batch file or a cron job sees them."""

    def run_with(self, args, stdout, stderr):
        """Runs with standard output and standard error as given: "pipe", "file",
        or for standard error "together" (into standard output's file). Answers
        a Result with what each channel got."""
        log = self.tree.path("log.txt")
        err = self.tree.path("err.txt")
        with open(log, "wb") as out_file, open(err, "wb") as err_file:
            out = subprocess.PIPE if stdout == "pipe" else out_file
            errors = {"pipe": subprocess.PIPE, "file": err_file, "together": subprocess.STDOUT}[stderr]
            proc = subprocess.run(TARGET.command(args), stdin=subprocess.DEVNULL, stdout=out, stderr=errors,
                                  env=TARGET.environment(), start_new_session=True, timeout=60)
        with open(log, "rb") as f:
            logged = f.read()
        with open(err, "rb") as f:
            err_logged = f.read()
        return Result(proc.stdout if stdout == "pipe" else logged,
                      proc.stderr if stderr == "pipe" else err_logged, proc.returncode)

    def test_messages_and_named_reasons(self):
        self.tree.make("src", {"a.txt": "A"})
        self.tree.make("alt", {"a.txt": {}})  # a folder where the copy would go
        p = self.p
        missing = missing_source(p("fehlt", True))
        failed_line = self.header("src", "alt") + self.line("src/a.txt", "Fehler!") + summary(1, 0, 1)
        named = f'  "{p("src/a.txt")}": {IS_A_FOLDER}\n'
        cases = [
            # (arguments, standard output, standard error, what standard output shows,
            #  what standard error shows, exit status)
            ([p("fehlt", True), p("neu")], "file", "pipe", missing, missing, Exit.NOT_STARTED),
            ([p("fehlt", True), p("neu")], "pipe", "file", missing, missing, Exit.NOT_STARTED),
            (["/X"], "file", "pipe", help_text() + 'Der Parameter "/X" existiert nicht!\n',
             'Der Parameter "/X" existiert nicht!\n', Exit.NOT_STARTED),
            ([p("src"), p("src")], "file", "pipe", same_folder(p("src", True)), same_folder(p("src", True)),
             Exit.NOT_STARTED),
            # The end of the input at a question.
            ([p("src"), p("neu")], "file", "pipe", target_prompt(p("neu", True)) + "\n" + CANCELLED, CANCELLED,
             Exit.CANCELLED),
            # A reason names its file.
            ([p("src"), p("alt"), "/A"], "file", "pipe", failed_line, named, Exit.FAILED),
            ([p("src"), p("alt"), "/A"], "pipe", "pipe", failed_line, named, Exit.FAILED),
            # Both into one file: each message once, and the reason names its file.
            ([p("fehlt", True), p("neu")], "file", "together", missing, "", Exit.NOT_STARTED),
            ([p("src"), p("alt"), "/A"], "file", "together", failed_line.replace("Fehler!\n", "Fehler!\n" + named),
             "", Exit.FAILED),
        ]
        for args, stdout, stderr, shown, errors, rc in cases:
            with self.subTest(args=args, stdout=stdout, stderr=stderr):
                result = self.run_with(args, stdout, stderr)
                self.check_stdout(result, shown)
                self.check_errors(result, errors)
                self.assertEqual(result.rc, rc)
        self.assertFalse(os.path.exists(self.tree.path("neu")))


class MessagesOnTheConsoleTest(TerminalCase):

    def test_console_keeps_messages_and_reasons_as_they_are(self):
        self.tree.make("src", {"a.txt": "A"})
        self.tree.make("alt", {"a.txt": {}})  # a folder where the copy would go
        p = self.p
        failed = self.line("src/a.txt", "Fehler!").rstrip("\n")
        missing = missing_source(p("fehlt", True)).rstrip("\n")
        named = f'  "{p("src/a.txt")}": {IS_A_FOLDER}\n'
        err = self.tree.path("err.txt")
        cases = [
            # (arguments, standard error into a file, lines the window shows after the banner, the file's text)
            ([p("src"), p("alt"), "/A"], False, [failed, f"  {IS_A_FOLDER}"], None),
            ([p("src"), p("alt"), "/A"], True, [failed], named),
            ([p("fehlt", True), p("neu")], False, [missing], None),
            ([p("fehlt", True), p("neu")], True, [missing], ""),
        ]
        for args, into_file, shown, errors in cases:
            with self.subTest(args=args, into_file=into_file):
                term = self.open_terminal(rows=30, cols=200)
                command = " ".join(shlex.quote(a) for a in TARGET.command(args))
                if into_file:
                    command += " 2>" + shlex.quote(err)
                term.start(["sh", "-c", "exec " + command], cwd=self.tree.root)
                term.wait_for_exit()
                lines = term.transcript()
                banner = len(TARGET.banner().split("\n")) - 1
                run_lines = ("Unterverzeichnisse:", "Kopiere Dateien", "Dateien:")
                self.assertEqual([line for line in lines[banner:] if not line.startswith(run_lines)], shown)
                if errors is not None:
                    with open(err, "rb") as f:
                        self.assertEqual(f.read(), TARGET.expect(errors))


class SideOfTheFailureTest(QuendaTestCase):

    def test_reasons_name_the_side_that_failed(self):
        self.tree.make("src", {"a.txt": "A"})
        p = self.p
        cases = []
        if not TARGET.wine and IS_ROOT:
            # Kernel files that open but refuse to be read.
            cases += [
                ("/proc/self", "clear_refs", "Von der Quelle abgelehnt (Lesen nicht möglich)"),
                ("/proc/self", "mem", "Lesefehler auf der Quelle"),
            ]
        for folder, name, reason in cases:
            with self.subTest(source=f"{folder}/{name}"):
                target = f"ziel_{name}"
                self.tree.make(target, {})
                source = TARGET.path(folder, trailing=True)
                result = TARGET.run([source + name, p(target)])
                self.check_stdout(result, f"Unterverzeichnisse: Nein\n"
                                          f'Kopiere Dateien "{name}" von Ordner "{source}" nach "{p(target, True)}"...\n'
                                          f'Kopiere "{source}{name}"...Fehler!\n' + summary(1, 0, 1))
                self.check_errors(result, f'  "{source}{name}": {reason}\n')
                self.assertEqual(result.rc, Exit.FAILED)
                self.assertEqual(os.listdir(self.tree.path(target)), [])
        # Standard output on a full device: the output is full, not the target.
        with self.subTest(output="/dev/full"):
            with open("/dev/full", "wb") as full:
                proc = subprocess.run(TARGET.command([p("src"), p("neu")]), input=b"j\n", stdout=full,
                                      stderr=subprocess.PIPE, env=TARGET.environment(), start_new_session=True,
                                      timeout=60)
            self.check_errors(Result(b"", proc.stderr, proc.returncode),
                              output_lost(OUTPUT_FULL))
            self.assertEqual(proc.returncode, Exit.OUTPUT_LOST)


@posix_only("a pager and the program share the terminal's modes")
class PagerTest(TerminalCase):
    """`quenda ... | less`: the keys are the pager's, and the terminal is
    left as it was, whenever the pager is quit."""

    def test_pager_quit_at_different_moments(self):
        # More output than a pipe holds: until the pager reads on, the
        # program waits to write.
        self.tree.make("src", {f"f{i:04d}.txt": "x" for i in range(1500)})
        last = summary(1500, 1500, 0).rstrip("\n")
        cases = [
            # (pager, keys with what the screen shows after them, exit status of the program)
            ("less", [], Exit.OUTPUT_LOST),  # quit on the first page: the program still writes
            ("less", [("G", last)], Exit.DONE),  # one G goes to the end
            # Space shows the second page (the lines of the 24th to the 46th).
            ("less", [("space", TARGET.listing(self.tree.path("src"))[30]), ("G", last)], Exit.DONE),
            ("more", [], Exit.OUTPUT_LOST),
            ("head -n 5", None, Exit.OUTPUT_LOST),
        ]
        for i, (pager, steps, rc) in enumerate(cases):
            with self.subTest(pager=pager, keys=[k for k, _ in steps or []]):
                target = f"ziel{i}"
                self.tree.make(target, {})
                term = self.open_terminal(rows=24, cols=160)
                term.start_shell(self.tree.root)
                files = {name: self.tree.path(f"{name}{i}.txt") for name in ("before", "after", "rc")}
                command = " ".join(shlex.quote(a) for a in TARGET.command([self.p("src"), self.p(target)]))
                term.run_in_shell(f"stty -g >{files['before']}; LESS= LESSHISTFILE=- {command} | {pager}; "
                                  f"echo ${{PIPESTATUS[0]}} >{files['rc']}; stty -g >{files['after']}")
                if steps is not None:
                    # The pager shows its first page and waits.
                    term.wait_until(lambda screen: "Kopiere" in "\n".join(screen) and
                                    (screen[-1].startswith(":") or "More" in screen[-1]),
                                    f"{pager}'s first page", term.screen)
                    for key, shown in steps:
                        term.send(key)
                        term.wait_until(lambda screen: any(shown in line for line in screen),
                                        f"{shown!r} after {key}", term.screen)
                    term.send("q")
                until(lambda: os.path.exists(files["after"]) and os.path.getsize(files["after"]) > 0,
                      "the pipeline to end", timeout=30, details=term.describe)
                with open(files["rc"]) as f:
                    self.assertEqual(int(f.read()), rc)
                with open(files["before"]) as before, open(files["after"]) as after:
                    self.assertEqual(after.read(), before.read(), "the terminal's settings")


def left_behind(path):
    """Said on standard error for a temporary file a killed run left."""
    return f'Temporäre Datei eines abgebrochenen Laufs entfernt: "{path}"\n'


@posix_only("temporary files are locked with open-file-description locks on Linux")
class LeftTemporaryFileTest(QuendaTestCase):

    STALE = ".quenda-0123456789ab.tmp"

    def hold(self, path):
        """Holds the file as a running copy does, until the test ends."""
        fd = os.open(path, os.O_RDONLY)
        self.addCleanup(os.close, fd)
        fcntl.fcntl(fd, F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_RDLCK, 0, 0, 0, 0))

    def test_left_files_removed_held_ones_kept(self):
        self.tree.make("src", {"a.txt": "A", "unter": {"b.txt": "B"}})
        stale, other = self.STALE, ".quenda-0123456789AB.tmp"
        cases = [
            # (files in the target before, held ones, switches, files removed)
            ({stale: "alt"}, [], [], [stale]),
            ({stale: "alt", ".quenda-00000000000f.tmp": "alt"}, [], [], [stale, ".quenda-00000000000f.tmp"]),
            ({stale: "alt"}, [stale], [], []),  # a copy under way holds it
            ({"unter": {stale: "alt"}}, [], ["/V"], ["unter/" + stale]),
            # Names not of the program's making stay.
            ({".quenda-0123456789ab.tmp.alt": "x", ".quenda-xyz.tmp": "x", ".quenda-0123456789abc.tmp": "x", other: "x"},
             [], [], []),
        ]
        for i, (before, held, switches, removed) in enumerate(cases):
            with self.subTest(before=sorted(before), held=held, switches=switches):
                target = f"ziel{i}"
                self.tree.make(target, before)
                for name in held:
                    self.hold(self.tree.path(target, name))
                result = TARGET.run([self.p("src"), self.p(target)] + switches)
                self.assertEqual(result.rc, Exit.DONE)
                removed_paths = [self.p(f"{target}/{rel}") for rel in removed]
                said = result.stderr.decode(TARGET.encoding).splitlines(keepends=True)
                self.assertEqual(sorted(said), sorted(left_behind(path) for path in removed_paths))
                for rel in removed:
                    self.assertFalse(os.path.exists(self.tree.path(target, rel)), rel)
                kept = [rel for rel in before if rel not in removed and not isinstance(before[rel], dict)]
                for rel in kept + [f"unter/{n}" for n in before.get("unter", {}) if f"unter/{n}" not in removed]:
                    self.assertTrue(os.path.exists(self.tree.path(target, rel)), rel)
                # Said once: the next run finds nothing more to remove.
                again = TARGET.run([self.p("src"), self.p(target), "/A"] + switches)
                self.check_errors(again, "")

    @needs_root("hold a copy's read with fanotify")
    def test_killed_copy_left_for_the_next_run(self):
        self.tree.make("src", {"gross.bin": os.urandom(1 << 20)})
        self.tree.make("klein", {"k.txt": "K"})
        self.tree.make("ziel", {})
        blocker = ReadBlocker(self.tree.path("src", "gross.bin"))
        self.addCleanup(blocker.release)
        proc = subprocess.Popen(TARGET.command([self.p("src"), self.p("ziel")]), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=TARGET.environment(),
                                start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.assertEqual(blocker.wait(), proc.pid)
        temporary = [n for n in os.listdir(self.tree.path("ziel")) if TEMPORARY_FILE.match(n)]
        self.assertEqual(len(temporary), 1, "the copy is under way")
        # Another run into the same folder leaves the copy under way alone.
        result = TARGET.run([self.p("klein"), self.p("ziel")])
        self.check_errors(result, "")
        self.assertEqual(result.rc, Exit.DONE)
        self.assertIn(temporary[0], os.listdir(self.tree.path("ziel")))
        # Killed: its temporary file stays, until the next run removes it.
        proc.kill()
        proc.communicate()
        blocker.release()
        self.assertIn(temporary[0], os.listdir(self.tree.path("ziel")))
        result = TARGET.run([self.p("klein"), self.p("ziel"), "/A"])
        self.check_errors(result, left_behind(self.p(f"ziel/{temporary[0]}")))
        self.assertEqual(result.rc, Exit.DONE)
        self.assertEqual(sorted(os.listdir(self.tree.path("ziel"))), ["k.txt"])


# A Windows program that holds a file open as an editor does (others may
# read and write it, not delete or replace it) until its input ends.
HOLDER_SOURCE = r"""
#include <windows.h>
#include <stdio.h>
int main(int argc, char** argv) {
  HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_EXISTING, 0, NULL);
  printf("%s\n", file != INVALID_HANDLE_VALUE ? "gehalten" : "nicht gehalten");
  fflush(stdout);
  char buffer[16];
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, NULL) && read > 0) {
  }
  return 0;
}
"""


@unittest.skipUnless(TARGET.wine, "Windows' sharing of open files")
class FileInUseTest(QuendaTestCase):

    def test_target_held_by_another_program_replaced(self):
        compiler = shutil.which("x86_64-w64-mingw32-gcc")
        if compiler is None:
            self.skipTest("no mingw-w64 compiler to build the program that holds the file")
        source = self.tree.make("holder.c", HOLDER_SOURCE)
        holder = self.tree.path("holder.exe")
        subprocess.run([compiler, source, "-o", holder], check=True)
        self.tree.make("src", {"a.txt": "neu"})
        self.tree.make("ziel", {"a.txt": "alt"})
        proc = subprocess.Popen([harness.WINE64, holder, TARGET.path(self.tree.path("ziel", "a.txt"))],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=TARGET.environment())
        self.addCleanup(proc.wait)
        self.addCleanup(proc.stdin.close)
        self.assertEqual(proc.stdout.readline().strip(), b"gehalten")
        # /W:0: the file held is not waited for (that wait is the share
        # tests'), so its reason comes at once.
        self.run_quenda([self.p("src"), self.p("ziel"), "/A", "/W:0"],
                        self.header("src", "ziel") + self.line("src/a.txt", "Fehler!") + summary(1, 0, 1),
                        rc=Exit.FAILED, errors=[IN_USE])
        with open(self.tree.path("ziel", "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"alt")
