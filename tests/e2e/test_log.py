"""The run's log (/L:datei, /L+:datei): every line of standard output and
every reason of standard error, in their order, between a head and a foot,
in UTF-8 whatever the console's code page; written as the run goes."""
import os
import re
import signal
import subprocess

from harness import (CANCELLED, IS_A_FOLDER, TARGET, Exit, QuendaTestCase, Result, help_text, posix_only, summary,
                     target_prompt)
from terminal import TerminalCase

# Names no ANSI code page holds: Greek, CJK and an emoji.
NAMES = ["Ωμέγα.txt", "漢字.txt", "😀.txt"]
HEAD = re.compile(r"^Protokoll von (?P<program>\S+), begonnen am (?P<start>\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\n"
                  r"Befehlszeile: (?P<command>[^\n]*)\n")
FOOT = re.compile(r"Beendet am (?P<end>\d{4}-\d\d-\d\d \d\d:\d\d:\d\d), Status (?P<status>\d+)\n$")


class LogCase(QuendaTestCase):

    def read_log(self, path):
        """The log's text with "\\n" line ends; checks its form: UTF-8, a BOM
        at its start on Windows alone, the platform's line ends."""
        with open(path, "rb") as f:
            data = f.read()
        if TARGET.wine:
            self.assertTrue(data.startswith(b"\xef\xbb\xbf"), data[:20])
            data = data[3:]
            self.assertEqual(data.count(b"\n"), data.count(b"\r\n"))
        else:
            self.assertNotIn(b"\r", data)
        return data.decode("utf-8").replace("\r\n", "\n")

    def body(self, text):
        """What lies between the head and the foot of one run's log; checks both."""
        head = HEAD.match(text)
        self.assertIsNotNone(head, text[:300])
        self.assertEqual(head["program"], TARGET.name)
        foot = FOOT.search(text)
        self.assertIsNotNone(foot, text[-300:])
        self.assertLessEqual(head["start"], foot["end"])
        return text[head.end():foot.start()], head["command"], int(foot["status"])


class LogFileTest(LogCase):

    def test_log_keeps_every_line_and_reason_in_order(self):
        files = {name: name for name in NAMES}
        files["a.txt"] = "A"
        self.tree.make("src", files)
        self.tree.make("dst", {"a.txt": {}})  # a folder where a copy would go
        log = self.tree.path("protokoll.txt")
        result = TARGET.run([self.p("src"), self.p("dst"), "/A", "/L:" + TARGET.path(log)])
        self.assertEqual(result.rc, Exit.FAILED)
        text = self.read_log(log)
        body, command, status = self.body(text)
        self.assertEqual(status, Exit.FAILED)
        self.assertIn("/L:" + TARGET.path(log), command)
        # Standard output as it was written, each reason right after its line.
        shown = result.stdout.decode("utf-8").replace("\r\n", "\n")
        failed = f'Kopiere "{self.p("src/a.txt")}"...Fehler!\n'
        self.assertIn(failed, shown)
        reason = result.stderr.decode("utf-8").replace("\r\n", "\n")
        self.assertEqual(reason, f'  "{self.p("src/a.txt")}": {IS_A_FOLDER}\n')
        self.assertEqual(body, shown.replace(failed, failed + reason))
        for name in NAMES:
            self.assertIn(f'Kopiere "{self.p("src/" + name)}"...OK.\n', body)

    def test_log_replaced_or_appended(self):
        self.tree.make("src", {"a.txt": "A"})
        log = self.tree.path("protokoll.txt")
        self.tree.make("protokoll.txt", "alt\n")
        runs = [
            # (switch, how many runs the log holds after it, whether the old text stays)
            ("/L:", 1, False),
            ("/L+:", 2, False),
            ("/l+:", 3, False),
            ("/L:", 1, False),
        ]
        for i, (switch, count, _) in enumerate(runs):
            with self.subTest(i=i, switch=switch):
                os.makedirs(self.tree.path(f"ziel{i}"))
                result = TARGET.run([self.p("src"), self.p(f"ziel{i}"), switch + TARGET.path(log)])
                self.assertEqual(result.rc, Exit.DONE)
                text = self.read_log(log)
                self.assertNotIn("alt\n", text)
                runs_logged = text.split("\n\nProtokoll von ")
                self.assertEqual(len(runs_logged), count, text)
                last = ("Protokoll von " if count > 1 else "") + runs_logged[-1]
                body, _, status = self.body(last)
                self.assertEqual(status, Exit.DONE)
                self.assertEqual(body, result.stdout.decode("utf-8").replace("\r\n", "\n"))

    def test_messages_of_a_run_that_does_not_start_and_a_log_that_cannot_be_opened(self):
        self.tree.make("src", {"a.txt": "A"})
        self.tree.make("ordner", {})
        log = self.tree.path("protokoll.txt")
        # Switches are read after the log is opened: a refused one is in it.
        result = TARGET.run([self.p("src"), self.p("dst"), "/X", "/L:" + TARGET.path(log)])
        self.assertEqual(result.rc, Exit.NOT_STARTED)
        body, _, status = self.body(self.read_log(log))
        self.assertEqual(status, Exit.NOT_STARTED)
        self.assertEqual(body, TARGET.banner().replace("\r\n", "\n") + help_text() + 'Der Parameter "/X" existiert nicht!\n')
        cases = [
            ("/L:" + TARGET.path(self.tree.path("ordner")),
             f'Die Protokolldatei "{TARGET.path(self.tree.path("ordner"))}" konnte nicht geöffnet werden!\n'),
            ("/L:", 'Für "/L" muss eine Datei angegeben werden, zum Beispiel /L:protokoll.txt!\n'),
        ]
        for switch, message in cases:
            with self.subTest(switch=switch):
                result = TARGET.run([self.p("src"), self.p("dst"), switch])
                self.assertEqual(result.rc, Exit.NOT_STARTED)
                self.assertTrue(result.text.endswith(message), result.text)
        self.assertFalse(os.path.exists(self.tree.path("dst")))

    def test_answers_read_are_logged_as_shown(self):
        self.tree.make("src", {"a.txt": "A"})
        log = self.tree.path("protokoll.txt")
        result = TARGET.run([self.p("src"), self.p("neu"), "/L:" + TARGET.path(log)], stdin="j\n")
        self.assertEqual(result.rc, Exit.DONE)
        body, _, _ = self.body(self.read_log(log))
        self.assertEqual(body, result.stdout.decode("utf-8").replace("\r\n", "\n"))
        self.assertIn(target_prompt(self.p("neu", True)) + "J\n", body)

    @posix_only("a run killed with SIGKILL")
    def test_log_holds_what_happened_until_a_crash(self):
        # The run waits at a question; SIGKILL ends it there. The lines before
        # the question are in the log, written as they came.
        self.tree.make("src", {"a.txt": "A", "b.txt": "B"})
        self.tree.make("voll", {"b.txt": "alt"})
        log = self.tree.path("protokoll.txt")
        reader, writer = os.pipe()
        self.addCleanup(os.close, writer)
        proc = subprocess.Popen(TARGET.command([self.p("src"), self.p("voll"), "/L:" + TARGET.path(log)]),
                                stdin=reader, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                env=TARGET.environment(), start_new_session=True)
        os.close(reader)
        seen = b""
        while b"(B)eenden? " not in seen:
            chunk = proc.stdout.read1(4096)
            self.assertTrue(chunk, seen)
            seen += chunk
        proc.send_signal(signal.SIGKILL)
        proc.communicate(timeout=60)
        with open(log, "rb") as f:
            text = f.read().decode("utf-8")
        self.assertIsNotNone(HEAD.match(text), text)
        self.assertIsNone(FOOT.search(text))
        lines = [line for line in seen.decode("utf-8").split("\n")[:-1]]
        self.assertTrue(text.endswith("\n".join(lines[-4:]) + "\n"), text)


