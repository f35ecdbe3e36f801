"""Runs in a real terminal: a tmux window of a given size on a private tmux
server. A test types keys with send-keys and reads the screen with
capture-pane, as a person at the keyboard would.

A program runs in the window under this module itself, run as a script: it
starts the program, waits for its end and keeps the window open, and
records in files of the terminal's control folder what the window must not
show: the program's pid, its exit code (negative: the signal that ended it),
the terminal settings before and after it and the input still pending at its
end. The window shows only what the program wrote.

An interactive shell can run in the window instead, for cases of job control.
"""
import argparse
import fcntl
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
from pathlib import Path

from harness import TARGET, QuendaTestCase, until

TMUX = shutil.which("tmux")


def timeout():
    # Wine needs a few seconds to start a program; natively it shows at once.
    return 30.0 if TARGET.wine else 10.0


class Terminal:
    """One tmux server on a private socket with one window of a fixed size."""

    def __init__(self, control_dir, rows, cols):
        self.rows, self.cols = rows, cols
        self.control = Path(control_dir)
        self.control.mkdir(parents=True)
        self.env = TARGET.environment()
        self.env.pop("TMUX", None)
        self.env["TMUX_TMPDIR"] = str(self.control)
        self.socket = "quenda-test-%d" % os.getpid()
        self.started = False

    def tmux(self, *args):
        result = subprocess.run([TMUX, "-L", self.socket, "-f", "/dev/null", *args], env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=timeout())
        if result.returncode != 0:
            raise AssertionError("tmux %s failed: %s" % (args[0], result.stderr.decode(errors="replace")))
        return result.stdout.decode("utf-8", errors="replace")

    def _new_window(self, cwd, command, env=None):
        variables = ["-e%s=%s" % item for item in (env or {}).items()]
        self.tmux("new-session", "-d", "-x", str(self.cols), "-y", str(self.rows), "-c", str(cwd), *variables,
                  *[str(a) for a in command])
        self.started = True

    # -- what runs in the window ----------------------------------------------

    def start(self, argv, cwd, env=None, stdout_file=None, through_pipe=False, cgroup=None):
        """Runs argv in the window, with the variables of `env` added to its
        environment. Its output goes into stdout_file, or with through_pipe
        through a pipe (and cat) to the window. With cgroup, the program
        runs in that control group (a CPU quota)."""
        runner = [sys.executable, os.path.abspath(__file__), str(self.control)]
        if stdout_file:
            runner += ["--stdout", stdout_file]
        if through_pipe:
            runner.append("--through-pipe")
        if cgroup:
            runner += ["--cgroup", cgroup]
        self._new_window(cwd, runner + ["--", *argv], env)

    def start_shell(self, cwd):
        """Runs an interactive shell with job control in the window; its
        prompt is "$ " and it reports a stopped or ended job at once."""
        self._new_window(cwd, ["env", "PS1=$ ", "HISTFILE=/dev/null", "bash", "--norc", "--noprofile", "-i",
                               "-o", "notify"])
        self.wait_until(lambda seen: seen[-1:] == ["$"], "the shell's prompt")

    def run_in_shell(self, command_line):
        self.type(command_line)
        self.send("Enter")

    def resize(self, cols):
        """Makes the window cols wide and waits until it is."""
        self.tmux("resize-window", "-x", str(cols), "-y", str(self.rows))
        self.cols = cols
        self.wait_until(lambda width: width == str(cols), "width %d" % cols, lambda: self.value("#{window_width}"))

    def close(self):
        if self.started:
            subprocess.run([TMUX, "-L", self.socket, "-f", "/dev/null", "kill-server"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.started = False

    # -- keys -------------------------------------------------------------------

    def send(self, *keys):
        """Presses keys named as tmux names them ("Escape", "C-c", "F5", "x")."""
        self.tmux("send-keys", *keys)
        self._passed_on()

    def type(self, text):
        """Types text: every character as it is, control characters too."""
        self.tmux("send-keys", "-l", text)
        self._passed_on()

    def _passed_on(self):
        # One more round trip: tmux has passed the keys on to the terminal.
        self.value("#{pane_id}")

    def keys_pending(self):
        """How many bytes of input the program has not read yet."""
        fd = os.open(self.value("#{pane_tty}"), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, struct.pack("i", 0)))[0]
        finally:
            os.close(fd)

    # -- the screen -------------------------------------------------------------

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

    def text(self):
        """The transcript as one text, with "\\n" after each line."""
        return "".join(line + "\n" for line in self.transcript())

    def rows_above_cursor(self):
        """Every row from the first one up to the cursor's row, not joined."""
        history, cursor_y = (int(v) for v in self.value("#{history_size} #{cursor_y}").split())
        lines = [line.rstrip() for line in self.tmux("capture-pane", "-p", "-S", "-").split("\n")]
        return lines[:history + cursor_y]

    def at_cursor(self):
        """The character under the cursor."""
        x, y = self.cursor()
        row = self.screen()[y]
        return row[x] if x < len(row) else " "

    def describe(self):
        return "the terminal shows:\n" + "\n".join(self.transcript())

    def wait_until(self, check, what, read=None):
        """Polls the terminal until check(read()) holds and answers what was
        read then; read defaults to transcript."""
        read = read or self.transcript
        seen = []

        def holds():
            seen[:] = [read()]
            return check(seen[0])

        until(holds, what, timeout(), self.describe)
        return seen[0]

    def wait_for_line(self, text):
        return self.wait_until(lambda lines: text in lines, "line %r" % text)

    def wait_for_text(self, text):
        return self.wait_until(lambda shown: text in shown, repr(text), self.text)

    # -- the program in the window ----------------------------------------------

    @property
    def pid(self):
        """The program's process."""
        until(lambda: (self.control / "pid").exists(), "the program to start", timeout(), self.describe)
        return int(self.recorded("pid"))

    def exit_code(self):
        """The program's exit code once it has ended, else None."""
        rc_file = self.control / "rc"
        return int(rc_file.read_text()) if rc_file.exists() else None

    def wait_for_exit(self):
        until(lambda: self.exit_code() is not None, "the end of the program", timeout(), self.describe)
        return self.exit_code()

    def recorded(self, name):
        """A file of the program's run: "stty-before" and "stty-after" (the
        terminal settings), "pending" (the input left unread at its end)."""
        return (self.control / name).read_text()

    def tty_settings(self):
        tty = self.value("#{pane_tty}")
        return subprocess.run(["stty", "-a", "-F", tty], stdout=subprocess.PIPE, check=True,
                              universal_newlines=True).stdout.split()


class TerminalCase(QuendaTestCase):
    """A test with terminal windows, one at a time."""

    def setUp(self):
        super().setUp()
        # The tmux servers' files are kept apart from the tree the program copies.
        self.controls = Path(tempfile.mkdtemp(prefix="quenda-term-"))
        self.addCleanup(shutil.rmtree, self.controls, ignore_errors=True)
        self.term = None
        self.terms = 0

    def open_terminal(self, rows=24, cols=80):
        """A fresh tmux server; the previous one of this test is ended first."""
        if TMUX is None:
            self.skipTest("tmux is not installed")
        if self.term is not None:
            self.term.close()
        self.terms += 1
        self.term = Terminal(self.controls / ("terminal-%d" % self.terms), rows, cols)
        self.addCleanup(self.term.close)
        return self.term


# -- in the window ----------------------------------------------------------------

def _record(control, name, text):
    new = control / (name + ".new")
    new.write_text(text)
    new.rename(control / name)


def _settings():
    return subprocess.run(["stty", "-g"], stdout=subprocess.PIPE, check=True, universal_newlines=True).stdout


def _pending_input():
    """Reads what is left unread on the terminal, without waiting. The reads
    do not block either: a process that leaves the terminal after the
    program (Wine's console host) may put its own settings back meanwhile,
    and a read in them would wait for a line that never comes."""
    settings = termios.tcgetattr(0)
    at_once = [*settings[:6], list(settings[6])]
    at_once[3] &= ~termios.ICANON
    at_once[6][termios.VMIN] = 0
    at_once[6][termios.VTIME] = 0
    termios.tcsetattr(0, termios.TCSANOW, at_once)
    flags = fcntl.fcntl(0, fcntl.F_GETFL)
    fcntl.fcntl(0, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    try:
        data = b""
        while True:
            try:
                chunk = os.read(0, 4096)
            except BlockingIOError:
                chunk = b""
            if not chunk:
                return data.decode("utf-8", "replace")
            data += chunk
    finally:
        fcntl.fcntl(0, fcntl.F_SETFL, flags)
        termios.tcsetattr(0, termios.TCSANOW, settings)


def _run_in_window():
    parser = argparse.ArgumentParser(description="Runs a program in a test's terminal window.")
    parser.add_argument("control", type=Path)
    parser.add_argument("--stdout")
    parser.add_argument("--through-pipe", action="store_true")
    parser.add_argument("--cgroup")
    parser.add_argument("argv", nargs="+")
    options = parser.parse_args()

    # This process outlives a Ctrl+C meant for the program; the program gets
    # the default action back when it starts.
    signal.signal(signal.SIGINT, lambda number, frame: None)
    if options.cgroup:
        Path(options.cgroup, "cgroup.procs").write_text(str(os.getpid()))
    _record(options.control, "stty-before", _settings())
    output = open(options.stdout, "wb") if options.stdout else None
    program = subprocess.Popen(options.argv, stdout=subprocess.PIPE if options.through_pipe else output)
    _record(options.control, "pid", str(program.pid))
    if options.through_pipe:
        cat = subprocess.Popen(["cat"], stdin=program.stdout)
        program.stdout.close()
        cat.wait()
    rc = program.wait()
    if output:
        output.close()
    _record(options.control, "stty-after", _settings())
    _record(options.control, "pending", _pending_input())
    _record(options.control, "rc", str(rc))
    while True:
        signal.pause()


if __name__ == "__main__":
    _run_in_window()
