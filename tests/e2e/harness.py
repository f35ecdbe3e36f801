"""Shared tools of the end-to-end suite.

`TARGET` is the program under test: the native build, run directly, or
Quenda.exe, run under Wine in a private prefix. run_e2e.py configures it
before the test modules are loaded. The tests build folder trees in their own
temporary folders (`TempTree`), run the program with its output redirected
(`TARGET.run`), and compare standard output byte for byte and the trees
before and after; `Screen` renders what a terminal shows of a program's
output. The runs in a terminal drive it themselves (tmux in test_terminal,
a pseudo-terminal of its own in test_faults).
"""
import codecs
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import unittest

WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

# A last-write time with an odd second and a fraction (2023-11-14), so that
# every copied file shows the rounding down to an even second.
DEFAULT_MTIME_NS = 1_700_000_001_750_000_000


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

    def _wine_env(self):
        env = _base_env()
        env.update(WINEPREFIX=self._prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        return env

    # -- running ----------------------------------------------------------------

    def command(self, args):
        self._require()
        return ([WINE64, self.program] if self.wine else [self.program]) + list(args)

    def environment(self, env=None, terminal=False):
        """The environment of a run: the test's own variables on top of the suite's."""
        self._require()
        result = self._wine_env() if self.wine else _base_env()
        if terminal:
            result["TERM"] = "xterm"
        if env:
            result.update(env)
        return result

    def env(self):
        """The environment a run of the program gets (a new dict)."""
        return self.environment()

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
        """The code page of redirected output: the locale's UTF-8 natively, the
        ANSI code page 1252 of a fresh Wine prefix."""
        return "cp1252" if self.wine else "utf-8"

    def path(self, posix_path, trailing=False):
        """A path of this machine as the program writes it: "\\" as delimiter,
        under Wine on drive Z:."""
        text = os.fspath(posix_path).replace("/", "\\")
        if self.wine:
            text = "Z:" + text
        if trailing and not text.endswith("\\"):
            text += "\\"
        return text

    def expect(self, text):
        """The exact bytes the program writes for `text` ("\\n" line ends)."""
        return text.replace("\n", "\r\n").encode(self.encoding)

    def input(self, text):
        """Typed text as it arrives through a pipe."""
        return text.encode(self.encoding)

    def banner(self):
        """The five lines every run begins with. The build tag and the rights
        notice are the program's own; test_arguments checks their form."""
        if self._banner is None:
            result = self.run(["/?"])
            lines = result.stdout.decode(self.encoding, "replace").split("\r\n")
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
        f"Syntax: {name} <Quellordner> <Zielordner> [/A|/I|/U] [/V] [/?|/H]",
        "",
        "Quellordner  =  Ordner, aus dem die Dateien kopiert werden sollen. Wildcards",
        "                (*?) können auch angegeben werden.",
        "Zielordner   =  Ordner, in den die Dateien kopiert werden sollen.",
        "/A           =  Ersetzt vorhandene Dateien.",
        "/I           =  Eine gleichnamige Datei bleibt unberührt. Die zu kopierende",
        "                Datei wird nicht kopiert.",
        "/U           =  Eine gleichnamige Datei bleibt unberührt. Die zu kopierende",
        "                Datei wird umbenannt.",
        "/V           =  Es werden auch Unterverzeichnisse durchsucht.",
        "/? oder /H   =  Zeigt diese Hilfe.",
        "",
        f"Beispiel1: {name} c:\\Musik\\*.mp3 d:\\Sicherung\\",
        f"Beispiel2: {name} f:\\*.txt x:\\Test\\Texte\\ /U",
        f"Beispiel3: {name} c:\\Dokumente\\*.doc e:\\Doks\\ /A /V",
        "",
    ]) + "\n"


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


def even_seconds(mtime_ns):
    """A last-write time rounded down to an even second, as a copy carries it."""
    return mtime_ns // 2_000_000_000 * 2_000_000_000


