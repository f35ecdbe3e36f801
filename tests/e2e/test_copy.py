"""Copy runs on real trees: what arrives in the target, what the program
writes, collisions answered by switches and by piped answers, failures.

Every run has its output redirected and its answers piped; the end of the
input counts as Escape."""
import os
import stat
import unittest

from harness import (CANCELLED, IS_A_FOLDER, NAME_TAKEN, OLD_MTIME_NS, SPECIAL_FILE_REFUSED, TARGET, CopyCase, Exit,
                     File, Folder, assert_tree_equal, carried_time, mount_tmpfs, needs_root, posix_only, snapshot, summary,
                     same_folder, target_prompt, unrecognised)


class CopyTestCase(CopyCase):

    def walk(self, rel, exclude=None):
        """The folders a tree copy visits: depth first, each before its subfolders."""
        folders = [rel]
        for name in TARGET.listing(self.tree.path(rel)):
            child = f"{rel}/{name}"
            if os.path.isdir(self.tree.path(child)) and child != exclude:
                folders += self.walk(child, exclude)
        return folders


class CopyRunTest(CopyTestCase):

    def test_flat_copy(self):
        self.tree.make("src", Folder({
            "a.txt": File("Alpha\n"),
            "gross.bin": File(bytes(range(256)) * 600, 0o600),  # more than one 61,440-byte chunk
            "leer.txt": File(b""),
            ".versteckt": File("geheim", 0o640),
            "nur-lesen.txt": File("fest", 0o444),
            "skript.sh": File("#!/bin/sh\n", 0o755, mtime_ns=1_234_567_891_000_000_001),
            "unter": {"tief.txt": "tief"},
        }, 0o750))
        self.tree.make("dst", {})
        os.chmod(self.tree.path("dst"), 0o755)
        source = self.source_state("src")
        files = self.files("src")
        self.run_quenda([self.p("src"), self.p("dst", True)],
                        self.header("src", "dst") + "".join(self.line(f"src/{n}") for n in files)
                        + summary(6, 6, 0))
        # No subfolder is visited or made. The target folder, which the run
        # did not make, keeps its own mode (a permission); Windows gives it
        # the source folder's attributes.
        expected = self.expected_copy("src", skip={"unter"})
        if not TARGET.wine:
            expected["."] = ("folder", oct(0o755))
        assert_tree_equal(self, self.copied_state("dst"), expected)
        assert_tree_equal(self, self.source_state("src"), source, "source")

    def test_tree_copy(self):
        self.tree.make("src", {
            "a.txt": "Alpha",
            ".versteckt": File("geheim", 0o600),
            "Grüße.txt": File("Hallo", mtime_ns=1_600_000_005_999_999_999),
            "musik": Folder({
                "lied.mp3": File(bytes(range(256)) * 300),
                "live": Folder({"track.mp3": File(b"\xff" * 70_000, 0o640)}, 0o700),
            }, 0o750),
            ".config": Folder({"einstellung": File("x=1", 0o600)}, 0o700),
            "leer": {},
            "ast": {"zweig": {"blatt": {}}},
        })
        source = self.source_state("src")
        target = "ziel/kopie"
        expected = (target_prompt(self.p(target, True)) + "J\n"
                    + self.header("src", target, recurse=True))
        count = 0
        for folder in self.walk("src"):
            for name in self.files(folder):
                expected += self.line(f"{folder}/{name}")
                count += 1
        self.assertEqual(count, 6)
        self.run_quenda([self.p("src"), self.p(target), "/V"], expected + summary(count, count, 0), stdin="j\n")
        # Every visited folder is made, empty ones included, with its attributes.
        assert_tree_equal(self, self.copied_state(target), self.expected_copy("src"))
        assert_tree_equal(self, self.source_state("src"), source, "source")

    def test_times_arrive_in_any_time_zone(self):
        # Winter and summer times, each with an odd second and a fraction.
        self.tree.make("src", {"winter.txt": File("W", mtime_ns=1_705_320_123_400_000_000),
                               "sommer.txt": File("S", mtime_ns=1_720_000_001_999_999_999)})
        source = self.source_state("src")
        for zone in ["Europe/Berlin", "Asia/Kolkata", "America/New_York"]:
            target = "dst_" + zone.replace("/", "_")
            self.tree.make(target, {})
            with self.subTest(zone=zone):
                lines = "".join(self.line(f"src/{n}") for n in self.files("src"))
                self.run_quenda([self.p("src"), self.p(target)], self.header("src", target) + lines
                                + summary(2, 2, 0), env={"TZ": zone})
                assert_tree_equal(self, self.copied_state(target), self.expected_copy("src"))
        assert_tree_equal(self, self.source_state("src"), source, "source")

    def test_target_inside_the_source_is_not_walked(self):
        self.tree.make("src", {"a.txt": "A", "sub": {"b.txt": "B", "tief": {"c.txt": "C"}}, "zweig": {"d.txt": "D"}})
        source = self.source_state("src")
        target = "src/sub/sicherung"
        result = TARGET.run([self.p("src"), self.p(target), "/V"], stdin="j\n")
        # The walk is listed after the run: the target folder is made before the walk starts.
        expected = (target_prompt(self.p(target, True)) + "J\n"
                    + self.header("src", target, recurse=True))
        for folder in self.walk("src", exclude=target):
            expected += "".join(self.line(f"{folder}/{name}") for name in self.files(folder))
        self.check_run(result, expected + summary(4, 4, 0))
        assert_tree_equal(self, self.copied_state(target), self.expected_copy("src", skip={"sub/sicherung"}))
        assert_tree_equal(self, snapshot(self.tree.path("src"), skip={"sub/sicherung"}), source, "source")

    def test_sparse_file_stays_sparse(self):
        # 256 MiB with 1 MiB of data in two places and a hole at the end, as
        # a disk image or a database file has. Wine marks no file sparse, so
        # there the copy is whole: its data and size are checked all the same.
        folder = self.tree.make("src", {})
        path = os.path.join(folder, "platte.img")
        with open(path, "wb") as f:
            for offset in (8 << 20, 100 << 20):
                f.seek(offset)
                f.write(os.urandom(512 << 10))
            f.truncate(256 << 20)
        if os.stat(path).st_blocks * 512 >= 256 << 20:
            self.skipTest("this file system keeps no holes")
        self.tree.make("dst", {})
        self.run_quenda([self.p("src"), self.p("dst")],
                        self.header("src", "dst") + self.line("src/platte.img") + summary(1, 1, 0))
        copy = self.tree.path("dst/platte.img")
        self.assertEqual(os.path.getsize(copy), 256 << 20)
        if not TARGET.wine:
            self.assertLessEqual(os.stat(copy).st_blocks, os.stat(path).st_blocks + 128)
        with open(path, "rb") as a, open(copy, "rb") as b:
            while True:
                chunk = a.read(8 << 20)
                self.assertEqual(chunk, b.read(8 << 20))
                if not chunk:
                    break

    def test_target_equal_to_the_source(self):
        self.tree.make("src", {"a.txt": "A", "b.txt": File("B", 0o444), "sub": {"c.txt": "C"}})
        source = self.source_state("src")
        src = self.p("src")
        cases = [
            ([src, src], None, False),
            ([src + "\\", src, "/V"], None, True),
            ([".", ".\\"], self.tree.path("src"), False),
            (["/v", "src\\sub\\..", "src"], self.tree.root, True),
        ]
        for args, cwd, recurse in cases:
            with self.subTest(args=args):
                # Refused before anything is looked at: the user learns why.
                self.run_quenda(args, same_folder(self.p("src", True)), cwd=cwd, rc=Exit.NOT_STARTED)
                assert_tree_equal(self, self.source_state("src"), source)

    def test_summary_groups_thousands(self):
        folder = self.tree.make("src", {})
        for i in range(1234):
            path = os.path.join(folder, f"d{i:04}.txt")
            with open(path, "w") as f:
                f.write(str(i))
            os.utime(path, ns=(OLD_MTIME_NS, OLD_MTIME_NS))
        self.tree.make("dst", {})
        lines = "".join(self.line(f"src/{n}") for n in self.files("src"))
        result = self.run_quenda([self.p("src"), self.p("dst")], self.header("src", "dst") + lines
                                 + "Dateien: 1.234, Kopiert: 1.234, Fehler: 0\n", timeout=300)
        self.assertTrue(result.stdout.endswith(TARGET.expect("Dateien: 1.234, Kopiert: 1.234, Fehler: 0\n")))
        assert_tree_equal(self, self.copied_state("dst"), self.expected_copy("src"))