class LogOnTheConsoleTest(LogCase, TerminalCase):

    def test_console_output_unchanged_and_the_log_holds_the_answers_acted_on(self):
        self.tree.make("quelle", {"a.txt": "neu"})
        self.tree.make("ziel", {"a.txt": "alt"})
        log = self.tree.path("protokoll.txt")
        term = self.open_terminal(cols=200)
        term.start(TARGET.command(["quelle", "ziel", "/L:" + TARGET.path(log)]), cwd=self.tree.root)
        term.wait_until(lambda seen: seen[-1:] == ["Alle i(g)norieren, (I)gnorieren, (B)eenden?"], "the question")
        # Letters chosen in place; only the one acted on is logged.
        term.send("s")
        term.wait_until(lambda seen: seen[-1:] == ["Alle i(g)norieren, (I)gnorieren, (B)eenden? S"], "the field S")
        term.send("g", "Enter")
        self.assertEqual(term.wait_for_exit(), Exit.DONE)
        shown = term.transcript()
        body, _, status = self.body(self.read_log(log))
        self.assertEqual(status, Exit.DONE)
        self.assertEqual(body.split("\n")[:-1], shown)
        self.assertIn("Alle i(g)norieren, (I)gnorieren, (B)eenden? G\nOK.\n", body)


class Utf8StreamsTest(LogCase):
    """Quenda.exe writes UTF-8 into files and pipes, and reads answers in it."""

    def test_names_beyond_the_code_page_survive_redirection(self):
        self.tree.make("src", {name: name for name in NAMES})
        os.makedirs(self.tree.path("dst"))
        result = TARGET.run([self.p("src"), self.p("dst")])
        self.assertEqual(result.rc, Exit.DONE)
        shown = result.stdout.decode("utf-8")
        for name in NAMES:
            self.assertIn(f'Kopiere "{self.p("src/" + name)}"...OK.', shown)

    def test_new_name_read_from_an_answer_file(self):
        self.tree.make("src", {"a.txt": "neu"})
        cases = [
            ("UTF-8", "u\nÄrger.txt\n".encode("utf-8")),
            ("UTF-8 with BOM", b"\xef\xbb\xbf" + "u\nÄrger.txt\n".encode("utf-8")),
        ]
        if TARGET.wine:
            # An editor's ANSI file still gives the name as written.
            cases.append(("ANSI", "u\r\nÄrger.txt\r\n".encode("cp1252")))
        for i, (what, answers) in enumerate(cases):
            with self.subTest(what):
                target = f"ziel{i}"
                self.tree.make(target, {"a.txt": "alt"})
                answer_file = self.tree.make(f"antworten{i}.txt", answers)
                with open(answer_file, "rb") as source:
                    proc = subprocess.run(TARGET.command([self.p("src"), self.p(target)]), stdin=source,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=TARGET.environment(),
                                          start_new_session=True, timeout=60)
                self.assertEqual(proc.returncode, Exit.DONE, proc.stdout.decode("utf-8", "replace"))
                self.assertIn("Neue Zieldatei: Ärger.txt", proc.stdout.decode("utf-8"))
                self.assertEqual(sorted(os.listdir(self.tree.path(target))), ["a.txt", "Ärger.txt"])
