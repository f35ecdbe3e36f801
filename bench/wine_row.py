"""The Windows row of the bench: Quenda.exe against Wine's own xcopy.

Both copy the same tree of 3,000 small files (30 folders of 100 files of
100 B to 1 KiB) in the same Wine prefix, in the same round, one after the
other in a rotating order, with their output redirected into a file:
`Quenda.exe <tree> <target> /V` and `xcopy <tree> <target>\\ /e /q /i /k`.
One wineserver stays up for the whole row, so that neither pays for starting
it. The row shows the median wall times, the median of Quenda.exe's time
over xcopy's in the same round (goal: at most 1.20), and the wineserver
requests per copied file of each (the difference between a run on 100 files
and one on 50, from a +server trace), which are what each open, close and
query costs under Wine.

Skipped, with the reason in the report, where Wine or Quenda.exe is missing.
"""

import collections
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time

WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
FOLDERS = 30
FILES_PER_FOLDER = 100
GOAL = 1.20  # Quenda.exe's wall time over xcopy's at most this


def _windows(path):
    return "Z:" + path.replace("/", "\\")


def _make_tree(root, folders, files_per_folder):
    for folder in range(folders):
        path = os.path.join(root, "ordner%02d" % folder)
        os.makedirs(path)
        for number in range(files_per_folder):
            with open(os.path.join(path, "datei%03d.txt" % number), "wb") as f:
                f.write(os.urandom(100 + number * 9))


class WinePrefix:
    """A private Wine prefix with its wineserver kept running."""

    def __init__(self, work):
        self.path = os.path.join(work, "prefix")
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run([WINE64, "wineboot", "-i"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=False)
        self.keep_server()

    def keep_server(self):
        subprocess.run([WINESERVER, "-p"], env=self.env, check=False, timeout=60)

    def stop_server(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, check=False, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=self.env, check=False, timeout=60)


def _command(tool, exe, source, target):
    if tool == "xcopy":
        return [WINE64, "xcopy", _windows(source), _windows(target) + "\\", "/e", "/q", "/i", "/k"]
    return [WINE64, exe, _windows(source), _windows(target), "/V"]


def _run(tool, exe, source, target, log_path, env):
    if tool != "xcopy":
        os.makedirs(target)
    with open(log_path, "wb") as log:
        started = time.monotonic()
        result = subprocess.run(_command(tool, exe, source, target), stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, env=env, timeout=900)
        wall = time.monotonic() - started
    copied = sum(len(files) for _, _, files in os.walk(target))
    return wall, result.returncode, copied


def _requests(tool, exe, source, target, prefix, work):
    """Wineserver requests of one run by request name, from a +server trace
    (a server started for this run alone, so that the trace is this run's)."""
    prefix.stop_server()
    trace = os.path.join(work, "trace.txt")
    env = dict(prefix.env, WINEDEBUG="+server")
    if tool != "xcopy":
        os.makedirs(target)
    with open(trace, "wb") as out:
        subprocess.run(_command(tool, exe, source, target), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=out, env=env, timeout=900)
        prefix.stop_server()
    counts = collections.Counter()
    request = re.compile(rb"^[0-9a-f]+: ([a-z_]+)\((?!\) = )")
    with open(trace, "rb") as text:
        for line in text:
            found = request.match(line)
            if found:
                counts[found.group(1).decode()] += 1
    os.remove(trace)
    shutil.rmtree(target)
    return counts


def _requests_per_file(tool, exe, work, prefix):
    small, large = os.path.join(work, "zaehlung50"), os.path.join(work, "zaehlung100")
    counts = []
    for tree, files in ((small, 50), (large, 100)):
        if not os.path.isdir(tree):
            _make_tree(tree, 1, files)
        counts.append(_requests(tool, exe, tree, os.path.join(work, "ziel"), prefix, work))
    total = (sum(counts[1].values()) - sum(counts[0].values())) / 50
    opens = (counts[1]["create_file"] + counts[1]["open_file_object"]
             - counts[0]["create_file"] - counts[0]["open_file_object"]) / 50
    return total, opens


def measure(exe, runs, work_root=None):
    """The Windows row as markdown lines: a table, or why it was skipped."""
    lines = ["", "### Windows row: Quenda.exe against Wine's xcopy", ""]
    if not os.access(WINE64, os.X_OK):
        return lines + ["Skipped: Wine is not installed (%s)." % WINE64, ""]
    if not exe or not os.path.isfile(exe):
        return lines + ["Skipped: no Quenda.exe (run.sh builds it with mingw-w64 when that is installed).", ""]
    work = tempfile.mkdtemp(prefix="quenda-wine-bench-", dir=work_root)
    prefix = None
    try:
        prefix = WinePrefix(work)
        tree = os.path.join(work, "baum")
        _make_tree(tree, FOLDERS, FILES_PER_FOLDER)
        files = FOLDERS * FILES_PER_FOLDER
        walls = {"quenda": [], "xcopy": []}
        ratios = []
        tools = ["quenda", "xcopy"]
        for round_number in range(-1, runs):  # one warm-up round, not counted
            order = tools if round_number % 2 == 0 else tools[::-1]
            this_round = {}
            for tool in order:
                target = os.path.join(work, "ziel")
                wall, rc, copied = _run(tool, exe, tree, target, os.path.join(work, "log.txt"), prefix.env)
                shutil.rmtree(target, ignore_errors=True)
                if copied != files:
                    raise RuntimeError("%s copied %d of %d files (exit status %d)" % (tool, copied, files, rc))
                this_round[tool] = wall
            if round_number >= 0:
                for tool in tools:
                    walls[tool].append(this_round[tool])
                ratios.append(this_round["quenda"] / this_round["xcopy"])
        requests = {tool: _requests_per_file(tool, exe, work, prefix) for tool in tools}
        ratio = statistics.median(ratios)
        lines += [
            "%d files of 100 B to 1 KiB in %d folders, output into a file, %d rounds after one warm-up." % (
                files, FOLDERS, runs),
            "",
            "| tool | median wall (s) | wineserver requests per file | of them opens |",
            "|---|---|---|---|",
            "| Quenda.exe /V | %.3f | %.1f | %.1f |" % ((statistics.median(walls["quenda"]),) + requests["quenda"]),
            "| xcopy /e /q /i /k | %.3f | %.1f | %.1f |" % ((statistics.median(walls["xcopy"]),) + requests["xcopy"]),
            "",
            "Quenda.exe over xcopy, median of the rounds: **%.2f** (%.2f–%.2f); goal at most %.2f: %s." % (
                ratio, min(ratios), max(ratios), GOAL, "met" if ratio <= GOAL else "missed"),
            "",
        ]
        return lines
    except (OSError, RuntimeError, subprocess.SubprocessError) as error:
        return lines + ["Skipped: %s." % error, ""]
    finally:
        if prefix:
            prefix.stop_server()
        shutil.rmtree(work, ignore_errors=True)
