"""Rows of the bench for copies that are run again and again, and for a file
with holes.

(r)  The tree of (a), 20,000 files of 1 to 16 KiB in 400 folders, already
     copied once by each tool into its own target. Then, in every round,
     `quenda <tree> <target> /V /D` against `rsync -a <tree>/ <target>/`:
     once with nothing changed, once with 1 % of the files (200, spread over
     the tree) given new data of the same size and a newer last-write time.
     Goal: Quenda's time at most 0.60 of rsync's (median over the rounds of
     the ratio of the two runs made side by side in one round).
(s)  One file of 1 GiB with 4 MiB of data in three regions and a hole at
     its end (a disk image), against `cp --sparse=auto`: the time (goal:
     at most twice cp's) and the blocks the copy takes (goal: as many as
     cp's copy takes).

Quenda's output goes to a log file, as in (a). Standard library only.
"""

import os
import random
import statistics
import subprocess
import time

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB

KEYS = ("r", "s")
TREE_FILES = 20000
TREE_FOLDERS = 400
CHANGED_SHARE = 100  # one file in this many changes between two runs
REPEAT_GOAL = 0.60  # Quenda's time over rsync's at most this
SPARSE_SIZE = 1 * GIB
SPARSE_DATA = ((0, 1 * MIB), (300 * MIB, 2 * MIB), (700 * MIB, 1 * MIB))  # (offset, length)
SPARSE_GOAL = 2.0  # Quenda's time over cp's at most this


def footprint(keys):
    """Bytes the rows need in the work folder: the tree and its two copies for
    (r), the data of the file with holes and its two copies for (s)."""
    needed = 0
    if "r" in keys:
        needed += 3 * TREE_FILES * (8 * KIB + 4 * KIB)  # 1-16 KiB, each in whole pages
    if "s" in keys:
        needed += 3 * sum(length for _, length in SPARSE_DATA)
    return needed


def _quenda_path(path, folder=False):
    """Quenda takes "\\" as the delimiter on every platform."""
    text = path.replace("/", "\\")
    return text + "\\" if folder and not text.endswith("\\") else text


def _timed(command, log_path, env):
    """Wall time of one run. Waited for with wait4: a wait with a timeout
    polls in steps of up to 50 ms, which would round every short run up."""
    with open(os.devnull, "rb") as stdin, open(log_path, "wb") as log:
        started = time.perf_counter()
        process = subprocess.Popen(command, stdin=stdin, stdout=log, stderr=subprocess.STDOUT, env=env)
        _, status, _ = os.wait4(process.pid, 0)
        wall = time.perf_counter() - started
    returncode = os.waitstatus_to_exitcode(status)
    process.returncode = returncode
    if returncode != 0:
        with open(log_path, "rb") as log:
            detail = log.read().decode(errors="replace")[-2000:]
        raise RuntimeError("%s ended with %d: %s" % (" ".join(command), returncode, detail))
    return wall


def _ratio_line(what, ratios, goal):
    ratio = statistics.median(ratios)
    return "%s, median of the rounds: **%.2f** (%.2f–%.2f); goal at most %.2f: %s." % (
        what, ratio, min(ratios), max(ratios), goal, "met" if ratio <= goal else "missed")


# ---------------------------------------------------------------------------
# (r) the same tree copied again


def _make_tree(root, rng):
    """The tree, every file with a time a day ago: a file changed later is
    newer by far more than any tool's precision of times."""
    files = []
    day_ago = time.time_ns() - 86400 * 10**9
    per_folder = TREE_FILES // TREE_FOLDERS
    for folder in range(TREE_FOLDERS):
        path = os.path.join(root, "ordner%03d" % folder)
        os.makedirs(path)
        for number in range(per_folder):
            name = os.path.join(path, "datei%02d.dat" % number)
            with open(name, "wb") as f:
                f.write(rng.randbytes(rng.randint(1 * KIB, 16 * KIB)))
            os.utime(name, ns=(day_ago, day_ago))
            files.append(name)
    return files