def mode_detail():
    """How much of a copied file's mode the program under test can carry:
    all permission bits natively; under Wine only the read-only attribute."""
    return "readonly" if TARGET.wine else "full"


def snapshot(root, times="exact", modes="full", skip=()):
    """Every entry below `root` (the root itself as ".") as {relative path: state}.
    Files give (data, mode, last-write time), folders their mode, other entries
    their kind. `times` "even" rounds file times down to even seconds; `modes`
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
            mtime = even_seconds(st.st_mtime_ns) if times == "even" else st.st_mtime_ns
            result[rel] = ("file", data, mode_of(st, False), mtime)
        elif stat.S_ISLNK(st.st_mode):
            result[rel] = ("link", os.readlink(path))
        else:
            result[rel] = ("other", stat.S_IFMT(st.st_mode), mode_of(st, False))

    visit(root, ".")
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

    def run_quenda(self, args, expected, stdin=b"", cwd=None, timeout=60, env=None):
        """Runs the program and checks the run (see check_run)."""
        result = TARGET.run(args, stdin=stdin, cwd=cwd, timeout=timeout, env=env)
        self.check_run(result, expected)
        return result

    def check_run(self, result, expected):
        """Checks exit code 0, nothing on standard error and standard output
        equal to the banner followed by `expected` ("\n" line ends)."""
        self.assertEqual(result.stderr.decode("utf-8", "replace"), "", "standard error")
        want = TARGET.expect(TARGET.banner() + expected)
        if result.stdout != want:
            self.assertEqual(result.stdout.decode(TARGET.encoding, "replace"),
                             want.decode(TARGET.encoding, "replace"))
            self.assertEqual(result.stdout, want)
        self.assertEqual(result.rc, 0, "exit code")

    def source_state(self, rel):
        """The exact state of a source tree, to prove later that the run left it alone."""
        return snapshot(self.tree.path(rel))

    def expected_copy(self, rel, skip=()):
        """What a copy of the tree at `rel` must look like."""
        return snapshot(self.tree.path(rel), times="even", modes=mode_detail(), skip=skip)

    def copied_state(self, rel):
        return snapshot(self.tree.path(rel), modes=mode_detail())


# -- what a terminal shows --------------------------------------------------------

class Screen:
    """A small terminal: enough of VT100/xterm to show what a person would see.

    Keeps the visible rows as text, the cursor, and counts the bells. Answers
    cursor-position queries through `responses`."""

    def __init__(self, rows, cols):
        self.rows = rows
        self.cols = cols
        self.grid = [[" "] * cols for _ in range(rows)]
        self.row = 0
        self.col = 0
        self.wrap_pending = False
        self.saved = (0, 0)
        self.top = 0
        self.bottom = rows - 1
        self.bells = 0
        self.scrolled = []  # rows that left the top of the screen, oldest first
        self.responses = b""
        self._decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self._pending = ""

    # -- reading ----------------------------------------------------------

    def lines(self):
        return ["".join(r).rstrip() for r in self.grid]

    def text(self):
        return "\n".join(self.lines()).rstrip("\n")

    def history(self):
        """Rows scrolled off the top, then the visible rows."""
        return "\n".join(self.scrolled + self.lines()).rstrip("\n")

    # -- writing ----------------------------------------------------------

    def feed(self, data):
        self._pending += self._decoder.decode(data)
        text = self._pending
        i = 0
        n = len(text)
        while i < n:
            ch = text[i]
            if ch == "\x1b":
                end = self._escape(text, i)
                if end is None:  # sequence not complete yet
                    break
                i = end
                continue
            self._char(ch)
            i += 1
        self._pending = text[i:]

    def _char(self, ch):
        code = ord(ch)
        if ch == "\r":
            self.col = 0
            self.wrap_pending = False
        elif ch in "\n\x0b\x0c":
            self._line_feed()
        elif ch == "\b":
            if self.wrap_pending:
                self.wrap_pending = False
            elif self.col > 0:
                self.col -= 1
        elif ch == "\t":
            self.col = min(self.cols - 1, (self.col // 8 + 1) * 8)
        elif ch == "\x07":
            self.bells += 1
        elif code < 32 or code == 0x7F:
            pass
        else:
            if self.wrap_pending:
                self.col = 0
                self._line_feed()
                self.wrap_pending = False
            self.grid[self.row][self.col] = ch
            if self.col == self.cols - 1:
                self.wrap_pending = True
            else:
                self.col += 1

    def _line_feed(self):
        self.wrap_pending = False
        if self.row == self.bottom:
            self._scroll_up(1)
        elif self.row < self.rows - 1:
            self.row += 1

    def _scroll_up(self, count):
        for _ in range(count):
            gone = self.grid.pop(self.top)
            if self.top == 0:
                self.scrolled.append("".join(gone).rstrip())
            self.grid.insert(self.bottom, [" "] * self.cols)

    def _scroll_down(self, count):
        for _ in range(count):
            self.grid.pop(self.bottom)
            self.grid.insert(self.top, [" "] * self.cols)

    def _escape(self, text, i):
        """Acts on the escape sequence at i; returns the index after it, or None
        when it is not complete yet."""
        if i + 1 >= len(text):
            return None
        kind = text[i + 1]
        if kind == "[":
            j = i + 2
            while j < len(text) and not ("\x40" <= text[j] <= "\x7e"):
                j += 1
            if j >= len(text):
                return None
            self._csi(text[i + 2:j], text[j])
            return j + 1
        if kind == "]":  # operating system command, up to BEL or ST
            j = i + 2
            while j < len(text):
                if text[j] == "\x07":
                    return j + 1
                if text[j] == "\x1b" and j + 1 < len(text) and text[j + 1] == "\\":
                    return j + 2
                j += 1
            return None
        if kind in "()*+#%":  # character set choices: one more character
            return i + 3 if i + 2 < len(text) else None
        if kind == "7":
            self.saved = (self.row, self.col)
        elif kind == "8":
            self.row, self.col = self.saved
        elif kind == "M":
            if self.row == self.top:
                self._scroll_down(1)
            elif self.row > 0:
                self.row -= 1
        elif kind == "D":
            self._line_feed()
        elif kind == "E":
            self.col = 0
            self._line_feed()
        elif kind == "c":
            self.__init__(self.rows, self.cols)
        return i + 2

    def _csi(self, params, final):
        private = params[:1] in ("?", ">", "<", "=")
        body = params[1:] if private else params
        values = []
        for part in body.split(";"):
            digits = "".join(c for c in part if c.isdigit())
            values.append(int(digits) if digits else None)

        def arg(k, default):
            v = values[k] if k < len(values) else None
            return default if v is None or v == 0 else v

        if private:
            return  # modes such as cursor visibility or the alternate screen
        self.wrap_pending = False
        if final == "A":
            self.row = max(0, self.row - arg(0, 1))
        elif final in "Be":
            self.row = min(self.rows - 1, self.row + arg(0, 1))
        elif final in "Ca":
            self.col = min(self.cols - 1, self.col + arg(0, 1))
        elif final == "D":
            self.col = max(0, self.col - arg(0, 1))
        elif final == "E":
            self.row = min(self.rows - 1, self.row + arg(0, 1))
            self.col = 0
        elif final == "F":
            self.row = max(0, self.row - arg(0, 1))
            self.col = 0
        elif final in "G`":
            self.col = min(self.cols - 1, arg(0, 1) - 1)
        elif final == "d":
            self.row = min(self.rows - 1, arg(0, 1) - 1)
        elif final in "Hf":
            self.row = min(self.rows - 1, arg(0, 1) - 1)
            self.col = min(self.cols - 1, arg(1, 1) - 1)
        elif final == "J":
            mode = values[0] or 0
            if mode == 0:
                self._erase(self.row, self.col, self.cols)
                for r in range(self.row + 1, self.rows):
                    self.grid[r] = [" "] * self.cols
            elif mode == 1:
                for r in range(0, self.row):
                    self.grid[r] = [" "] * self.cols
                self._erase(self.row, 0, self.col + 1)
            else:
                self.grid = [[" "] * self.cols for _ in range(self.rows)]
        elif final == "K":
            mode = values[0] or 0
            if mode == 0:
                self._erase(self.row, self.col, self.cols)
            elif mode == 1:
                self._erase(self.row, 0, self.col + 1)
            else:
                self._erase(self.row, 0, self.cols)
        elif final == "X":
            self._erase(self.row, self.col, min(self.cols, self.col + arg(0, 1)))
        elif final == "P":
            line = self.grid[self.row]
            count = min(arg(0, 1), self.cols - self.col)
            del line[self.col:self.col + count]
            line.extend([" "] * count)
        elif final == "@":
            line = self.grid[self.row]
            count = min(arg(0, 1), self.cols - self.col)
            for _ in range(count):
                line.insert(self.col, " ")
            del line[self.cols:]
        elif final == "L":
            for _ in range(arg(0, 1)):
                self.grid.pop(self.bottom)
                self.grid.insert(self.row, [" "] * self.cols)
        elif final == "M":
            for _ in range(arg(0, 1)):
                self.grid.pop(self.row)
                self.grid.insert(self.bottom, [" "] * self.cols)
        elif final == "S":
            self._scroll_up(arg(0, 1))
        elif final == "T":
            self._scroll_down(arg(0, 1))
        elif final == "r":
            self.top = arg(0, 1) - 1
            self.bottom = min(self.rows - 1, arg(1, self.rows) - 1)
            self.row, self.col = 0, 0
        elif final == "s":
            self.saved = (self.row, self.col)
        elif final == "u":
            self.row, self.col = self.saved
        elif final == "n" and values and values[0] == 6:
            self.responses += f"\x1b[{self.row + 1};{self.col + 1}R".encode()
        elif final == "n" and values and values[0] == 5:
            self.responses += b"\x1b[0n"
        elif final == "c":
            self.responses += b"\x1b[?1;2c"
        # "m" (colours) and anything else: nothing to show

    def _erase(self, row, start, end):
        for c in range(start, end):
            self.grid[row][c] = " "


# A temporary file of the program's own, which must never stay behind.
TEMPORARY_FILE = re.compile(r"^\.quenda-.*\.tmp$")


class CopyCase(QuendaTestCase):
    """A test of copy runs: what the program writes per run and per file, and
    the check that no temporary file is left anywhere in the tree."""

    def setUp(self):
        super().setUp()
        self.addCleanup(self.assert_no_temporary_files)

    def assert_no_temporary_files(self):
        for folder, dirs, files in os.walk(self.tree.root):
            for name in dirs + files:
                self.assertNotRegex(name, TEMPORARY_FILE, f"left behind in {folder}")

    def header(self, source, target, mask="*.*", recurse=False):
        return (f"Unterverzeichnisse: {'Ja' if recurse else 'Nein'}\n"
                f'Kopiere Dateien "{mask}" von Ordner "{self.p(source, True)}" nach "{self.p(target, True)}"...\n')

    def line(self, rel, status="OK."):
        return f'Kopiere "{self.p(rel)}"...{status}\n'

    def files(self, rel):
        """The files of a folder in the order the program meets them."""
        return [n for n in TARGET.listing(self.tree.path(rel)) if not os.path.isdir(self.tree.path(rel, n))]

    def copied_file(self, rel):
        """The state a copy of the file at `rel` must have."""
        return self.expected_copy(rel)["."]
