"""Shared tools of the end-to-end suite.

`TARGET` is the program under test: the native build, run directly, or
Quenda.exe, run under Wine in a private prefix. run_e2e.py configures it
before the test modules are loaded. The tests build folder trees in their own
temporary folders (`TempTree`), run the program with its output redirected
(`TARGET.run`), and compare standard output byte for byte and the trees
before and after. The program's texts that several modules expect are
here too, and the tools to act while the program waits (`until`,
`ReadBlocker`, `mount_tmpfs`). The runs in a terminal window are in
terminal.py.
"""
import ctypes
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import struct
import tempfile
import time
import unittest

WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

# A last-write time with an odd second and a fraction to the nanosecond
# (2023-11-14), so that every copied file shows its time carried exactly (to
# 100 ns under Wine, as a Windows file time holds it).
DEFAULT_MTIME_NS = 1_700_000_001_987_654_321
OLD_MTIME_NS = 1_500_000_003_250_000_000  # the time of files already in a target


class Result:
    """What one run left behind: standard output and error as bytes, and the exit code."""

    def __init__(self, stdout, stderr, rc):
        self.stdout = stdout
        self.stderr = stderr
        self.rc = rc

    @property
    def text(self):
        """Standard output decoded, with "\\n" line ends, for messages and loose checks."""
        return self.stdout.decode(TARGET.encoding, "replace").replace("\r\n", "\n")