def _change(files, round_number, rng):
    """New data of the same size and the time of now for one file in
    CHANGED_SHARE, a different set every round."""
    changed = files[round_number % CHANGED_SHARE::CHANGED_SHARE]
    now = time.time_ns()
    for path in changed:
        size = os.path.getsize(path)
        with open(path, "r+b") as f:
            f.write(rng.randbytes(size))
        os.utime(path, ns=(now, now))
    return changed


def _same_files(source_root, target_root, paths):
    for path in paths:
        copy = os.path.join(target_root, os.path.relpath(path, source_root))
        with open(path, "rb") as a, open(copy, "rb") as b:
            if a.read() != b.read() or os.stat(path).st_mtime_ns != os.stat(copy).st_mtime_ns:
                return False
    return True


def _repeat_row(quenda, runs, work, env):
    rng = random.Random(4711)
    tree = os.path.join(work, "baum")
    files = _make_tree(tree, rng)
    targets = {"quenda": os.path.join(work, "ziel-quenda"), "rsync": os.path.join(work, "ziel-rsync")}
    log_path = os.path.join(work, "log.txt")

    def command(tool, again):
        if tool == "rsync":
            return ["rsync", "-a", tree + "/", targets["rsync"] + "/"]
        switches = ["/V", "/D"] if again else ["/V"]
        return [quenda, _quenda_path(tree), _quenda_path(targets["quenda"], folder=True)] + switches

    for tool, target in targets.items():
        os.makedirs(target)
        _timed(command(tool, again=False), log_path, env)
    walls = {(state, tool): [] for state in ("same", "changed") for tool in targets}
    ratios = {"same": [], "changed": []}
    tools = list(targets)
    for round_number in range(-1, runs):  # one warm-up round, not counted
        order = tools if round_number % 2 == 0 else tools[::-1]
        for state in ("same", "changed"):
            changed = _change(files, round_number + 1, rng) if state == "changed" else []
            this_round = {tool: _timed(command(tool, again=True), log_path, env) for tool in order}
            for tool, target in targets.items():
                if not _same_files(tree, target, changed):
                    raise RuntimeError("%s did not bring the %d changed files over" % (tool, len(changed)))
            if round_number >= 0:
                for tool in tools:
                    walls[(state, tool)].append(this_round[tool])
                ratios[state].append(this_round["quenda"] / this_round["rsync"])
    changed_files = TREE_FILES // CHANGED_SHARE
    lines = [
        "", "### (r) the tree of (a) copied again: /D against rsync -a", "",
        "%s files in %d folders, already copied once by each tool into its own target; %d rounds after one "
        "warm-up, the two tools side by side in each round in a rotating order. Quenda's output into a file." % (
            "{:,}".format(TREE_FILES), TREE_FOLDERS, runs),
        "",
        "| state of the tree | `quenda <tree> <target> /V /D` median wall (s) | `rsync -a` median wall (s) |",
        "|---|---|---|",
        "| nothing changed | %.3f | %.3f |" % (statistics.median(walls[("same", "quenda")]),
                                              statistics.median(walls[("same", "rsync")])),
        "| %d files (1 %%) with new data and a newer time | %.3f | %.3f |" % (
            changed_files, statistics.median(walls[("changed", "quenda")]),
            statistics.median(walls[("changed", "rsync")])),
        "",
        _ratio_line("Quenda over rsync, nothing changed", ratios["same"], REPEAT_GOAL),
        "",
        _ratio_line("Quenda over rsync, 1 % changed", ratios["changed"], REPEAT_GOAL),
        "",
    ]
    return lines


# ---------------------------------------------------------------------------
# (s) a file with holes


def _make_sparse(path, rng):
    with open(path, "wb") as f:
        for offset, length in SPARSE_DATA:
            f.seek(offset)
            f.write(rng.randbytes(length))
        f.truncate(SPARSE_SIZE)