class FolderTest(CopyTestCase):

    def test_folders_arrive_with_their_times_and_modes(self):
        # Modes the copy cannot write into (read-only, no reading), times
        # long past; natively the modes arrive exactly, everywhere the times.
        modes = {"src": 0o750, "src/fest": 0o555, "src/fest/tief": 0o311, "src/fest/leer": 0o644,
                 "src/offen": 0o777}
        self.tree.make("src", Folder({
            "a.txt": "a",
            "fest": Folder({"b.txt": "b", "tief": Folder({"c.txt": "c"}, modes["src/fest/tief"]),
                            "leer": Folder({}, modes["src/fest/leer"])}, modes["src/fest"]),
            "offen": Folder({"d.txt": "d"}, modes["src/offen"]),
        }, modes["src"]))
        times = {rel: 1_100_000_000_123_456_700 + i * 86_400_000_000_000 for i, rel in enumerate(sorted(modes))}
        for rel in sorted(modes, reverse=True):  # deepest first: a time set above is not changed below
            os.chmod(self.tree.path(rel), modes[rel])
            os.utime(self.tree.path(rel), ns=(times[rel], times[rel]))
        self.tree.make("dst", {})
        os.chmod(self.tree.path("dst"), 0o705)
        result = TARGET.run([self.p("src"), self.p("dst"), "/V"])
        self.assertEqual(result.rc, Exit.DONE, result.stderr)
        # The target folder was there: it keeps its own mode and time (and on
        # Windows its attributes).
        expected = self.expected_copy("src")
        if not TARGET.wine:
            expected["."] = ("folder", oct(0o705))
        assert_tree_equal(self, self.copied_state("dst"), expected)
        for rel in modes:
            target = self.tree.path("dst" + rel[3:])
            st = os.stat(target)
            with self.subTest(folder=rel):
                if rel != "src":
                    self.assertEqual(st.st_mtime_ns, carried_time(times[rel]))
                else:
                    self.assertNotEqual(st.st_mtime_ns, carried_time(times[rel]))
                if not TARGET.wine:
                    self.assertEqual(stat.S_IMODE(st.st_mode), 0o705 if rel == "src" else modes[rel])


