"""Rows of the bench for what making the copies durable costs.

(t)  On an ext4 image in the work folder (a RAM disk where bench.py could
     mount one), loop-mounted: 20,000 files of 1 to 16 KiB in 400 folders,
     and one file of 1 GiB, each copied by `quenda <tree> <target> /V` (whose
     summary comes only once its copies are on the disk) and by
     `cp -r --preserve=mode,timestamps`, each run timed together with a
     `sync -f` of the target after it, as the ext4 row (d) does. The row
     shows the time of both and how many syncs of the whole file system
     (syncfs) and of single files (fsync, fdatasync) Quenda made (counted
     with strace in a run of its own). With --compare BINARY, an older
     build (one that did not make its copies durable) runs beside them, and
     the goal is checked: Quenda at most 1.05 times that build's time, each
     with its sync after it.

(p)  The proof of every copy (/P): the same two workloads on the ext4 image
     and in the work folder itself (tmpfs where bench.py could mount one),
     `quenda <tree> <target> /V /P` against the plain copy, and against
     `rsync -a --checksum` run a second time over the same tree (the target
     holds the copy already: rsync reads both sides to compare them). Goals:
     /P at most 1.8 times the plain copy's time on the 1 GiB file and 1.5
     times on the small files, on ext4; and always ahead of rsync.

Needs root (the loop mount); otherwise the rows say why they are skipped.
Standard library only.
"""

import os
import random
import re
import shutil
import statistics
import subprocess
import tempfile
import time

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB

KEYS = ("t", "p")
TREE_FILES = 20000
TREE_FOLDERS = 400
BIG_SIZE = 1 * GIB
GOAL = 1.05
PROOF_GOALS = {"20,000 files of 1–16 KiB": 1.5, "one file of 1 GiB": 1.8}


def footprint(keys):
    """Bytes the row needs in the work folder: both sources, and the image
    holding one copy at a time (its freed blocks given back, see _Image)."""
    if "t" not in keys and "p" not in keys:
        return 0
    tree = TREE_FILES * (8 * KIB + 4 * KIB)
    # (p) keeps a copy of each in the work folder itself beside the image.
    return (2 * tree + 2 * BIG_SIZE + 512 * MIB) + (2 * tree + BIG_SIZE if "p" in keys else 0)


def _quenda_path(path, folder=False):
    text = path.replace("/", "\\")
    return text + "\\" if folder and not text.endswith("\\") else text


def _make_tree(root, rng):
    per_folder = TREE_FILES // TREE_FOLDERS
    for folder in range(TREE_FOLDERS):
        path = os.path.join(root, "ordner%03d" % folder)
        os.makedirs(path)
        for number in range(per_folder):
            with open(os.path.join(path, "datei%02d.dat" % number), "wb") as f:
                f.write(rng.randbytes(rng.randint(1 * KIB, 16 * KIB)))