def _same_data(a_path, b_path):
    """Compares the data regions and the size; the rest of the copy must be a
    hole or zeros, which its block count tells."""
    if os.path.getsize(a_path) != os.path.getsize(b_path):
        return False
    with open(a_path, "rb") as a, open(b_path, "rb") as b:
        for offset, length in SPARSE_DATA:
            a.seek(offset)
            b.seek(offset)
            if a.read(length) != b.read(length):
                return False
    return True


def _sparse_row(quenda, runs, work, env):
    rng = random.Random(815)
    source = os.path.join(work, "duenn")
    os.makedirs(source)
    image = os.path.join(source, "platte.img")
    _make_sparse(image, rng)
    source_blocks = os.stat(image).st_blocks
    if source_blocks * 512 >= SPARSE_SIZE:
        return ["", "### (s) a file with holes", "", "Skipped: the work folder keeps no holes.", ""]
    targets = {"quenda": os.path.join(work, "ziel-duenn-quenda"), "cp": os.path.join(work, "ziel-duenn-cp")}
    for target in targets.values():
        os.makedirs(target)
    log_path = os.path.join(work, "log.txt")
    commands = {
        "quenda": [quenda, _quenda_path(source), _quenda_path(targets["quenda"], folder=True)],
        "cp": ["cp", "--sparse=auto", image, os.path.join(targets["cp"], "platte.img")],
    }
    walls = {tool: [] for tool in targets}
    blocks = {}
    ratios = []
    tools = list(targets)
    for round_number in range(-1, runs):  # one warm-up round, not counted
        order = tools if round_number % 2 == 0 else tools[::-1]
        this_round = {}
        for tool in order:
            copy = os.path.join(targets[tool], "platte.img")
            this_round[tool] = _timed(commands[tool], log_path, env)
            if not _same_data(image, copy):
                raise RuntimeError("%s's copy of the file with holes differs" % tool)
            blocks[tool] = os.stat(copy).st_blocks
            os.remove(copy)
        if round_number >= 0:
            for tool in tools:
                walls[tool].append(this_round[tool])
            ratios.append(this_round["quenda"] / this_round["cp"])
    data = sum(length for _, length in SPARSE_DATA)
    return [
        "", "### (s) a file with holes: Quenda against cp --sparse=auto", "",
        "One file of %d MiB with %d MiB of data in %d regions and a hole at its end (the source takes %d "
        "blocks of 512 B); %d rounds after one warm-up, side by side in a rotating order." % (
            SPARSE_SIZE // MIB, data // MIB, len(SPARSE_DATA), source_blocks, runs),
        "",
        "| tool | median wall (s) | blocks of 512 B on the target |",
        "|---|---|---|",
        "| `quenda <folder> <target>` | %.3f | %d |" % (statistics.median(walls["quenda"]), blocks["quenda"]),
        "| `cp --sparse=auto` | %.3f | %d |" % (statistics.median(walls["cp"]), blocks["cp"]),
        "",
        _ratio_line("Quenda over cp", ratios, SPARSE_GOAL),
        "",
        "Blocks on the target: Quenda %d, cp %d; goal the same: %s." % (
            blocks["quenda"], blocks["cp"], "met" if blocks["quenda"] <= blocks["cp"] else "missed"),
        "",
    ]


def measure(quenda, keys, runs, work):
    """The rows asked for (keys out of KEYS) as markdown lines, measured in the
    folder work (a RAM disk where bench.py could mount one)."""
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env.pop("QUENDA_JOBS", None)
    lines = []
    for key, row in (("r", _repeat_row), ("s", _sparse_row)):
        if key not in keys:
            continue
        folder = os.path.join(work, "reihe-" + key)
        os.makedirs(folder)
        try:
            lines += row(quenda, runs, folder, env)
        except (OSError, RuntimeError, subprocess.SubprocessError) as error:
            lines += ["", "### (%s)" % key, "", "Failed: %s." % error, ""]
        finally:
            subprocess.run(["rm", "-rf", "--", folder], check=False)
    return lines