class CollisionTest(CopyTestCase):

    def make_target(self, rel, entries):
        self.tree.make(rel, {name: File(data, mode, OLD_MTIME_NS) for name, (data, mode) in entries.items()})
        return self.copied_state(rel)

    def check_target(self, rel, before, copies):
        """The target holds what it held before, except `copies`: {name: source file}."""
        expected = dict(before)
        for name, source in copies.items():
            expected[name] = self.copied_file(source)
        assert_tree_equal(self, self.copied_state(rel), expected)

    def test_policies_from_switches(self):
        self.tree.make("src", {"a.txt": File("neu", 0o644, 1_700_000_007_100_000_000)})
        source = self.source_state("src")
        copied = self.line("src/a.txt")
        cases = [
            # (switches, status output, found/copied, new target files)
            (["/A"], copied, 1, {"a.txt": "src/a.txt"}),
            (["/I"], "OK.\n", 0, {}),
            (["/U"], copied, 1, {"a_3.txt": "src/a.txt"}),
            (["/U", "/I", "/A"], copied, 1, {"a.txt": "src/a.txt"}),  # "/A" acts first,
            (["/u", "/i"], "OK.\n", 0, {}),  # then "/I", then "/U"
        ]
        for i, (switches, status, count, copies) in enumerate(cases, 1):
            target = f"t{i}"
            # A read-only target and a numbered name already taken.
            before = self.make_target(target, {"a.txt": ("alt", 0o444), "a_2.txt": ("alt 2", 0o644)})
            with self.subTest(switches=switches):
                self.run_quenda([self.p("src"), self.p(target)] + switches,
                                self.header("src", target) + status + summary(1, count, 0))
                self.check_target(target, before, copies)
        assert_tree_equal(self, self.source_state("src"), source, "source")

    def test_only_newer(self):
        base = 1_700_000_000_000_000_000  # an even second
        # name: (source data, source time, target data and time, or None when missing, replaced)
        rows = {
            "aelter.txt": ("neu", base + 1_500_000_000, ("alt", base + 9_500_000_000), False),
            "neuer.txt": ("neu", base + 9_500_000_000, ("alt", base + 1_500_000_000), True),
            "groesse.txt": ("neuer", base + 3_250_000_000, ("alt", base + 3_250_000_000), True),
            "gleich.txt": ("neu", base + 3_250_000_000, ("neu", base + 3_250_000_000), False),
            # A target on a whole second, on a file system that keeps
            # nanoseconds: a source a moment later is newer, also within two
            # seconds (FAT's step is FAT's alone).
            "sekunde.txt": ("neu", base + 1_500_000_000, ("neu", base), True),
            "spaeter.txt": ("neu", base + 2_000_000_000, ("neu", base), True),
            "knapp.txt": ("neu", base + 1, ("neu", base), not TARGET.wine),  # Windows keeps 100 ns
            "fehlt.txt": ("neu", base, None, True),
        }
        self.tree.make("src", {name: File(data, 0o644, t) for name, (data, t, _, _) in rows.items()})
        source = self.source_state("src")
        replaced = [n for n in self.files("src") if rows[n][3]]
        status = "".join(self.line(f"src/{n}") for n in replaced)
        # /D acts before /A, /I and /U, whatever their order.
        for i, switches in enumerate([["/D"], ["/A", "/d"], ["/D", "/I", "/U"]], 1):
            target = f"t{i}"
            self.tree.make(target, {name: File(old[0], 0o644, old[1])
                                    for name, (_, _, old, _) in rows.items() if old is not None})
            before = self.copied_state(target)
            with self.subTest(switches=switches):
                self.run_quenda([self.p("src"), self.p(target)] + switches,
                                self.header("src", target) + status + summary(len(rows), len(replaced), 0))
                self.check_target(target, before, {n: f"src/{n}" for n in replaced})
        assert_tree_equal(self, self.source_state("src"), source, "source")

    def test_answers_to_the_prompt(self):
        self.tree.make("src", {"a.txt": File("neu A", 0o644, 1_700_000_011_500_000_000), "b.txt": "neu B"})
        source = self.source_state("src")
        first, second = [f"src/{n}" for n in self.files("src")]
        f1, f2 = os.path.basename(first), os.path.basename(second)

        def renamed(name):
            stem, ext = os.path.splitext(name)
            return f"{stem}_2{ext}"

        def cases(t):
            def prompt(name, letters):
                return self.prompt(f"{t}/{name}", letters)

            done, cancelled = Exit.DONE, Exit.CANCELLED
            return [
                # (piped answers, output after the header, found, copied, target files replaced or made, exit status)
                ("a\n", prompt(f1, "A") + self.line(first) + self.line(second), 2, 2, {f1: first, f2: second}, done),
                ("s\ni\n", prompt(f1, "S") + self.line(first) + prompt(f2, "I") + "OK.\n", 2, 1, {f1: first}, done),
                ("m\n", prompt(f1, "M") + self.line(first) + self.line(second), 2, 2,
                 {renamed(f1): first, renamed(f2): second}, done),
                ("u\nneu.txt\ni\n", prompt(f1, "U") + self.new_name("neu.txt") + self.line(first)
                 + prompt(f2, "I") + "OK.\n", 2, 1, {"neu.txt": first}, done),
                ("g\n", prompt(f1, "G") + "OK.\nOK.\n", 2, 0, {}, done),
                ("i\nI\r\n", prompt(f1, "I") + "OK.\n" + prompt(f2, "I") + "OK.\n", 2, 0, {}, done),
                ("sg\n", prompt(f1, "G") + "OK.\nOK.\n", 2, 0, {}, done),
                # Letters not offered are passed over within the answer's line.
                ("xqa\n", prompt(f1, "A") + self.line(first) + self.line(second), 2, 2,
                 {f1: first, f2: second}, done),
                # A line from a pipe with no letter offered (an empty one too) is no
                # answer: nobody can answer again, so the run ends, naming it.
                ("x\r\n\r\n\ra\n", prompt(f1, "") + "\n" + CANCELLED, 1, 0, {}, cancelled,
                 'Die Eingabe "x" ist keine Antwort auf die Frage, der Lauf wird beendet!\n' + CANCELLED),
                ("\na\n", prompt(f1, "") + "\n" + CANCELLED, 1, 0, {}, cancelled,
                 'Die Eingabe "" ist keine Antwort auf die Frage, der Lauf wird beendet!\n' + CANCELLED),
                # B, Escape and the end of the input end the run after an empty line.
                ("b\n", prompt(f1, "B") + "\n" + CANCELLED, 1, 0, {}, cancelled),
                ("\x1b", prompt(f1, "") + "\n" + CANCELLED, 1, 0, {}, cancelled),
                ("", prompt(f1, "") + "\n" + CANCELLED, 1, 0, {}, cancelled),
                # The last letter of the input counts without Enter; the next
                # question finds the input at its end.
                ("s", prompt(f1, "S") + self.line(first) + prompt(f2, "") + "\n" + CANCELLED, 2, 1, {f1: first},
                 cancelled),
            ]

        for i in range(len(cases("t"))):
            target = f"t{i + 1}"
            answers, output, found, copied, copies, rc, *errors = cases(target)[i]
            before = self.make_target(target, {"a.txt": ("alt A", 0o444), "b.txt": ("alt B", 0o644)})
            with self.subTest(answers=answers):
                self.run_quenda([self.p("src"), self.p(target)],
                                self.header("src", target) + output + summary(found, copied, 0), stdin=answers, rc=rc,
                                errors=errors[0] if errors else ())
                self.check_target(target, before, copies)
        assert_tree_equal(self, self.source_state("src"), source, "source")

    def test_new_name_answers(self):
        self.tree.make("src", {"a.txt": File("neu A", 0o640, 1_700_000_013_000_000_000)})
        source = self.source_state("src")

        def cases(t):
            def prompt(name, letters):
                return self.prompt(f"{t}/{name}", letters)

            def ask(line):
                # The typed line is shown as if typed, control characters as "?".
                return prompt("a.txt", "U") + self.new_name(line)

            copied = self.line("src/a.txt")
            ignored = prompt("a.txt", "I") + "OK.\n"

            def with_folder(name):
                return f'Der Name "{name}" enthält einen Ordner, angegeben werden darf nur ein Dateiname!\n'

            def not_held(name, character):
                return f'Der Name "{name}" enthält das Zeichen "{character}", das am Ziel in keinem Namen stehen kann!\n'

            def with_drive(name):
                return f'Der Name "{name}" enthält ein Laufwerk, angegeben werden darf nur ein Dateiname!\n'

            def with_wildcards(name):
                return (f'Der Name "{name}" enthält Platzhalter (* oder ?), angegeben werden darf nur ein '
                        'Dateiname!\n')
            return [
                # (piped answers, output after the header, copied, target files replaced or made)
                # A folder or a drive in the name is refused with its reason, never
                # dropped without a word; the question comes again.
                ("u\nx\\andere\\neu.txt\ni\n", ask("x\\andere\\neu.txt") + with_folder("x\\andere\\neu.txt") + ignored,
                 0, {}),
                ("u\n../neu.txt\ni\n", ask("../neu.txt") + with_folder("..\\neu.txt") + ignored, 0, {}),
                ("u\n..\\..\\neu.txt\ni\n", ask("..\\..\\neu.txt") + with_folder("..\\..\\neu.txt") + ignored, 0, {}),
                ("u\nc:neu.txt\ni\n", ask("c:neu.txt") + with_drive("c:neu.txt") + ignored, 0, {}),
                ("u\n*.txt\nu\na?.txt\ni\n", ask("*.txt") + with_wildcards("*.txt") + ask("a?.txt")
                 + with_wildcards("a?.txt") + ignored, 0, {}),
                ("u\n" + "n" * 300 + "\ni\n", ask("n" * 300) + "Der Name ist zu lang für das Ziel (300 Zeichen, "
                 "höchstens 255)!\n" + ignored, 0, {}),
                ("u\n" + "n" * 255 + "\n", ask("n" * 255) + copied, 1, {"n" * 255: "src/a.txt"}),
                ("u\n \t neu.txt  \r\n", ask(" ? neu.txt  ") + copied, 1, {"neu.txt": "src/a.txt"}),
                # A typed name gets the rules of typed paths: Windows cuts trailing dots.
                ("u\nneu. .\n", ask("neu. .") + copied, 1, {"neu" if TARGET.wine else "neu. .": "src/a.txt"}),
                ("u\n   \ni\n", ask("   ") + unrecognised("") + ignored, 0, {}),
                ("u\nordner\\\ni\n", ask("ordner\\") + unrecognised("") + ignored, 0, {}),
                ("u\n..\ni\n", ask("..") + unrecognised("..") + ignored, 0, {}),
                # A typed name that is taken too is asked about again.
                ("u\nb.txt\ns\n", ask("b.txt") + prompt("b.txt", "S") + copied, 1, {"b.txt": "src/a.txt"}),
                ("u\nb.txt\nu\nc.txt\n", ask("b.txt") + prompt("b.txt", "U") + self.new_name("c.txt") + copied, 1,
                 {"c.txt": "src/a.txt"}),
                # The end of the input while a name is asked for.
                ("u\n", ask("") + unrecognised("") + prompt("a.txt", "") + "\n" + CANCELLED, 0, {}),
            ] + ([
                # Characters no Windows file system holds in a name.
                ("u\na<b>.txt\ni\n", ask("a<b>.txt") + not_held("a<b>.txt", "<") + ignored, 0, {}),
                ("u\nab:c.txt\ni\n", ask("ab:c.txt") + not_held("ab:c.txt", ":") + ignored, 0, {}),
                ("u\na|b.txt\ni\n", ask("a|b.txt") + not_held("a|b.txt", "|") + ignored, 0, {}),
            ] if TARGET.wine else [])

        for i in range(len(cases("t"))):
            target = f"t{i + 1}"
            answers, output, copied_count, copies = cases(target)[i]
            before = self.make_target(target, {"a.txt": ("alt A", 0o644), "b.txt": ("alt B", 0o644)})
            with self.subTest(answers=answers):
                # Only the run whose input ends at a question is cancelled.
                self.run_quenda([self.p("src"), self.p(target)],
                                self.header("src", target) + output + summary(1, copied_count, 0), stdin=answers,
                                rc=Exit.CANCELLED if output.endswith(CANCELLED) else Exit.DONE)
                self.check_target(target, before, copies)
        assert_tree_equal(self, self.source_state("src"), source, "source")

    def test_answer_holds_for_later_folders(self):
        self.tree.make("src", {"a.txt": "neu 1", "sub": {"a.txt": "neu 2"}})
        self.tree.make("dst", {"a.txt": File("alt 1", mtime_ns=OLD_MTIME_NS),
                               "sub": {"a.txt": File("alt 2", mtime_ns=OLD_MTIME_NS)}})
        before = self.copied_state("dst")
        expected = self.header("src", "dst", recurse=True)
        first = True
        for folder in self.walk("src"):
            if first:
                expected += self.prompt("dst/a.txt", "M")
                first = False
            expected += self.line(f"{folder}/a.txt")
        self.run_quenda([self.p("src"), self.p("dst"), "/V"], expected + summary(2, 2, 0), stdin="m\n")
        want = dict(before)
        want["a_2.txt"] = self.copied_file("src/a.txt")
        want["sub/a_2.txt"] = self.copied_file("src/sub/a.txt")
        assert_tree_equal(self, self.copied_state("dst"), want)