def _make_big(root, rng):
    os.makedirs(root)
    block = rng.randbytes(4 * MIB)
    with open(os.path.join(root, "gross.bin"), "wb") as f:
        for number in range(BIG_SIZE // len(block)):
            f.write(number.to_bytes(8, "little") + block[8:])


def _timed(command, target, log_path, env):
    """Wall time of the run and of a sync of the target after it."""
    with open(os.devnull, "rb") as stdin, open(log_path, "wb") as log:
        started = time.perf_counter()
        done = subprocess.run(command, stdin=stdin, stdout=log, stderr=subprocess.STDOUT, env=env)
        subprocess.run(["sync", "-f", target], check=True)
        wall = time.perf_counter() - started
    if done.returncode != 0:
        with open(log_path, "rb") as log:
            detail = log.read().decode(errors="replace")[-2000:]
        raise RuntimeError("%s ended with %d: %s" % (" ".join(command), done.returncode, detail))
    return wall


def _syncs(quenda, source, target, env):
    """The syncs of a whole file system and of single files one run makes."""
    if shutil.which("strace") is None:
        return None
    with tempfile.NamedTemporaryFile(mode="r") as counted:
        subprocess.run(["strace", "-f", "-c", "-o", counted.name, "-e", "trace=syncfs,fsync,fdatasync",
                        quenda, _quenda_path(source), _quenda_path(target, folder=True), "/V"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=env, check=True)
        text = counted.read()
    calls = {}
    for name in ("syncfs", "fsync", "fdatasync"):
        match = re.search(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?%s\s*$" % name, text, re.M)
        calls[name] = int(match.group(1)) if match else 0
    return calls


class _Image:
    """An ext4 image in the work folder, loop-mounted; the blocks of a copy
    removed are given back to the work folder (discard), so that the image
    holds no more than one copy."""

    def __init__(self, work, size):
        self.image = os.path.join(work, "platte.img")
        self.point = os.path.join(work, "platte")
        with open(self.image, "wb") as f:
            f.truncate(size)
        subprocess.run(["mkfs.ext4", "-q", "-F", self.image], check=True, capture_output=True)
        os.makedirs(self.point)
        subprocess.run(["mount", "-o", "loop,discard", self.image, self.point], check=True, capture_output=True)

    def fresh(self, name):
        path = os.path.join(self.point, name)
        subprocess.run(["rm", "-rf", "--", path], check=True)
        os.makedirs(path)
        subprocess.run(["sync", "-f", self.point], check=True)
        return path

    def close(self):
        subprocess.run(["umount", self.point], check=False, capture_output=True)


def _row(quenda, runs, work, env, other):
    if os.geteuid() != 0:
        return ["", "### (t) copies made durable", "", "Skipped: the loop mount of the ext4 image needs root.", ""]
    rng = random.Random(2027)
    sources = {"20,000 files of 1–16 KiB": os.path.join(work, "baum"), "one file of 1 GiB": os.path.join(work, "gross")}
    _make_tree(sources["20,000 files of 1–16 KiB"], rng)
    _make_big(sources["one file of 1 GiB"], rng)
    image = _Image(work, 2 * GIB)
    log_path = os.path.join(work, "log.txt")
    lines = ["", "### (t) copies made durable: Quenda against cp, each with a sync after it, on ext4", "",
             "An ext4 image in the work folder, loop-mounted; %d rounds after one warm-up, the two tools in a "
             "rotating order. Quenda's summary comes once its copies are on the disk: a sync of the file system "
             "per batch of copies and one at the end." % runs, "",
             "| workload | Quenda (s) | cp (s) | Quenda over cp | older build (s) | Quenda over it | syncfs | fsync |",
             "|---|---|---|---|---|---|---|---|"]
    ratios_seen = []
    try:
        for what, source in sources.items():
            tools = ["quenda", "cp"] + (["other"] if other else [])
            walls = {tool: [] for tool in tools}
            ratios = []
            against_other = []
            for round_number in range(-1, runs):
                order = tools[round_number % len(tools):] + tools[:round_number % len(tools)]
                this_round = {}
                for tool in order:
                    target = image.fresh("ziel")
                    binary = quenda if tool == "quenda" else other
                    command = ([binary, _quenda_path(source), _quenda_path(target, folder=True), "/V"]
                               if tool != "cp" else
                               ["cp", "-r", "--preserve=mode,timestamps", source + "/.", target])
                    this_round[tool] = _timed(command, target, log_path, env)
                if round_number >= 0:
                    for tool in walls:
                        walls[tool].append(this_round[tool])
                    ratios.append(this_round["quenda"] / this_round["cp"])
                    if other:
                        against_other.append(this_round["quenda"] / this_round["other"])
            calls = _syncs(quenda, source, image.fresh("ziel"), env)
            ratio = statistics.median(ratios)
            if other:
                ratios_seen.append((what, statistics.median(against_other)))
            lines.append("| %s | %.3f | %.3f | %.2f | %s | %s | %s | %s |" % (
                what, statistics.median(walls["quenda"]), statistics.median(walls["cp"]), ratio,
                "%.3f" % statistics.median(walls["other"]) if other else "–",
                "%.2f" % statistics.median(against_other) if other else "–",
                "–" if calls is None else calls["syncfs"],
                "–" if calls is None else calls["fsync"] + calls["fdatasync"]))
    finally:
        image.close()
    lines.append("")
    for what, ratio in ratios_seen:
        lines.append("%s: Quenda over the older build %.2f; goal at most %.2f: %s." % (
            what, ratio, GOAL, "met" if ratio <= GOAL else "missed"))
    if not other:
        lines.append("No older build to compare with (--compare BINARY): the goal is not checked.")
    lines.append("")
    return lines


def _proof_row(quenda, runs, work, env):
    if os.geteuid() != 0:
        return ["", "### (p) the proof of every copy", "", "Skipped: the loop mount of the ext4 image needs root.", ""]
    if shutil.which("rsync") is None:
        return ["", "### (p) the proof of every copy", "", "Skipped: rsync is not installed.", ""]
    rng = random.Random(2028)
    sources = {"20,000 files of 1–16 KiB": os.path.join(work, "baum"), "one file of 1 GiB": os.path.join(work, "gross")}
    _make_tree(sources["20,000 files of 1–16 KiB"], rng)
    _make_big(sources["one file of 1 GiB"], rng)
    image = _Image(work, 2 * GIB)
    log_path = os.path.join(work, "log.txt")
    lines = ["", "### (p) the proof of every copy (/P): against the plain copy and rsync -a --checksum", "",
             "%d rounds after one warm-up, in a rotating order; every run with a `sync -f` of its target after it. "
             "rsync runs a second time over a target that holds the copy already." % runs, "",
             "| target | workload | plain (s) | /P (s) | /P over plain | rsync --checksum, 2nd run (s) | "
             "/P over rsync |", "|---|---|---|---|---|---|---|"]
    verdicts = []
    try:
        for place in ("ext4", "tmpfs"):
            def fresh(name):
                if place == "ext4":
                    return image.fresh(name)
                path = os.path.join(work, name)
                subprocess.run(["rm", "-rf", "--", path], check=True)
                os.makedirs(path)
                return path
            for what, source in sources.items():
                walls = {"plain": [], "proof": [], "rsync": []}
                for round_number in range(-1, runs):
                    tools = list(walls)
                    order = tools[round_number % 3:] + tools[:round_number % 3]
                    this_round = {}
                    for tool in order:
                        target = fresh("ziel-" + tool)
                        if tool == "rsync":
                            subprocess.run(["rsync", "-a", source + "/", target + "/"], check=True)
                            subprocess.run(["sync", "-f", target], check=True)
                            command = ["rsync", "-a", "--checksum", source + "/", target + "/"]
                        else:
                            command = [quenda, _quenda_path(source), _quenda_path(target, folder=True), "/V"]
                            if tool == "proof":
                                command.append("/P")
                        this_round[tool] = _timed(command, target, log_path, env)
                        subprocess.run(["rm", "-rf", "--", target], check=True)
                    if round_number >= 0:
                        for tool in walls:
                            walls[tool].append(this_round[tool])
                plain, proof, rsync = (statistics.median(walls[t]) for t in ("plain", "proof", "rsync"))
                lines.append("| %s | %s | %.3f | %.3f | %.2f | %.3f | %.2f |" % (
                    place, what, plain, proof, proof / plain, rsync, proof / rsync))
                if place == "ext4":
                    goal = PROOF_GOALS[what]
                    verdicts.append("%s on ext4: /P over plain %.2f, goal at most %.2f: %s." % (
                        what, proof / plain, goal, "met" if proof / plain <= goal else "missed"))
                verdicts.append("%s on %s: /P over rsync's second run %.2f, goal below 1: %s." % (
                    what, place, proof / rsync, "met" if proof < rsync else "missed"))
    finally:
        image.close()
    return lines + [""] + verdicts + [""]


def measure(quenda, keys, runs, work, other=None):
    """The rows asked for (keys out of KEYS) as markdown lines."""
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env.pop("QUENDA_JOBS", None)
    lines = []
    for key, row in (("t", lambda folder: _row(quenda, runs, folder, env, other)),
                     ("p", lambda folder: _proof_row(quenda, runs, folder, env))):
        if key not in keys:
            continue
        folder = os.path.join(work, "reihe-" + key)
        os.makedirs(folder)
        try:
            lines += row(folder)
        except (OSError, RuntimeError, subprocess.SubprocessError) as error:
            lines += ["", "### (%s)" % key, "", "Failed: %s." % error, ""]
        finally:
            subprocess.run(["umount", os.path.join(folder, "platte")], check=False, capture_output=True)
            subprocess.run(["rm", "-rf", "--", folder], check=False)
    return lines