class Target:
    """The program under test and how it is started."""

    def __init__(self):
        self.program = None
        self.wine = False
        self.name = ""
        self._prefix = None
        self._banner = None

    # -- set-up ---------------------------------------------------------------

    def configure(self, program, wine=False):
        self.program = os.path.abspath(program)
        self.wine = wine
        self.name = os.path.basename(self.program)
        self._banner = None

    def _require(self):
        if self.program is None:
            program = os.environ.get("QUENDA_E2E_PROGRAM")
            if not program:
                raise RuntimeError("no program configured: start the suite with run_e2e.py --program PATH")
            self.configure(program, wine=os.environ.get("QUENDA_E2E_WINE") == "1")
            self.start()

    def start(self):
        """Makes the private Wine prefix and keeps a wineserver running for the suite."""
        if not self.wine or self._prefix:
            return
        if not os.access(WINE64, os.X_OK):
            raise RuntimeError(f"{WINE64} is missing: install the Debian package wine64")
        self._prefix = tempfile.mkdtemp(prefix="quenda-wine-")
        env = self._wine_env()
        subprocess.run([WINE64, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=False)
        subprocess.run([WINESERVER, "-p"], env=env, check=False, timeout=60)

    def stop(self):
        """Ends the suite's wineserver and removes the prefix."""
        if not self._prefix:
            return
        subprocess.run([WINESERVER, "-k"], env=self._wine_env(), check=False, timeout=60)
        shutil.rmtree(self._prefix, ignore_errors=True)
        self._prefix = None

    @property
    def wine_prefix(self):
        """The private Wine prefix of the suite (None natively)."""
        self._require()
        return self._prefix

    def _wine_env(self):
        env = _base_env()
        env.update(WINEPREFIX=self._prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        return env

    # -- running ----------------------------------------------------------------

    def command(self, args):
        self._require()
        return ([WINE64, self.program] if self.wine else [self.program]) + list(args)

    def environment(self, env=None):
        """The environment of a run (a new dict): the test's own variables on
        top of the suite's."""
        self._require()
        result = self._wine_env() if self.wine else _base_env()
        if env:
            result.update(env)
        return result

    def run(self, args, stdin=b"", cwd=None, timeout=60, env=None):
        """Runs the program with standard input from a pipe (closed after `stdin`)
        and both output channels captured. In a session of its own, so it has no
        controlling terminal and its bell never reaches the developer's one."""
        if isinstance(stdin, str):
            stdin = self.input(stdin)
        proc = subprocess.Popen(self.command(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=cwd, env=self.environment(env),
                                start_new_session=True)
        try:
            out, err = proc.communicate(stdin, timeout=timeout)
        except subprocess.TimeoutExpired:
            _kill_group(proc.pid)
            out, err = proc.communicate()
            raise AssertionError(f"{self.name} {args!r} did not end within {timeout} s; "
                                 f"output so far:\n{out[-2000:].decode(self.encoding, 'replace')}")
        return Result(out, err, proc.returncode)

    # -- what the program writes --------------------------------------------------

    @property
    def encoding(self):
        """The code page of redirected output: the locale's UTF-8 natively, and
        UTF-8 from Quenda.exe, whatever the ANSI code page (1252 in a fresh
        Wine prefix)."""
        return "utf-8"

    def path(self, posix_path, trailing=False):
        """A path of this machine as the program writes it: "\\" as delimiter,
        under Wine on drive Z:."""
        text = os.fspath(posix_path).replace("/", "\\")
        if self.wine:
            text = "Z:" + text
        if trailing and not text.endswith("\\"):
            text += "\\"
        return text

    @property
    def line_end(self):
        """How the program ends its lines: CR LF on Windows (under Wine), LF
        on Linux."""
        return "\r\n" if self.wine else "\n"

    def expect(self, text):
        """The exact bytes the program writes for `text` ("\\n" line ends)."""
        return text.replace("\n", self.line_end).encode(self.encoding)

    def input(self, text):
        """Typed text as it arrives through a pipe."""
        return text.encode(self.encoding)

    def banner(self):
        """The five lines every run begins with. The build tag and the rights
        notice are the program's own; test_arguments checks their form."""
        if self._banner is None:
            result = self.run(["/?"])
            lines = result.stdout.decode(self.encoding, "replace").split(self.line_end)
            self._banner = "\n".join(lines[:5]) + "\n"
        return self._banner

    def listing(self, folder):
        """The names in `folder` in the order in which the program's file search
        meets them: the file system's own order natively; Wine sorts them by
        their upper-cased names."""
        names = os.listdir(folder)
        if self.wine:
            names.sort(key=lambda n: ("".join(c.upper() if len(c.upper()) == 1 else c for c in n), n))
        return names


def _base_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANGUAGE"}
    env["LANG"] = "C.UTF-8"
    return env


def _kill_group(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


TARGET = Target()


# -- texts of the program ---------------------------------------------------------

def help_text():
    """The help text as written to a redirected output."""
    name = TARGET.name
    return "\n".join([
        "Dieses Programm kopiert Dateien und Ordner mit allen Attributen.",
        "",
        f"Syntax: {name} <Quellordner> <Zielordner> [/A|/I|/U|/D] [/V] [/P]",
        "        [/W:n] [/L:datei|/L+:datei] [/?|/H]",
        "",
        "Quellordner  =  Ordner, aus dem die Dateien kopiert werden sollen. Wildcards",
        "                (*?) können auch angegeben werden.",
        "Zielordner   =  Ordner, in den die Dateien kopiert werden sollen.",
        "/A           =  Ersetzt vorhandene Dateien.",
        "/I           =  Eine gleichnamige Datei bleibt unberührt. Die zu kopierende",
        "                Datei wird nicht kopiert.",
        "/U           =  Eine gleichnamige Datei bleibt unberührt. Die zu kopierende",
        "                Datei wird umbenannt.",
        "/D           =  Eine gleichnamige Datei wird nur ersetzt, wenn die zu",
        "                kopierende Datei neuer ist.",
        "/V           =  Es werden auch Unterverzeichnisse durchsucht.",
        "/P           =  Prüft jede Kopie: liest sie vom Ziel zurück und vergleicht",
        "                sie mit der Quelle.",
        "/W:n         =  Wartet bis zu n Sekunden auf ein Ziel oder eine Quelle, die",
        "                nicht mehr antwortet (Netzwerk); Vorgabe 120, 0 wartet nicht.",
        "                Auf eine Datei, die ein anderes Programm verwendet, wird",
        "                bis zu 10 Sekunden gewartet (höchstens n).",
        "/L:datei     =  Schreibt alle Zeilen des Laufs, auch die Gründe der Fehler,",
        "                in die Datei (UTF-8), mit Befehlszeile, Beginn und Ende;",
        "                /L+:datei hängt an die Datei an.",
        "/? oder /H   =  Zeigt diese Hilfe.",
        "",
    ] + ([
        f"Beispiel1: {name} c:\\Musik\\*.mp3 d:\\Sicherung\\",
        f"Beispiel2: {name} f:\\*.txt x:\\Test\\Texte\\ /U",
        f"Beispiel3: {name} c:\\Dokumente\\*.doc e:\\Doks\\ /A /V",
    ] if TARGET.wine else [
        # Linux paths, quoted so that the shell keeps the backslashes.
        f"Beispiel1: {name} '\\home\\me\\Musik\\*.mp3' '\\media\\stick\\Sicherung\\'",
        f"Beispiel2: {name} '\\home\\me\\*.txt' '\\tmp\\Test\\Texte\\' /U",
        f"Beispiel3: {name} '\\home\\me\\Dokumente\\*.doc' '\\media\\stick\\Doks\\' /A /V",
    ]) + [
        "",
    ]) + "\n"


class Exit:
    """The exit statuses of the program."""
    DONE = 0  # every file copied or deliberately left alone; help shown
    FAILED = 1  # at least one file or folder failed, its time or attributes too
    CANCELLED = 2  # the user ended the run: Escape, B, N, input ended at a question
    NOT_STARTED = 3  # wrong arguments, source or drive missing, target folder not made
    OUTPUT_LOST = 4  # standard output could no longer be written
    UNEXPECTED = 5  # an exception report


# The reasons written to standard error under a failed line.
ACCESS_DENIED = "Zugriff verweigert"
DISK_FULL = "Kein Platz mehr auf dem Ziel"
OUTPUT_FULL = "Kein Platz mehr für die Ausgabe"  # standard output on a full device
FILE_NOT_FOUND = "Datei nicht gefunden"
PATH_NOT_FOUND = "Ordner nicht gefunden"
IS_A_FOLDER = "Ist ein Ordner"
NAME_TAKEN = "Name auf dem Ziel schon vergeben"
SOURCE_SHRANK = "Quelle ist beim Kopieren kürzer geworden"
TIME_NOT_CARRIED = "Änderungszeit vom Ziel nicht übernommen"
ATTRIBUTES_NOT_CARRIED = "Attribute vom Ziel nicht übernommen"
NOT_A_FILE = "Keine gewöhnliche Datei (Gerät, Pipe oder Socket)"
IN_USE = "Datei wird von einem anderen Programm verwendet"
LINK_LEADS_NOWHERE = "Verknüpfung führt ins Leere oder im Kreis"
NAME_NOT_ALLOWED = "Name auf dem Ziel nicht erlaubt"
PATH_TOO_LONG = "Pfad zu lang"
WRITE_PROTECTED = "Ziel ist schreibgeschützt"
# A FIFO or a device is refused when it is opened; the program may still
# give that as denied access instead of naming its kind.
SPECIAL_FILE_REFUSED = frozenset({NOT_A_FILE, ACCESS_DENIED})


def system_error(number):
    """The reason for a system error code that has no text of its own."""
    return f"Systemfehler {number}"


def reasons(*texts):
    """The lines on standard error that give the reasons of failed lines, in order."""
    return "".join(f"  {text}\n" for text in texts)


def chosen_reasons(texts, result):
    """The reasons in their order; one given as a set of texts is the one of
    them that standard error holds at its place."""
    shown = result.stderr.decode(TARGET.encoding, "replace").split(TARGET.line_end)
    chosen = []
    for i, text in enumerate(texts):
        if not isinstance(text, str):
            said = next((t for t in sorted(text) if i < len(shown) and shown[i].endswith(t)), None)
            text = said or sorted(text)[0]
        chosen.append(text)
    return chosen


# Lines of standard output that are messages, no file lines: with standard
# output apart from the console, they are on standard error as well.
MESSAGE_LINE = re.compile(r'^(Der Parameter ".*" existiert nicht!|Es muss Quell- und Zielordner angegeben werden!'
                          r'|Es dürfen nur Quell- und Zielordner angegeben werden!|Der Wert von ".*" muss zwischen .* liegen!'
                          r'|Für "/L" muss eine Datei angegeben werden, zum Beispiel /L:protokoll.txt!'
                          r'|Die Protokolldatei ".*" konnte nicht geöffnet werden!'
                          r'|Pfade werden mit "\\" geschrieben und in Anführungszeichen gesetzt: \'.*\''
                          r'|Das Laufwerk .* ist nicht betriebsbereit!|Der Quell-Ordner ".*" existiert nicht!'
                          r'|Quell- und Zielordner sind derselbe Ordner ".*"!|Am Ziel ".*" steht eine Datei, kein Ordner!'
                          r'|Der Ordner "(?P<folder>.*)" konnte nicht erstellt werden(!|, \(Taste\)\.\.\.)'
                          r'|Es wurde durch den Benutzer abgebrochen!)$')
# A failed line; its reason names its file.
FAILED_LINE = re.compile(r'^(Kopiere|Lese Ordner) "(?P<path>.*)"\.\.\.Fehler!$')


def errors_apart(expected, reason_texts, result):
    """What standard error holds when it and standard output are captured
    apart: each message line of the expected output again, and the reason of
    each failed line or folder not made, naming its file, in their order."""
    texts = iter(chosen_reasons(reason_texts, result))
    errors = ""
    for line in expected.split("\n"):
        failed = FAILED_LINE.match(line)
        message = MESSAGE_LINE.match(line)
        if message:
            errors += line + "\n"
        subject = failed.group("path") if failed else message.group("folder") if message else None
        if subject is not None:
            errors += f'  "{subject}": {next(texts)}\n'
    rest = list(texts)
    if rest:
        raise AssertionError(f"reasons without a failed line: {rest!r}")
    return errors


def output_lost(reason):
    """Said on standard error when standard output can no longer be written."""
    return f"Die Ausgabe konnte nicht mehr geschrieben werden ({reason}), der Lauf wurde beendet!\n"


# The reader of standard output has gone away.
OUTPUT_LOST = output_lost("Empfänger der Ausgabe beendet")

CANCELLED = "Es wurde durch den Benutzer abgebrochen!\n"
NOTHING_FOUND = "Es wurden keine entsprechenden Dateien gefunden!\n"
PAUSE_TEXT = "Taste drücken zum Fortsetzen..."
# The question of a collision prompt, after the line that names the file; the
# letter field follows it.
COLLISION_QUESTION = ("(A)lle überschreiben, Über(s)chreiben, Alle u(m)benennen, (U)mbenennen,\n"
                      "Alle i(g)norieren, (I)gnorieren, (B)eenden? ")


def collision_prompt(path):
    """The prompt for a target file that exists, up to its letter field."""
    return f'Die Datei "{path}" existiert bereits!\n' + COLLISION_QUESTION


def same_folder(path):
    """The refusal of a run whose source and target are one folder."""
    return f'Quell- und Zielordner sind derselbe Ordner "{path}"!\n'


def file_at_target(path):
    """The refusal of a target that is a file."""
    return f'Am Ziel "{path}" steht eine Datei, kein Ordner!\n'


def target_prompt(path):
    """The question whether a missing target folder is to be made, up to its letter field."""
    return f'Der Ziel-Ordner "{path}" existiert nicht! Soll er erstellt werden, (J/N)? '


def unrecognised(text):
    """The answer to a typed new name that is no file name."""
    return f'Die Eingabe "{text}" konnte nicht erkannt werden!\n'


def grouped(count):
    return f"{count:,}".replace(",", ".")


def summary(found, copied, errors):
    return f"Dateien: {grouped(found)}, Kopiert: {grouped(copied)}, Fehler: {grouped(errors)}\n"


# -- folder trees -----------------------------------------------------------------

class File:
    """A file of a tree to build: data, mode, last-write time in nanoseconds."""

    def __init__(self, data=b"", mode=0o644, mtime_ns=DEFAULT_MTIME_NS):
        self.data = data.encode("utf-8") if isinstance(data, str) else data
        self.mode = mode
        self.mtime_ns = mtime_ns


class Folder:
    """A folder of a tree to build: its entries and its mode."""

    def __init__(self, entries=None, mode=0o755):
        self.entries = entries or {}
        self.mode = mode


class TempTree:
    """A temporary folder for one test; everything the test makes lives in it."""

    def __init__(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="quenda-e2e-"))

    def cleanup(self):
        for folder, dirs, _ in os.walk(self.root):
            for d in dirs:
                path = os.path.join(folder, d)
                if not os.path.islink(path):
                    os.chmod(path, 0o700)
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def make(self, rel, spec):
        """Builds `spec` at `rel`: a dict (folder entries), a Folder, a File, or
        bytes/str (a file with the default mode and time). Returns the path."""
        path = self.path(rel)
        _build(path, spec)
        return path


def _build(path, spec):
    if isinstance(spec, dict):
        spec = Folder(spec)
    if isinstance(spec, Folder):
        os.makedirs(path, exist_ok=True)
        for name, child in spec.entries.items():
            _build(os.path.join(path, name), child)
        os.chmod(path, spec.mode)
        return
    if not isinstance(spec, File):
        spec = File(spec)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(spec.data)
    os.chmod(path, spec.mode)
    os.utime(path, ns=(spec.mtime_ns, spec.mtime_ns))


def carried_time(mtime_ns):
    """A last-write time as a copy carries it: exactly natively; under Wine in
    the 100-ns steps of a Windows file time, rounded down."""
    return mtime_ns // 100 * 100 if TARGET.wine else mtime_ns


def mode_detail():
    """How much of a copied file's mode the program under test can carry:
    all permission bits natively; under Wine only the read-only attribute."""
    return "readonly" if TARGET.wine else "full"


def snapshot(root, times="exact", modes="full", skip=()):
    """Every entry below `root` (the root itself as ".") as {relative path: state}.
    Files give (data, mode, last-write time), folders their mode, other entries
    their kind. `times` "carried" gives file times as a copy carries them
    (see carried_time); `modes`
    "readonly" keeps only whether a file is read-only, and no folder mode.
    Relative paths in `skip` are left out with everything below them."""
    result = {}

    def mode_of(st, is_dir):
        if modes == "full":
            return oct(stat.S_IMODE(st.st_mode))
        if modes == "readonly" and not is_dir:
            return "read-only" if not st.st_mode & stat.S_IWUSR else "writable"
        return None

    def visit(path, rel):
        st = os.lstat(path)
        if stat.S_ISDIR(st.st_mode):
            result[rel] = ("folder", mode_of(st, True))
            for name in sorted(os.listdir(path)):
                child = name if rel == "." else f"{rel}/{name}"
                if child not in skip:
                    visit(os.path.join(path, name), child)
        elif stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                data = f.read()
            mtime = carried_time(st.st_mtime_ns) if times == "carried" else st.st_mtime_ns
            result[rel] = ("file", data, mode_of(st, False), mtime)
        elif stat.S_ISLNK(st.st_mode):
            result[rel] = ("link", os.readlink(path))
        else:
            result[rel] = ("other", stat.S_IFMT(st.st_mode), mode_of(st, False))

    visit(root, ".")
    return result


def source_look(root):
    """A cheap look at a tree, to tell whether anything in it was written:
    every entry's kind, mode, size, last-write time and identity."""
    result = {}
    for folder, dirs, files in os.walk(root):
        for name in [""] + dirs + files:
            path = os.path.join(folder, name) if name else folder
            try:
                st = os.lstat(path)
            except OSError:
                continue
            result[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_mtime_ns, st.st_ino)
    return result


def assert_tree_equal(test, actual, expected, msg=None):
    """Compares two snapshots (or a folder against a snapshot), entry by entry."""
    if not isinstance(actual, dict):
        actual = snapshot(actual)
    test.assertEqual(sorted(actual), sorted(expected), msg or "entries differ")
    for rel in sorted(expected):
        test.assertEqual(actual[rel], expected[rel], f"{msg + ': ' if msg else ''}entry {rel!r} differs")


class QuendaTestCase(unittest.TestCase):
    """A test with its own temporary tree and the usual checks of one run."""

    maxDiff = None

    def setUp(self):
        self.tree = TempTree()
        self.addCleanup(self.tree.cleanup)

    def p(self, rel="", trailing=False):
        """A path below the test's folder as the program writes it."""
        return TARGET.path(self.tree.path(rel) if rel else self.tree.root, trailing)

    # -- what the program writes about the test's paths --------------------------

    def header(self, source, target, mask="*.*", recurse=False):
        return (f"Unterverzeichnisse: {'Ja' if recurse else 'Nein'}\n"
                f'Kopiere Dateien "{mask}" von Ordner "{self.p(source, True)}" nach "{self.p(target, True)}"...\n')

    def line(self, rel, status="OK."):
        return f'Kopiere "{self.p(rel)}"...{status}\n'

    def prompt(self, rel, answer):
        """The collision prompt for the target file at `rel` as a log shows it:
        the answer acted on once ("" when the input ended or Escape came)."""
        return collision_prompt(self.p(rel)) + answer + "\n"

    @staticmethod
    def new_name(line):
        """The question for a new name, with the line read as if typed."""
        return "Neue Zieldatei: " + line + "\n"

    def folder_failed(self, rel):
        """The message of a target folder that cannot be made; the key ends its line."""
        return f'Der Ordner "{self.p(rel, True)}" konnte nicht erstellt werden, (Taste)...'

    def folder_unread(self, rel):
        """The line of a source folder that cannot be read."""
        return f'Lese Ordner "{self.p(rel, True)}"...Fehler!\n'

    # -- running ------------------------------------------------------------------

    # A test whose source changes while the program runs (on purpose) says so.
    source_changes_during_runs = False

    def run_quenda(self, args, expected, stdin=b"", cwd=None, timeout=60, env=None, rc=Exit.DONE, errors=()):
        """Runs the program and checks the run (see check_run), and that the
        folder "src" of the test, where there is one, is left as it was (when
        the run's target is not inside it)."""
        watched = self.tree.path("src")
        if self.source_changes_during_runs or not os.path.isdir(watched) or len(args) < 2:
            watched = None
        else:
            # A target that lies in the source (a backup folder in it) is no
            # change of the source's own.
            target = str(args[1]).replace("\\", "/")
            if len(target) > 1 and target[1] == ":":
                target = target[2:]
            real_source, real_target = os.path.realpath(watched), os.path.realpath(target)
            if real_target == real_source or real_target.startswith(real_source + "/"):
                watched = None
        before = source_look(watched) if watched else None
        result = TARGET.run(args, stdin=stdin, cwd=cwd, timeout=timeout, env=env)
        self.check_run(result, expected, rc=rc, errors=errors)
        if watched:
            self.assertEqual(source_look(watched), before, "the run changed its source")
        return result

    def check_run(self, result, expected, rc=Exit.DONE, errors=()):
        """Checks standard output equal to the banner followed by `expected`,
        standard error equal to `errors` and the exit status `rc`. `errors`
        is the text on standard error ("\n" line ends), or the reasons of the
        failed lines in their order (the texts without the two blanks): then
        standard error holds what a run with both channels captured apart
        writes there (see errors_apart)."""
        self.check_stdout(result, expected)
        self.check_errors(result, errors)
        self.assertEqual(result.rc, rc, "exit status")

    def check_stdout(self, result, expected):
        """Checks standard output equal to the banner followed by `expected`."""
        want = TARGET.expect(TARGET.banner() + expected)
        if result.stdout != want:
            self.assertEqual(result.stdout.decode(TARGET.encoding, "replace"),
                             want.decode(TARGET.encoding, "replace"))
            self.assertEqual(result.stdout, want)

    def check_errors(self, result, errors):
        """Checks standard error (see check_run). A reason given as a set of
        texts may be any of them."""
        if not isinstance(errors, str):
            shown = result.stdout.decode(TARGET.encoding, "replace").replace(TARGET.line_end, "\n")
            errors = errors_apart(shown, errors, result)
        want = TARGET.expect(errors)
        if result.stderr != want:
            self.assertEqual(result.stderr.decode(TARGET.encoding, "replace"),
                             want.decode(TARGET.encoding, "replace"), "standard error")
            self.assertEqual(result.stderr, want, "standard error")

    def source_state(self, rel):
        """The exact state of a source tree, to prove later that the run left it alone."""
        return snapshot(self.tree.path(rel))

    def expected_copy(self, rel, skip=()):
        """What a copy of the tree at `rel` must look like."""
        return snapshot(self.tree.path(rel), times="carried", modes=mode_detail(), skip=skip)

    def copied_state(self, rel):
        return snapshot(self.tree.path(rel), modes=mode_detail())

    def files(self, rel):
        """The files of a folder in the order the program meets them."""
        return [n for n in TARGET.listing(self.tree.path(rel)) if not os.path.isdir(self.tree.path(rel, n))]


# A temporary file of the program's own, which must never stay behind.
TEMPORARY_FILE = re.compile(r"^\.quenda-.*\.tmp$")


def _names_of(fd_path):
    try:
        return os.stat(fd_path).st_nlink
    except OSError:
        return 1


def copies_being_made(pid, folder):
    """How many copies the process `pid` is making in `folder`: its
    temporary files there, and the files without a name it holds open there
    (a small copy on Linux's own file systems, which gets its name only when
    it is placed; /proc shows it as "folder/#inode (deleted)")."""
    named = [n for n in os.listdir(folder) if TEMPORARY_FILE.match(n)]
    unnamed = 0
    fds = f"/proc/{pid}/fd"
    if os.path.isdir(fds):
        prefix = os.path.join(os.path.realpath(folder), "#")
        for fd in os.listdir(fds):
            try:
                target = os.readlink(os.path.join(fds, fd))
            except OSError:
                continue
            # A copy placed meanwhile has its name although its descriptor
            # still shows the nameless file it was made as.
            if target.startswith(prefix) and target.endswith(" (deleted)") and _names_of(os.path.join(fds, fd)) == 0:
                unnamed += 1
    return len(named) + unnamed


class CopyCase(QuendaTestCase):
    """A test of copy runs: the check that no temporary file is left anywhere
    in the tree, and the state a copied file must have."""

    def setUp(self):
        super().setUp()
        self.addCleanup(self.assert_no_temporary_files)

    def assert_no_temporary_files(self):
        for folder, dirs, files in os.walk(self.tree.root):
            for name in dirs + files:
                self.assertNotRegex(name, TEMPORARY_FILE, f"left behind in {folder}")

    def copied_file(self, rel):
        """The state a copy of the file at `rel` must have."""
        return self.expected_copy(rel)["."]


# -- acting while the program waits ----------------------------------------------

IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
POLL = 0.01


def posix_only(why):
    return unittest.skipIf(TARGET.wine, f"POSIX only: {why}")


def needs_root(what):
    return unittest.skipUnless(IS_ROOT, f"needs root to {what}")


def until(condition, what, timeout=30, details=None):
    """Polls `condition` until it holds; fails naming `what` (and what
    `details()` tells then) when it does not within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting after {timeout:.0f} s: {what}"
                                 + (f"; {details()}" if details else ""))
        time.sleep(POLL)


def mount_tmpfs(test, path, options):
    """Mounts a RAM-backed file system (tmpfs) with `options` on the folder
    `path`, made if missing, for the rest of the test; skips the test when
    it cannot (it needs root)."""
    os.makedirs(path, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        test.skipTest(f"cannot mount a tmpfs: {result.stderr.decode(errors='replace').strip()}")
    test.addCleanup(subprocess.run, ["umount", "-l", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


class ReadBlocker:
    """Holds every read of one file by another process until released: a
    fanotify permission event (root only). `wait()` answers the pid of the
    process whose read is held."""

    FAN_CLOEXEC = 0x1
    FAN_CLASS_CONTENT = 0x4
    FAN_MARK_ADD = 0x1
    FAN_ACCESS_PERM = 0x20000
    FAN_ALLOW = 0x1
    AT_FDCWD = -100

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]
        self.fd = libc.fanotify_init(self.FAN_CLASS_CONTENT | self.FAN_CLOEXEC, os.O_RDONLY)
        if self.fd < 0:
            raise unittest.SkipTest(f"fanotify permission events unavailable: {os.strerror(ctypes.get_errno())}")
        if libc.fanotify_mark(self.fd, self.FAN_MARK_ADD, self.FAN_ACCESS_PERM, self.AT_FDCWD,
                              os.fsencode(path)) != 0:
            error = ctypes.get_errno()
            os.close(self.fd)
            raise unittest.SkipTest(f"fanotify permission events unavailable: {os.strerror(error)}")
        self.event_fd = -1

    def wait(self, timeout=30):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            raise AssertionError("the program never read the file")
        data = os.read(self.fd, 4096)
        _, _, _, _, _, self.event_fd, pid = struct.unpack("IBBHQii", data[:24])
        return pid

    def release(self):
        """Lets the held read and every later one go."""
        if self.event_fd >= 0:
            os.write(self.fd, struct.pack("iI", self.event_fd, self.FAN_ALLOW))
            os.close(self.event_fd)
            self.event_fd = -1
        if self.fd >= 0:
            os.close(self.fd)  # closing the group allows whatever is still pending
            self.fd = -1