class FailureTest(CopyTestCase):

    def test_target_folder_that_cannot_be_made(self):
        self.tree.make("src", {"a.txt": "A", "sub": {"b.txt": "B"}, "zweig": {"c.txt": "C"}})
        source = self.source_state("src")
        cases = [
            # (piped input, whether the run goes on, exit status): the folder counts as an
            # error, and its reason follows on standard error. With no keyboard the wait
            # goes on by itself and takes nothing from the input (the keyboard's Escape
            # is in test_unattended).
            ("x", True, Exit.FAILED),
            ("\n", True, Exit.FAILED),
            ("", True, Exit.FAILED),
            ("\x1b", True, Exit.FAILED),
        ]
        for i, (key, goes_on, rc) in enumerate(cases, 1):
            target = f"t{i}"
            self.tree.make(target, {"sub": File("im Weg", mtime_ns=OLD_MTIME_NS)})
            before = self.copied_state(target)
            expected = self.header("src", target, recurse=True)
            found = 0
            want = dict(before)
            want["."] = self.expected_copy("src")["."]
            for folder in self.walk("src"):
                rel = folder[len("src/"):] if folder != "src" else ""
                if rel == "sub":
                    expected += self.folder_failed(f"{target}/sub") + "\n"
                    if not goes_on:
                        expected += CANCELLED
                        break
                    continue
                if rel:
                    want[rel] = self.expected_copy(folder)["."]
                for name in self.files(folder):
                    expected += self.line(f"{folder}/{name}")
                    want[f"{rel}/{name}" if rel else name] = self.copied_file(f"{folder}/{name}")
                    found += 1
            with self.subTest(key=key):
                self.run_quenda([self.p("src"), self.p(target), "/V"], expected + summary(found, found, 1), stdin=key,
                                rc=rc, errors=[NAME_TAKEN])
                assert_tree_equal(self, self.copied_state(target), want)
        assert_tree_equal(self, self.source_state("src"), source, "source")

    def test_target_file_that_cannot_be_made(self):
        # A folder bears the file's name: no prompt, and the copy fails.
        self.tree.make("src", {"a.txt": "A", "b.txt": "B"})
        self.tree.make("dst", {"a.txt": {}})
        source = self.source_state("src")
        before = self.copied_state("dst")
        lines = "".join(self.line(f"src/{n}", "Fehler!" if n == "a.txt" else "OK.") for n in self.files("src"))
        self.run_quenda([self.p("src"), self.p("dst")], self.header("src", "dst") + lines + summary(2, 1, 1),
                        rc=Exit.FAILED, errors=[IS_A_FOLDER])
        want = dict(before)
        want["b.txt"] = self.copied_file("src/b.txt")
        assert_tree_equal(self, self.copied_state("dst"), want)
        assert_tree_equal(self, self.source_state("src"), source, "source")

    def test_last_write_times_arrive_exactly(self):
        # Every time the system can hold arrives as the source has it (to the
        # 100 ns of a Windows file time under Wine), the attributes with it,
        # whatever the date. Under Windows the hidden flag is an attribute of
        # its own (Wine keeps it beside the file); on POSIX it is the name's.
        rows = [
            # (name, last-write time in ns since 1970 UTC, mode)
            ("nanosekunden.txt", 1_700_000_001_987_654_321, 0o644),
            ("1960.txt", -315_619_200_000_000_000 + 250_000_000, 0o644),
            ("1970.txt", 0, 0o644),
            ("1975.txt", 171_979_201_500_000_000, 0o600),
            ("2107.txt", 4_354_732_799_999_999_999, 0o644),
            ("2200.txt", 7_258_118_400_000_000_000, 0o640),
            ("nurlesen.txt", -315_619_200_000_000_000, 0o444),
            (".versteckt", 171_979_201_500_000_000, 0o640),
        ]
        self.tree.make("src", {name: File(name, mode, ns) for name, ns, mode in rows})
        hidden_by_attribute = "versteckt-alt.txt"
        if TARGET.wine:
            self.tree.make(f"src/{hidden_by_attribute}", File("alt", 0o644, -315_619_200_000_000_000))
            os.setxattr(self.tree.path("src", hidden_by_attribute), "user.DOSATTRIB", b"0x2")
        self.tree.make("dst", {})
        source = self.source_state("src")
        want = self.expected_copy("src")
        names = self.files("src")
        lines = "".join(self.line(f"src/{n}") for n in names)
        self.run_quenda([self.p("src"), self.p("dst")],
                        self.header("src", "dst") + lines + summary(len(names), len(names), 0))
        assert_tree_equal(self, self.copied_state("dst"), want)
        for name, ns, _ in rows:
            self.assertEqual(os.stat(self.tree.path("dst", name)).st_mtime_ns, carried_time(ns), name)
        if TARGET.wine:
            flags = int(os.getxattr(self.tree.path("dst", hidden_by_attribute), "user.DOSATTRIB").split(b"\0")[0], 16)
            self.assertTrue(flags & 0x2, "the hidden attribute arrived")
        assert_tree_equal(self, self.source_state("src"), source, "source")

    @posix_only("a RAM disk (tmpfs) keeps nanoseconds on either side")
    @needs_root("mount a tmpfs")
    def test_times_to_the_nanosecond_on_a_ram_disk(self):
        ram = mount_tmpfs(self, self.tree.path("ram"), "size=4m")
        times = {"a.txt": 1_700_000_001_000_000_001, "b.txt": -1, "c.txt": 7_258_118_400_123_456_789}
        self.tree.make("ram/src", {name: File(name, 0o644, ns) for name, ns in times.items()})
        self.tree.make("ram/dst", {})
        lines = "".join(self.line(f"ram/src/{n}") for n in self.files("ram/src"))
        self.run_quenda([self.p("ram/src"), self.p("ram/dst")],
                        self.header("ram/src", "ram/dst") + lines + summary(3, 3, 0))
        for name, ns in times.items():
            self.assertEqual(os.stat(os.path.join(ram, "dst", name)).st_mtime_ns, ns, name)

    @unittest.skipIf(TARGET.wine, "Windows has no FIFOs")
    def test_fifo_in_the_source(self):
        # A named pipe is made anew in the target, never opened for its data.
        self.tree.make("src", {"a.txt": "A", "z.txt": "Z"})
        os.mkfifo(self.tree.path("src", "rohr"), 0o640)
        self.tree.make("dst", {})
        source = self.source_state("src")
        lines = "".join(self.line(f"src/{n}") for n in self.files("src"))
        self.run_quenda([self.p("src"), self.p("dst")], self.header("src", "dst") + lines + summary(3, 3, 0),
                        timeout=30)
        assert_tree_equal(self, self.copied_state("dst"), self.expected_copy("src"))
        assert_tree_equal(self, self.source_state("src"), source, "source")
