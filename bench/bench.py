#!/usr/bin/env python3
"""Quenda against cp, rsync and the peers that copy several files at once: the
same workloads, interleaved, several rounds.

Workloads:
  (a)  20,000 files of 1 to 16 KiB in 400 folders, copied with /V; Quenda's
       output goes to a log file, and a second time to /dev/null
  (b)  one file of 1 GiB
  (c)  200 files of 5 MiB
  (d)  the files of (a) onto an ext4 file system in a loop-mounted image, and
       2,000 of them (a tenth of (a)) onto a FUSE file system that waits 1 ms
       in every call, as a network share does (bench/slowfs.c), and onto an
       sshfs share over SSH on the loopback (d-sshfs: a private sshd of the
       bench's own on a free port of 127.0.0.1, keys made in the work folder)
  (e)  the 2,000 files of (d) onto a FUSE file system that waits 1 ms in
       every call and ignores letter case in names, as a Windows share does
       (tests/fuse/quenda_testfs.c --nocase): Quenda with its default number
       of copies under way, with QUENDA_JOBS=1 and cp, side by side; the
       order the copies keep must not cost what running them at once gains
  (w)  the Windows row: Quenda.exe against Wine's own xcopy on 3,000 small
       files in one Wine prefix (bench/wine_row.py); runs where Wine is
       installed and Quenda.exe is built
  (r)  the tree of (a) copied again with /D, against rsync -a: nothing
       changed, and 1 % of the files changed (bench/repeat_rows.py)
  (s)  a file of 1 GiB with a few MiB of data and holes, against
       cp --sparse=auto: time and blocks on the target (bench/repeat_rows.py)
  (t)  what making the copies durable costs: 20,000 small files and one
       file of 1 GiB onto a loop-mounted ext4 image, Quenda against cp, each
       with a sync after it, and the syncs Quenda makes (bench/durable_rows.py)
  (p)  the proof of every copy (/P) on the same two workloads, on ext4 and on
       tmpfs, against the plain copy and rsync -a --checksum's second run
       (bench/durable_rows.py)
Peers: `cp -r --preserve=mode,timestamps` and `rsync -a`, and on (a) to (d) the
ones that copy several files at once, N being the processors the bench may run
on: `find SRC -mindepth 1 -maxdepth 1 -print0 | xargs -0 -P N -I@ cp -r
--preserve=mode,timestamps @ DST/`, `tar -C SRC -cf - . | tar -C DST -xf -` and
`rclone copy --transfers N --checkers N --links SRC DST` (Debian's rclone;
without it its column is left out, and the report says why). The report gives
Quenda's default against the best of them, workload by workload. Quenda runs with its
default number of copies under way and with QUENDA_JOBS=1; on (a) and (d) also
with QUENDA_JOBS=2, 3, 4 and 8 (--jobs), to choose the default by measurement.

Every round runs every tool on every workload, the tools in a rotating order,
so that the ratios compare runs made side by side. The table shows medians,
and as ratio the median over the rounds of Quenda's time divided by the
peer's time in the same round. Beside the times: Quenda's peak resident set
on (a) and on a tenth of it, its instructions per copied file (callgrind,
from the difference between a tenth and a hundredth of (a)), the system
calls per copied file of every tool (strace -f -c, worker threads included,
the same difference) and the requests per copied file that reach the FUSE
file system.

Standard library only. Run through bench/run.sh, which builds the program
and the FUSE file system, and installs sshd and sshfs for d-sshfs.
"""

import argparse
import ctypes
import shlex
import datetime
import filecmp
import os
import platform
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import durable_rows
import repeat_rows
import wine_row

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB
PAGE = 4 * KIB
FUSE_DELAY = 0.001  # seconds the FUSE target waits in every call
FUSE_ROUNDS = 3  # counted rounds on the FUSE targets, where one round takes minutes
RESULTS_MARKER = "<!-- end of the measured run: text below this line is kept when the run is written again -->"


def log(message):
    print(message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# Workloads


class Workload:
    """A source tree: a tree of small files, or a flat folder of big ones."""

    def __init__(self, key, title, files, folders=1, small=None, big_size=0, recurse=False, place=None,
                 source_of=None):
        self.key = key
        self.title = title
        self.files = files
        self.folders = folders
        self.small = small  # (lowest, highest) size of the small files
        self.big_size = big_size
        self.recurse = recurse
        self.place = place  # where the copies go: None for the work folder, "ext4", "fuse", "sshfs" or
        # "fuse-nocase"
        self.source_of = source_of  # another workload whose source tree this one copies
        self.source = None

    def footprint(self):
        """Bytes the tree takes on tmpfs, about."""
        if self.source_of:
            return self.source_of.footprint()
        if self.small:
            average = (self.small[0] + self.small[1]) // 2
            return self.files * (average + PAGE) + self.folders * PAGE
        return self.files * (self.big_size + PAGE)

    def make(self, root, seed):
        if self.source_of:
            self.source = self.source_of.source
            return
        self.source = os.path.join(root, "quelle-" + self.key)
        os.mkdir(self.source)
        rng = random.Random(seed)
        if self.small:
            make_tree(self.source, self.files, self.folders, self.small, rng)
        else:
            block = os.urandom(4 * MIB)
            for i in range(self.files):
                write_big_file(os.path.join(self.source, "gross%03d.bin" % i), self.big_size, block, i)


def make_tree(root, files, folders, sizes, rng):
    """Folders in groups of up to 20: a folder below the root and up to 19
    subfolders in it; every folder holds the same number of files."""
    per_folder = files // folders
    group = min(20, folders)
    for g in range(folders // group):
        top = os.path.join(root, "ordner%02d" % g)
        for s in range(group):
            folder = top if s == 0 else os.path.join(top, "unter%02d" % s)
            os.makedirs(folder)
            for f in range(per_folder):
                size = rng.randint(*sizes)
                with open(os.path.join(folder, "datei%03d.dat" % f), "wb") as out:
                    out.write(rng.randbytes(size))


def write_big_file(path, size, block, number):
    """Real data, no holes: a random block, each piece stamped with its offset."""
    with open(path, "wb") as out:
        offset = 0
        while offset < size:
            piece = min(len(block), size - offset)
            stamp = ("%d:%d:" % (number, offset)).encode()
            out.write(stamp + block[len(stamp):piece])
            offset += piece


def workloads_for(quick):
    a = Workload("a", "(a) 20,000 files of 1-16 KiB in 400 folders, /V", 20000, 400,
                 small=(1 * KIB, 16 * KIB), recurse=True)
    if quick:
        b = Workload("b", "(b) one file of 256 MiB (quick; full: 1 GiB)", 1, big_size=256 * MIB)
        c = Workload("c", "(c) 50 files of 5 MiB (quick; full: 200)", 50, big_size=5 * MIB)
    else:
        b = Workload("b", "(b) one file of 1 GiB", 1, big_size=1 * GIB)
        c = Workload("c", "(c) 200 files of 5 MiB", 200, big_size=5 * MIB)
    tenth = Workload("a10", "a tenth of (a): 2,000 files in 40 folders", 2000, 40,
                     small=(1 * KIB, 16 * KIB), recurse=True)
    hundredth = Workload("a100", "a hundredth of (a): 200 files in 4 folders", 200, 4,
                         small=(1 * KIB, 16 * KIB), recurse=True)
    ext4 = Workload("d-ext4", "(d) the 20,000 files of (a) onto ext4 in a loop-mounted image, /V", 20000, 400,
                    small=a.small, recurse=True, place="ext4", source_of=a)
    if quick:
        fuse = Workload("d-fuse", "(d) 200 files of (a) in 4 folders onto FUSE with %s per call, /V "
                        "(quick; full: 2,000)" % delay_text(FUSE_DELAY), 200, 4,
                        small=a.small, recurse=True, place="fuse", source_of=hundredth)
    else:
        fuse = Workload("d-fuse", "(d) 2,000 files of (a) in 40 folders onto FUSE with %s per call, /V"
                        % delay_text(FUSE_DELAY), 2000, 40, small=a.small, recurse=True, place="fuse",
                        source_of=tenth)
    if quick:
        sshfs = Workload("d-sshfs", "(d) 200 files of (a) in 4 folders onto sshfs over SSH on the loopback, /V "
                         "(quick; full: 2,000)", 200, 4, small=a.small, recurse=True, place="sshfs",
                         source_of=hundredth)
    else:
        sshfs = Workload("d-sshfs", "(d) 2,000 files of (a) in 40 folders onto sshfs over SSH on the loopback, /V",
                         2000, 40, small=a.small, recurse=True, place="sshfs", source_of=tenth)
    if quick:
        nocase = Workload("e", "(e) 200 files of (a) in 4 folders onto FUSE with %s per call, names without "
                          "letter case, /V (quick; full: 2,000)" % delay_text(FUSE_DELAY), 200, 4, small=a.small,
                          recurse=True, place="fuse-nocase", source_of=hundredth)
    else:
        nocase = Workload("e", "(e) 2,000 files of (a) in 40 folders onto FUSE with %s per call, names without "
                          "letter case, /V" % delay_text(FUSE_DELAY), 2000, 40, small=a.small, recurse=True,
                          place="fuse-nocase", source_of=tenth)
    return [a, b, c, ext4, fuse, sshfs, nocase], tenth, hundredth


def on_fuse(workload):
    """A target whose every call is a round trip to a FUSE server: counted
    in fewer rounds, with no warm-up."""
    return workload.place in ("fuse", "sshfs", "fuse-nocase")


def delay_text(seconds):
    return "%g ms" % (seconds * 1000)


# ---------------------------------------------------------------------------
# Tools


def windows_path(path, folder=False):
    """Quenda takes "\\" as the delimiter on every platform."""
    text = path.replace("/", "\\")
    if folder and not text.endswith("\\"):
        text += "\\"
    return text


# How many files the peers that copy several at once copy at a time: the
# processors the bench may run on (set once --cpus has been applied).
PARALLEL = [os.cpu_count() or 1]


class Tool:
    def __init__(self, key, label, is_quenda=False, output=None, binary=None, jobs=None, parallel=False):
        self.key = key
        self.label = label
        self.is_quenda = is_quenda
        self.output = output  # Quenda's standard output: "log" or "null"
        self.binary = binary  # another Quenda build than the one measured
        self.jobs = jobs  # QUENDA_JOBS, or None for the program's default
        self.parallel = parallel  # a peer that copies PARALLEL files at once

    @property
    def needs_target(self):
        """Whether the target folder is made before the run (it copies into
        it, rather than making it as a copy of the source)."""
        return self.is_quenda or self.key in ("xargs", "tar")

    def pipeline(self, source, target):
        """The shell text of a peer that is a pipeline; None for the others."""
        n = PARALLEL[0]
        if self.key == "xargs":
            return ("find %s -mindepth 1 -maxdepth 1 -print0 | xargs -0 -P %d -I@ cp -r --preserve=mode,timestamps "
                    "@ %s/" % (source, n, target))
        if self.key == "tar":
            return "tar -C %s -cf - . | tar -C %s -xf -" % (source, target)
        return None

    def command(self, quenda, workload, target):
        if self.is_quenda:
            command = [self.binary or quenda, windows_path(workload.source), windows_path(target, folder=True)]
            return command + (["/V"] if workload.recurse else [])
        if self.key == "cp":
            return ["cp", "-r", "--preserve=mode,timestamps", workload.source, target]
        if self.key == "rclone":
            n = str(PARALLEL[0])
            return ["rclone", "copy", "--transfers", n, "--checkers", n, "--links", workload.source, target]
        text = self.pipeline(shlex.quote(workload.source), shlex.quote(target))
        if text is not None:
            # A failure anywhere in the pipeline fails the run.
            return ["bash", "-o", "pipefail", "-c", text]
        return ["rsync", "-a", workload.source + "/", target + "/"]

    def environment(self, base):
        env = dict(base)
        env.pop("QUENDA_JOBS", None)
        if self.jobs is not None:
            env["QUENDA_JOBS"] = str(self.jobs)
        return env

    def shown(self, workload, work, target_root):
        """The command as a user would type it, with the work folder and the
        mount points shortened."""
        parts = []
        target = os.path.join(target_root[0], "ziel")
        text = self.pipeline(workload.source, target)
        if text is not None:
            return text.replace(target_root[0], target_root[1]).replace(work, "$W")
        for part in self.command("quenda", workload, target):
            part = part.replace(target_root[0], target_root[1]).replace(windows_path(target_root[0]), target_root[1])
            part = part.replace(work, "$W").replace(windows_path(work), "$W")
            parts.append("'%s'" % part if ("\\" in part or "$" in part) else part)
        text = " ".join(parts)
        if self.jobs is not None:
            text = "QUENDA_JOBS=%d " % self.jobs + text
        if self.is_quenda:
            text += " < /dev/null > " + ("$W/log.txt" if self.output == "log" else "/dev/null")
        return text


QUENDA = Tool("quenda", "Quenda", is_quenda=True, output="log")
QUENDA_NULL = Tool("quenda-null", "Quenda, output to /dev/null", is_quenda=True, output="null")
QUENDA_ONE = Tool("quenda-j1", "Quenda, QUENDA_JOBS=1", is_quenda=True, output="log", jobs=1)
CP = Tool("cp", "cp")
RSYNC = Tool("rsync", "rsync")
XARGS = Tool("xargs", "xargs -P N cp", parallel=True)
TAR = Tool("tar", "tar -c to tar -x")
RCLONE = Tool("rclone", "rclone copy", parallel=True)
# The peers that copy several files at once, on (a) to (d); rclone only where
# it is installed.
PARALLEL_PEERS = [XARGS, TAR, RCLONE]
OTHER = Tool("quenda-other", "other Quenda build", is_quenda=True, output="log")
SWEEP = []  # Quenda with QUENDA_JOBS=2, 3, ... (--jobs), on the workloads that sweep


def sweep_tools(jobs):
    return [Tool("quenda-j%d" % n, "Quenda, QUENDA_JOBS=%d" % n, is_quenda=True, output="log", jobs=n)
            for n in jobs if n != 1]


def sweeps(workload):
    return workload.key in ("a", "d-ext4", "d-fuse", "d-sshfs")


def tools_for(workload):
    others = [OTHER] if OTHER.binary else []
    sweep = SWEEP if sweeps(workload) else []
    if workload.key == "a":
        return [QUENDA, QUENDA_NULL, QUENDA_ONE] + sweep + others + [CP, RSYNC] + PARALLEL_PEERS
    if workload.key == "e":
        return [QUENDA, QUENDA_ONE] + others + [CP]
    return [QUENDA, QUENDA_ONE] + sweep + others + [CP, RSYNC] + PARALLEL_PEERS


def peers_of(workload):
    """The tools that are not Quenda, in the order of the tables."""
    return [t for t in tools_for(workload) if not t.is_quenda]


def quenda_tool_for_jobs(jobs):
    if jobs == 1:
        return QUENDA_ONE
    return next(t for t in SWEEP if t.jobs == jobs)


# ---------------------------------------------------------------------------
# Running and checking


class Run:
    def __init__(self, wall, user, system):
        self.wall = wall
        self.user = user
        self.system = system
        self.cpu = user + system
        self.requests = None  # calls served by the FUSE target during the run, by kind


class Bench:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.env = dict(os.environ, LC_ALL="C.UTF-8")
        self.log_path = os.path.join(work, "log.txt")
        self.err_path = os.path.join(work, "stderr.txt")
        self.home = None  # the Place of the work folder
        self.places = {}  # "ext4" and "fuse" when they could be mounted
        self.seen = None  # where the last run's target can be read directly

    def place_of(self, workload):
        return self.places[workload.place] if workload.place else self.home

    def remove(self, path):
        if os.path.lexists(path):
            subprocess.run(["rm", "-rf", "--", path], check=True)

    def run(self, command, output_path, prefix=(), env=None, settle=None):
        """Runs one command; wall time and CPU time (user + system, its
        children and threads included). With settle, a folder whose file
        system is written out (syncfs) before the clock stops."""
        with open(os.devnull, "rb") as stdin, open(output_path, "wb") as stdout, \
                open(self.err_path, "wb") as stderr:
            start = time.perf_counter()
            process = subprocess.Popen(list(prefix) + command, stdin=stdin, stdout=stdout,
                                       stderr=stderr, env=env or self.env)
            _, status, usage = os.wait4(process.pid, 0)
            if settle:
                write_out(settle)
            wall = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            with open(self.err_path, "rb") as err:
                detail = err.read().decode(errors="replace")[-2000:]
            raise SystemExit("bench: %s ended with %d\n%s" % (" ".join(command), process.returncode, detail))
        return Run(wall, usage.ru_utime, usage.ru_stime)

    def run_tool(self, tool, workload, prefix=(), output_path=None):
        place = self.place_of(workload)
        target, self.seen = place.next_target()
        self.remove(self.seen)
        if tool.needs_target:
            os.mkdir(target)  # an existing target folder: Quenda asks no question
        if place.sync:
            os.sync()  # the previous run's data reach the disk before the clock starts
        if output_path is None:
            output_path = self.log_path if tool.output == "log" else os.devnull
        command = tool.command(self.args.quenda, workload, target)
        before = place.requests()
        run = self.run(command, output_path, prefix, env=tool.environment(self.env),
                       settle=place.root if place.settle else None)
        if before is not None:
            after = place.requests()
            run.requests = {name: after.get(name, 0) - before.get(name, 0) for name in after}
        return run

    def clean(self):
        """Removes the last run's target, outside the clock."""
        if self.seen:
            self.remove(self.seen)

    def check(self, tool, workload, deep):
        """The target matches the source: names, sizes, modes, times to the
        even second, and with deep the data too. Quenda's log ends with the
        expected summary."""
        problems = compare_trees(workload.source, self.seen, deep)
        if tool.is_quenda and tool.output == "log":
            count = group_thousands(workload.files)
            summary = "Dateien: %s, Kopiert: %s, Fehler: 0" % (count, count)
            with open(self.log_path, "rb") as text:
                if summary.encode() not in text.read():
                    problems.append("the log lacks \"%s\"" % summary)
        if problems:
            raise SystemExit("bench: %s on %s copied wrongly:\n  %s"
                             % (tool.label, workload.key, "\n  ".join(problems[:10])))


def write_out(path):
    """syncfs(2) of the file system that holds path."""
    descriptor = os.open(path, os.O_RDONLY)
    try:
        if LIBC.syncfs(descriptor) != 0:
            raise SystemExit("bench: syncfs of %s failed: %s" % (path, os.strerror(ctypes.get_errno())))
    finally:
        os.close(descriptor)


LIBC = ctypes.CDLL(None, use_errno=True)


def group_thousands(count):
    return "{:,}".format(count).replace(",", ".")


def listing(root):
    files = {}
    folders = set()
    for folder, subfolders, names in os.walk(root):
        relative = os.path.relpath(folder, root)
        for name in subfolders:
            folders.add(os.path.join(relative, name))
        for name in names:
            info = os.stat(os.path.join(folder, name))
            files[os.path.join(relative, name)] = (info.st_size, info.st_mode, info.st_mtime_ns)
    return files, folders


def compare_trees(source, target, deep):
    problems = []
    source_files, source_folders = listing(source)
    target_files, target_folders = listing(target)
    if source_folders != target_folders:
        problems.append("folders differ: %d in the source, %d in the target"
                        % (len(source_folders), len(target_folders)))
    if set(source_files) != set(target_files):
        problems.append("files differ: %d in the source, %d in the target"
                        % (len(source_files), len(target_files)))
    for name, (size, mode, mtime) in source_files.items():
        if name not in target_files:
            continue
        t_size, t_mode, t_mtime = target_files[name]
        if size != t_size:
            problems.append("%s: size %d, not %d" % (name, t_size, size))
        if mode != t_mode:
            problems.append("%s: mode %o, not %o" % (name, t_mode, mode))
        if not 0 <= mtime - t_mtime < 2 * 10 ** 9:
            problems.append("%s: time %d, not %d" % (name, t_mtime, mtime))
        if deep and not filecmp.cmp(os.path.join(source, name), os.path.join(target, name), shallow=False):
            problems.append("%s: data differ" % name)
    return problems


# ---------------------------------------------------------------------------
# Work folder: a RAM disk where one can be mounted


class WorkFolder:
    def __init__(self, args, needed):
        self.path = tempfile.mkdtemp(prefix="quenda-bench-", dir=args.workdir)
        self.mounted = False
        self.note = ""
        if args.no_tmpfs:
            self.note = "tmpfs not asked for (--no-tmpfs)"
        elif os.geteuid() != 0:
            self.note = "not root, so no tmpfs could be mounted"
        else:
            size = int(needed * 1.25) + 256 * MIB
            available = mem_available()
            if available and size > available * 0.8:
                self.note = "too little free memory for a tmpfs of %d MiB" % (size // MIB)
            else:
                result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size,
                                         "quenda-bench", self.path], capture_output=True, text=True)
                if result.returncode == 0:
                    self.mounted = True
                    self.note = "tmpfs of %d MiB mounted for the run" % (size // MIB)
                else:
                    self.note = "mounting a tmpfs failed: " + result.stderr.strip()
        self.fs_type = file_system_type(self.path)
        if self.fs_type != "tmpfs":
            free = shutil.disk_usage(self.path).free
            if free < needed:
                self.close()
                raise SystemExit("bench: %d MiB free in %s, %d MiB needed; try --quick or --workdir"
                                 % (free // MIB, os.path.dirname(self.path), needed // MIB))

    def describe(self):
        kind = "RAM disk (tmpfs)" if self.fs_type == "tmpfs" else "temporary folder on %s" % self.fs_type
        return "%s at %s; %s" % (kind, self.path, self.note)

    def close(self):
        if self.mounted:
            if subprocess.run(["umount", self.path], stderr=subprocess.DEVNULL).returncode != 0:
                subprocess.run(["umount", "-l", self.path], check=False)  # a child still holds it
            self.mounted = False
        shutil.rmtree(self.path, ignore_errors=True)


# ---------------------------------------------------------------------------
# Targets of (d): an ext4 image and a slow FUSE file system


class Place:
    """Where the targets of a workload go. `root` is the folder the tools
    write to; `seen_root` shows the same files without going through the
    file system under test (for the checks and the removal)."""

    def __init__(self, root, shown, describe, sync=False, seen_root=None, fresh=False, settle=False):
        self.root = root
        self.shown = shown  # how the report writes root
        self.describe = describe
        self.sync = sync  # os.sync() before every run
        self.settle = settle  # the run ends when its data are written out (syncfs), inside the clock
        self.seen_root = seen_root or root
        self.fresh = fresh  # a new target name for every run
        self.number = 0

    def next_target(self):
        name = "ziel"
        if self.fresh:
            # A name the kernel has never seen on this mount: nothing it
            # still keeps of an earlier run can answer for it.
            self.number += 1
            name = "ziel-%d" % self.number
        return os.path.join(self.root, name), os.path.join(self.seen_root, name)

    def requests(self):
        return None

    def close(self):
        pass


class PlaceMissing(Exception):
    pass


def run_quietly(command, what):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        detail = (result.stderr or result.stdout).strip().splitlines()
        raise PlaceMissing("%s failed (`%s`, exit %d): %s" % (
            what, " ".join(command), result.returncode, detail[-1] if detail else "no message"))
    return result


class Ext4Place(Place):
    """A sparse image file in the work folder, made with mkfs.ext4 and
    mounted through a loop device."""

    SIZE = 2 * GIB

    def __init__(self, work):
        self.image = os.path.join(work, "ext4.img")
        mount_point = os.path.join(work, "ext4")
        self.mounted = False
        if os.geteuid() != 0:
            raise PlaceMissing("not root, so no loop device could be mounted")
        if not shutil.which("mkfs.ext4"):
            raise PlaceMissing("mkfs.ext4 (Debian package e2fsprogs) is missing")
        with open(self.image, "wb") as image:
            image.truncate(self.SIZE)
        # Inode tables and journal written now, not by a kernel thread
        # during the runs.
        run_quietly(["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0,nodiscard",
                     self.image], "mkfs.ext4")
        os.mkdir(mount_point)
        run_quietly(["mount", "-o", "loop", self.image, mount_point], "mounting the ext4 image")
        self.mounted = True
        device = next((line.split()[0] for line in open("/proc/mounts") if line.split()[1] == mount_point), "?")
        describe = ("ext4 in a sparse image file of %d GiB in the work folder (`mkfs.ext4 -E lazy_itable_init=0,"
                    "lazy_journal_init=0,nodiscard`), mounted with `mount -o loop` (%s, default options) at "
                    "%s: `$E`. `sync` before every run; a run's time ends when `sync -f` (syncfs) of the image "
                    "has written its data out, so that each tool pays for its own writing and no journal "
                    "commit falls at random into another tool's run" % (self.SIZE // GIB, device, mount_point))
        super().__init__(mount_point, "$E", describe, sync=True, settle=True)

    def close(self):
        if self.mounted:
            if subprocess.run(["umount", self.root], stderr=subprocess.DEVNULL).returncode != 0:
                subprocess.run(["umount", "-l", self.root], check=False)
            self.mounted = False


class FusePlace(Place):
    """A FUSE file system mirroring a folder of the work folder, waiting
    `delay` in every call: bench/slowfs (built by run.sh from bench/slowfs.c),
    which counts its calls, or with `switches` the test file system
    tests/fuse/quenda_testfs.c (built by run.sh too), which takes the habits
    of a share (--nocase: names without letter case)."""

    def __init__(self, work, program, delay, kind="fuse", switches=(), source="bench/slowfs.c"):
        self.process = None
        name = os.path.basename(program or "slowfs")
        backing = os.path.join(work, kind + "-backing")
        mount_point = os.path.join(work, kind)
        self.counts = os.path.join(work, kind + "-counts.txt") if not switches else None
        if os.geteuid() != 0:
            raise PlaceMissing("not root, so no FUSE file system could be mounted")
        if not program or not os.access(program, os.X_OK):
            raise PlaceMissing("the FUSE file system was not built (bench/run.sh builds it from %s "
                               "with Debian's libfuse3-dev)" % source)
        if not os.path.exists("/dev/fuse"):
            raise PlaceMissing("/dev/fuse is missing")
        os.mkdir(backing)
        os.mkdir(mount_point)
        self.log = open(os.path.join(work, kind + "-log.txt"), "w+")
        counting = ["--counts=" + self.counts] if self.counts else []
        self.process = subprocess.Popen(
            [program, backing, mount_point, "--delay=%g" % delay] + list(switches) + counting +
            ["-f", "-o", "fsname=%s,subtype=%s,max_threads=64,max_idle_threads=64" % (name, name)],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while file_system_type(mount_point) != "fuse." + name:
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.log.seek(0)
                detail = self.log.read().strip().splitlines()
                self.close()
                raise PlaceMissing("mounting the FUSE file system failed: %s" % (detail[-1] if detail else
                                                                                 "no message"))
            time.sleep(0.05)
        shown = "$F" if not switches else "$N"
        if switches:
            describe = ("FUSE file system `tests/fuse/quenda_testfs %s` (libfuse 3, path API, several threads) at "
                        "%s: `%s`, passing every call through to a folder on the work folder after a wait of %s, "
                        "names looked up without letter case (of every UTF-8 letter) as on a Windows share, "
                        "nothing kept by the kernel; a new target folder name for every run"
                        % (" ".join(switches), mount_point, shown, delay_text(delay)))
        else:
            describe = ("FUSE file system `bench/slowfs` (libfuse 3, path API, several threads) at %s: `%s`, "
                        "passing every call through to a folder on the work folder after a wait of %s; names "
                        "and attributes kept by the kernel for libfuse's default of 1 s, missing names not kept; "
                        "a new target folder name for every run" % (mount_point, shown, delay_text(delay)))
        super().__init__(mount_point, shown, describe, seen_root=backing, fresh=True)

    def requests(self):
        """The calls served so far, by kind; None where they are not counted."""
        if not self.counts:
            return None
        want = self.counts + ".want"
        open(want, "w").close()
        deadline = time.monotonic() + 10
        while os.path.exists(want):
            if time.monotonic() > deadline:
                raise SystemExit("bench: the FUSE file system does not answer for its counts")
            time.sleep(0.005)
        counts = {}
        with open(self.counts) as text:
            for line in text:
                name, count = line.split()
                counts[name] = int(count)
        return counts

    def close(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            for command in (["fusermount3", "-u", self.root], ["umount", self.root], ["umount", "-l", self.root]):
                if shutil.which(command[0]) and subprocess.run(command, stderr=subprocess.DEVNULL).returncode == 0:
                    break
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
        self.log.close()


def die_with_parent():
    """Run in a child before its exec: the kernel sends it SIGTERM when the
    bench dies, even by SIGKILL, so that no server of the bench outlives it."""
    LIBC.prctl(1, int(signal.SIGTERM), 0, 0, 0)  # PR_SET_PDEATHSIG


def child_pids(pid):
    """The children of a process, from the lists of its threads in /proc."""
    children = set()
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as text:
                children.update(int(n) for n in text.read().split())
    except OSError:
        pass
    return children


def root_password_locked():
    try:
        with open("/etc/shadow") as shadow:
            return any(line.startswith("root:!") for line in shadow)
    except OSError:
        return False


def free_loopback_port():
    """A TCP port on 127.0.0.1 that nothing listens on just now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def last_line(path, fallback="no message"):
    try:
        with open(path, errors="replace") as text:
            lines = [line.strip() for line in text if line.strip()]
    except OSError:
        lines = []
    return lines[-1] if lines else fallback


class SshfsPlace(Place):
    """A folder of the work folder served over SSH on the loopback and
    mounted with sshfs: every call a round trip through ssh, sshd and SFTP,
    as on a share across the network. The sshd is the bench's own: its own
    configuration, host key and authorized key in the work folder, a free
    port on 127.0.0.1, keys only; nothing of the system's SSH configuration
    or of the user's ~/.ssh is read or written. close() unmounts and stops
    the server; a bench that dies takes both with it (die_with_parent)."""

    def __init__(self, work):
        self.sshd = None
        self.sshfs = None
        self.sshfs_log = None
        self.mounted = False
        folder = os.path.join(work, "ssh")
        backing = os.path.join(work, "sshfs-backing")
        mount_point = os.path.join(work, "sshfs")
        if os.geteuid() != 0:
            raise PlaceMissing("not root, so sshfs could not be mounted as root")
        search = os.environ.get("PATH", "") + os.pathsep + "/usr/sbin:/sbin"
        sshd = shutil.which("sshd", path=search)  # an absolute path: sshd runs itself again by it
        if not sshd:
            raise PlaceMissing("sshd (Debian package openssh-server, which bench/run.sh installs) is missing")
        for program, package in (("ssh", "openssh-client"), ("ssh-keygen", "openssh-client"), ("sshfs", "sshfs")):
            if not shutil.which(program):
                raise PlaceMissing("%s (Debian package %s, which bench/run.sh installs) is missing" % (program, package))
        if not os.path.exists("/dev/fuse"):
            raise PlaceMissing("/dev/fuse is missing")
        try:
            os.mkdir(folder, 0o700)
            os.mkdir(backing)
            os.mkdir(mount_point)
            host_key = os.path.join(folder, "host_key")
            client_key = os.path.join(folder, "client_key")
            for key, comment in ((host_key, "quenda-bench-host"), (client_key, "quenda-bench-client")):
                run_quietly(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", key],
                            "making an SSH key")
            authorized = os.path.join(folder, "authorized_keys")
            with open(client_key + ".pub") as public, open(authorized, "w") as out:
                # The key may open SFTP, and nothing else: no terminal, no forwarding.
                out.write("restrict " + public.read())
            # sshd's privilege-separated child needs its empty folder, which
            # the package's service makes at start; a system without that
            # service running has none.
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
            self.port = self.start_sshd(sshd, folder, host_key, authorized)
            self.mount(client_key, backing, mount_point, folder)
        except OSError as error:
            self.close()
            raise PlaceMissing("setting up sshd and sshfs failed: %s" % error)
        except BaseException:
            self.close()
            raise
        describe = ("sshfs (%s, %s) at %s: `$S`, mounted as root with `sshfs -F /dev/null -p %d -o "
                    "StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,IdentityFile=$W/ssh/client_key,"
                    "IdentitiesOnly=yes,BatchMode=yes root@127.0.0.1:$W/sshfs-backing $S` (sshfs's defaults "
                    "otherwise: one SSH connection, its own caches and the kernel's), over a private sshd of the "
                    "bench's own (%s) on 127.0.0.1:%d, key only, SFTP served inside sshd (`internal-sftp`), "
                    "keys and configuration in `$W/ssh`, serving a folder of the work folder; a new target folder "
                    "name for every run" % (
                        output_line(["sshfs", "--version"], "SSHFS"), output_line(["ssh", "-V"], "OpenSSH").split(",")[0],
                        mount_point, self.port, sshd, self.port))
        super().__init__(mount_point, "$S", describe, seen_root=backing, fresh=True)

    def start_sshd(self, sshd, folder, host_key, authorized):
        """Starts sshd in the foreground on a free loopback port; the port.
        Another program may take the port between the look and the start:
        then a new one is tried."""
        for attempt in range(5):
            port = free_loopback_port()
            config = os.path.join(folder, "sshd_config")
            with open(config, "w") as out:
                out.write("\n".join([
                    "Port %d" % port,
                    "ListenAddress 127.0.0.1",
                    "HostKey " + host_key,
                    "AuthorizedKeysFile " + authorized,
                    "AllowUsers root",
                    "PermitRootLogin prohibit-password",
                    "PubkeyAuthentication yes",
                    "PasswordAuthentication no",
                    "KbdInteractiveAuthentication no",
                    # sshd without PAM refuses an account whose password is
                    # locked ("!"), as root's often is; PAM lets keys in there.
                    "UsePAM %s" % ("yes" if root_password_locked() else "no"),
                    # The keys lie below /tmp, which anyone may write to.
                    "StrictModes no",
                    "PidFile none",
                    "UseDNS no",
                    "PrintMotd no",
                    "X11Forwarding no",
                    "AllowTcpForwarding no",
                    "AllowAgentForwarding no",
                    "PermitTunnel no",
                    "Subsystem sftp internal-sftp",
                    "LogLevel INFO",
                    ""]))
            log_path = os.path.join(folder, "sshd-log.txt")
            with open(log_path, "w") as log_file:
                self.sshd = subprocess.Popen([sshd, "-D", "-e", "-f", config], stdin=subprocess.DEVNULL,
                                             stdout=log_file, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
            deadline = time.monotonic() + 10
            while self.sshd.poll() is None and time.monotonic() < deadline:
                with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
                    probe.settimeout(1)
                    if probe.connect_ex(("127.0.0.1", port)) == 0:
                        return port
                time.sleep(0.05)
            self.stop_sshd()
            detail = last_line(log_path)
            if "Address already in use" not in detail:
                raise PlaceMissing("starting the bench's own sshd on 127.0.0.1:%d failed: %s" % (port, detail))
        raise PlaceMissing("starting the bench's own sshd failed: no free port on 127.0.0.1 was kept")

    def mount(self, client_key, backing, mount_point, folder):
        options = ("StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,GlobalKnownHostsFile=/dev/null,"
                   "IdentityFile=%s,IdentitiesOnly=yes,BatchMode=yes,LogLevel=ERROR" % client_key)
        env = {k: v for k, v in os.environ.items() if k not in ("SSH_AUTH_SOCK", "SSH_AGENT_PID")}
        # -F /dev/null: no ssh_config of the system or the user, and ssh
        # makes no ~/.ssh; -f: sshfs stays in the foreground, a child of the bench.
        command = ["sshfs", "-f", "-F", "/dev/null", "-p", str(self.port), "-o", options,
                   "root@127.0.0.1:" + backing, mount_point]
        self.sshfs_log = os.path.join(folder, "sshfs-log.txt")
        with open(self.sshfs_log, "w") as log_file:
            self.sshfs = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log_file,
                                          stderr=subprocess.STDOUT, env=env, preexec_fn=die_with_parent)
        self.mounted = True  # from here on close() unmounts, whatever came of it
        self.root = mount_point
        deadline = time.monotonic() + 15
        while file_system_type(mount_point) != "fuse.sshfs":
            if self.sshfs.poll() is not None or time.monotonic() > deadline:
                raise PlaceMissing("mounting with sshfs failed: %s (the last line of sshd: %s)" % (
                    last_line(self.sshfs_log), last_line(os.path.join(folder, "sshd-log.txt"))))
            time.sleep(0.05)

    def stop_sshd(self):
        if self.sshd is None:
            return
        if self.sshd.poll() is None:
            # A session whose connection has closed ends by itself, and the
            # server waits for it; a server stopped first would leave it.
            deadline = time.monotonic() + 5
            while child_pids(self.sshd.pid) and time.monotonic() < deadline:
                time.sleep(0.02)
            self.sshd.terminate()
            try:
                self.sshd.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.sshd.kill()
                self.sshd.wait()
        self.sshd = None

    def close(self):
        if self.mounted:
            if file_system_type(self.root) == "fuse.sshfs":
                for command in (["fusermount3", "-u", self.root], ["umount", self.root], ["umount", "-l", self.root]):
                    if shutil.which(command[0]) and subprocess.run(command, stderr=subprocess.DEVNULL).returncode == 0:
                        break
            self.mounted = False
        if self.sshfs is not None:
            # Unmounted, it ends by itself; one that never mounted is ended.
            for stop in (None, self.sshfs.terminate, self.sshfs.kill):
                if stop:
                    stop()
                try:
                    self.sshfs.wait(timeout=5)
                    break
                except subprocess.TimeoutExpired:
                    pass
            self.sshfs = None
        # With sshfs gone its connection is closed, and its session in sshd
        # ends by itself; then the listening server is stopped.
        self.stop_sshd()


def mem_available():
    try:
        with open("/proc/meminfo") as info:
            for line in info:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * KIB
    except OSError:
        pass
    return 0


def file_system_type(path):
    best, kind = "", "unknown file system"
    try:
        with open("/proc/mounts") as mounts:
            for line in mounts:
                fields = line.split()
                point = fields[1].replace("\\040", " ")
                if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) >= len(best):
                    best, kind = point, fields[2]
    except OSError:
        pass
    return kind


# ---------------------------------------------------------------------------
# Instruction counts and system calls


def callgrind_total(path):
    with open(path) as data:
        for line in data:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    raise SystemExit("bench: no totals in " + path)


def short_name(name):
    """A function name from callgrind_annotate, without file, binary and
    the long spelling of the text types."""
    name = re.sub(r"^\S*?:(?=[A-Za-z_(])", "", name, count=1)
    name = re.sub(r"\s*\[[^\]]*\]\s*$", "", name)
    name = name.replace("std::__cxx11::basic_string<char16_t, std::char_traits<char16_t>, "
                        "std::allocator<char16_t> >", "Text")
    name = name.replace("std::basic_string_view<char16_t, std::char_traits<char16_t> >", "TextView")
    name = name.replace("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                        "std::string")
    name = name.replace("[abi:cxx11]", "")
    return name[:120]


def callgrind_top(path, count=12):
    """Self cost of the costliest functions, from callgrind_annotate."""
    if not shutil.which("callgrind_annotate"):
        return []
    result = subprocess.run(["callgrind_annotate", "--inclusive=no", path], capture_output=True, text=True)
    rows = []
    for line in result.stdout.splitlines():
        match = re.match(r"^\s*([\d,]+) \(\s*([\d.]+)%\)\s+(.*)$", line)
        if match and "PROGRAM TOTALS" not in line:
            rows.append((int(match.group(1).replace(",", "")), float(match.group(2)), short_name(match.group(3))))
        if len(rows) >= count:
            break
    return rows


STRACE_ROW = re.compile(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:(\d+)\s+)?(\w+)\s*$")


def strace_counts(path):
    counts = {}
    with open(path) as table:
        for line in table:
            match = STRACE_ROW.match(line)
            if match and match.group(3) != "total":
                counts[match.group(3)] = int(match.group(1))
    return counts


# ---------------------------------------------------------------------------
# Machine


def machine_kind():
    lines = []
    model = "unknown CPU"
    hypervisor = False
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name") and model == "unknown CPU":
                    model = line.split(":", 1)[1].strip()
                if line.startswith("flags") and " hypervisor" in line:
                    hypervisor = True
    except OSError:
        pass
    memory = 0
    try:
        with open("/proc/meminfo") as info:
            memory = int(info.readline().split()[1]) // KIB
    except OSError:
        pass
    kind = "virtual machine" if hypervisor else "no hypervisor flag"
    if shutil.which("systemd-detect-virt"):
        detected = subprocess.run(["systemd-detect-virt"], capture_output=True, text=True).stdout.strip()
        if detected and detected != "none":
            kind += ", systemd-detect-virt: " + detected
    lines.append("%s, %d cores, %d MiB RAM, %s" % (model, os.cpu_count() or 0, memory, kind))
    lines.append("%s %s, %s" % (platform.system(), platform.release(), platform.machine()))
    return lines


def version_line(command):
    try:
        return " ".join(subprocess.run(command, capture_output=True, text=True).stdout.splitlines()[0].split())
    except (OSError, IndexError):
        return "unknown"


def output_line(command, start):
    """The first line, of standard output or error, that begins with start."""
    try:
        result = subprocess.run(command, capture_output=True, text=True)
    except OSError:
        return "unknown"
    return next((" ".join(line.split()) for line in (result.stdout + result.stderr).splitlines()
                 if line.startswith(start)), "unknown")


def program_version(quenda):
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    commit = subprocess.run(["git", "-C", repo, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip() or "unknown"
    changed = subprocess.run(["git", "--no-optional-locks", "-C", repo, "status", "--porcelain", "--",
                              "app", "console", "platform", "system", "params"],
                             capture_output=True, text=True).stdout.strip()
    state = "with uncommitted changes in the program's folders" if changed else "clean"
    return "Quenda built from commit %s (%s), Release, %s" % (commit, state, quenda)


# ---------------------------------------------------------------------------
# Report


def ratio_stats(quenda_runs, peer_runs, field):
    ratios = [getattr(q, field) / getattr(p, field) for q, p in zip(quenda_runs, peer_runs)
              if getattr(p, field) > 0]
    if not ratios:
        return None, None, None
    return statistics.median(ratios), min(ratios), max(ratios)


# Wall ratio over cp at most this (over rsync: below 1.00), by workload and
# Quenda variant.
GOALS = {
    ("a", "quenda", "cp"): 0.60, ("a", "quenda-null", "cp"): 0.60, ("a", "quenda-j1", "cp"): 1.00,
    ("a", "quenda", "rsync"): 1.00, ("a", "quenda-null", "rsync"): 1.00, ("a", "quenda-j1", "rsync"): 1.00,
    ("b", "quenda", "cp"): 1.00, ("b", "quenda-j1", "cp"): 1.05,
    ("c", "quenda", "cp"): 1.00, ("c", "quenda-j1", "cp"): 1.05,
}


def goal_text(workload_key, tool_key, peer_key, ratio):
    limit = GOALS.get((workload_key, tool_key, peer_key))
    if limit is None or ratio is None:
        return "", ""
    if peer_key == "rsync":
        return "< 1.00", "met" if ratio < limit else "**missed**"
    return "≤ %.2f" % limit, "met" if ratio <= limit else "**missed**"


def rounds_of(args, workload):
    return min(args.runs, args.fuse_rounds) if on_fuse(workload) else args.runs


def warmups_of(args, workload):
    return 0 if on_fuse(workload) else args.warmup


def report(bench, args, workloads, skipped, results, extra, started, finished, load_start, load_end, folder):
    out = []
    mode = "quick" if args.quick else "full"
    shown_args = []
    skip = False
    for argument in sys.argv[1:]:
        if skip or argument.split("=")[0] in ("--quenda", "--slowfs", "--testfs"):
            skip = not skip and "=" not in argument
            continue
        shown_args.append(argument)
    shown_args = " ".join(shown_args)
    out.append("# Quenda against cp, rsync and the peers that copy several files at once")
    out.append("")
    out.append("Measured %s (UTC) with `./bench/run.sh%s` (%s mode, %d rounds), %.0f s in all."
               % (started.strftime("%Y-%m-%d %H:%M"), (" " + shown_args) if shown_args else "", mode, args.runs,
                  (finished - started).total_seconds()))
    out.append("")
    out.append("## Machine and setting")
    out.append("")
    for line in machine_kind():
        out.append("- " + line)
    out.append("- Work folder `$W`: " + folder.describe())
    for kind, place in bench.places.items():
        keys = sorted({w.key.split("-")[0] for w in workloads if w.place == kind})
        out.append("- Target of %s: %s" % (", ".join("(%s)" % k for k in keys), place.describe))
    for line in skipped:
        out.append("- **Skipped:** " + line)
    out.append("- Load average (1, 5, 15 min) at the start: %s; at the end: %s. Other work ran on the machine "
               "during the run, so single times are noisy; only the ratios of runs made side by side count."
               % (load_start, load_end))
    out.append("- " + program_version(args.quenda))
    usable = len(os.sched_getaffinity(0))
    if usable != (os.cpu_count() or 0):
        out.append("- Every tool ran on %d of the machine's %d processors (`--cpus`)" % (usable, os.cpu_count() or 0))
    out.append("- Quenda's default number of copies under way (`QUENDA_JOBS` unset) is the program's own choice "
               "for the %d processors it may run on; `QUENDA_JOBS=1` copies strictly one file at a time." % usable)
    out.append("- %s; %s" % (version_line(["cp", "--version"]), version_line(["rsync", "--version"])))
    peers = [t for t in PARALLEL_PEERS if any(t in tools_for(w) for w in workloads)]
    if peers:
        versions = {XARGS: ["xargs", "--version"], TAR: ["tar", "--version"], RCLONE: ["rclone", "version"]}
        out.append("- The peers that copy several files at once, with N = %d (the processors the bench may run "
                   "on): %s" % (PARALLEL[0], "; ".join(version_line(versions[t]) for t in peers)))
    out.append("")
    out.append("## Commands")
    out.append("")
    out.append("`$W` is the work folder; the target `ziel` is removed before every run, and made empty "
               "for Quenda (so no question is asked). Quenda runs with `LC_ALL=C.UTF-8`.")
    out.append("")
    for workload in workloads:
        place = bench.place_of(workload)
        out.append("- %s" % workload.title)
        for tool in tools_for(workload):
            out.append("  - %s: `%s`" % (tool.label, tool.shown(workload, bench.work, (place.root, place.shown))))
    out.append("")
    out.append("## Times")
    out.append("")
    out.append("Medians over the counted rounds, after %d uncounted warm-up round(s) (none on the FUSE targets, "
               "sshfs among them, where the waits, not the memory, decide); every round ran every tool once per workload, in a "
               "rotating order. " % args.warmup +
               "Ratio: the median over the rounds of Quenda's time divided by the peer's time in the same "
               "round, with the lowest and highest of those ratios. User and system time are those of the "
               "process, its threads and its children; the CPU ratio compares their sum.")
    out.append("")
    out.append("| workload | tool | runs | wall s | user s | system s |")
    out.append("|---|---|---:|---:|---:|---:|")
    for workload in workloads:
        for tool in tools_for(workload):
            series = results[workload.key][tool.key]
            out.append("| %s | %s | %d | %.3f | %.3f | %.3f |" % (
                workload.key, tool.label, len(series), statistics.median(r.wall for r in series),
                statistics.median(r.user for r in series), statistics.median(r.system for r in series)))
    out.append("")
    out.append("| workload | Quenda | over | rounds | wall ratio (min–max) | CPU ratio | goal | |")
    out.append("|---|---|---|---:|---:|---:|---|---|")
    for workload in workloads:
        runs = results[workload.key]
        variants = [t for t in (QUENDA, QUENDA_NULL, QUENDA_ONE, OTHER) if t in tools_for(workload)]
        for quenda_tool in variants:
            peers = peers_of(workload) if quenda_tool is QUENDA else [t for t in (CP, RSYNC) if t in tools_for(workload)]
            peers += [QUENDA_ONE] if quenda_tool is QUENDA and workload.place else []
            for peer in peers:
                wall, low, high = ratio_stats(runs[quenda_tool.key], runs[peer.key], "wall")
                cpu, _, _ = ratio_stats(runs[quenda_tool.key], runs[peer.key], "cpu")
                goal, met = goal_text(workload.key, quenda_tool.key, peer.key, wall)
                out.append("| %s | %s | %s | %d | %.2f (%.2f–%.2f) | %.2f | %s | %s |" % (
                    workload.key, quenda_tool.label, peer.label, len(runs[peer.key]), wall, low, high, cpu,
                    goal, met))
    if OTHER.binary:
        for workload in workloads:
            runs = results[workload.key]
            wall, low, high = ratio_stats(runs[OTHER.key], runs[QUENDA.key], "wall")
            cpu, _, _ = ratio_stats(runs[OTHER.key], runs[QUENDA.key], "cpu")
            out.append("| %s | %s | Quenda (the build measured) | %d | %.2f (%.2f–%.2f) | %.2f | | |" % (
                workload.key, OTHER.label, len(runs[QUENDA.key]), wall, low, high, cpu))
    out.append("")
    if OTHER.binary:
        out.append("Other build: `%s`." % OTHER.binary)
        out.append("")
    out.extend(best_peer_table(workloads, results))
    out.extend(jobs_table(workloads, results))
    out.extend(requests_table(workloads, results))
    out.extend(extra)
    return "\n".join(out) + "\n"


def best_peer(workload, results):
    """The peer with the lowest median wall time on the workload."""
    runs = results[workload.key]
    return min(peers_of(workload), key=lambda t: statistics.median(r.wall for r in runs[t.key]))


def best_peer_table(workloads, results):
    """Quenda's default against the fastest peer of each workload."""
    shown = [w for w in workloads if len(peers_of(w)) > 1]
    if not shown:
        return []
    lines = ["## Quenda's default against the best peer", ""]
    lines.append("Per workload the peer with the lowest median wall time, of %s; the ratio is the median over the "
                 "rounds of Quenda's time (`QUENDA_JOBS` unset) divided by that peer's time in the same round, "
                 "with the lowest and highest of those ratios." % ", ".join(
                     sorted({t.label for w in shown for t in peers_of(w)}, key=str.lower)))
    lines.append("")
    lines.append("| workload | best peer | its wall s | Quenda wall s | wall ratio (min–max) | CPU ratio |")
    lines.append("|---|---|---:|---:|---:|---:|")
    for workload in shown:
        runs = results[workload.key]
        peer = best_peer(workload, results)
        wall, low, high = ratio_stats(runs[QUENDA.key], runs[peer.key], "wall")
        cpu, _, _ = ratio_stats(runs[QUENDA.key], runs[peer.key], "cpu")
        lines.append("| %s | %s | %.3f | %.3f | **%.2f** (%.2f–%.2f) | %.2f |" % (
            workload.key, peer.label, statistics.median(r.wall for r in runs[peer.key]),
            statistics.median(r.wall for r in runs[QUENDA.key]), wall, low, high, cpu))
    lines.append("")
    return lines


def jobs_table(workloads, results):
    """Quenda with 1, 2, 3, ... copies under way, side by side."""
    swept = [w for w in workloads if sweeps(w)]
    if not SWEEP or not swept:
        return []
    lines = ["## Copies under way at once", ""]
    lines.append("The same rounds as above: Quenda with `QUENDA_JOBS` set, and unset (the default). Per workload: "
                 "the median wall time, and the median ratio of the rounds over cp and over `QUENDA_JOBS=1`.")
    lines.append("")
    lines.append("| QUENDA_JOBS | " + " | ".join("%s wall s | over cp | over 1 job" % w.key for w in swept) + " |")
    lines.append("|---|" + "---:|---:|---:|" * len(swept))
    for tool in [QUENDA_ONE] + SWEEP + [QUENDA]:
        cells = []
        for workload in swept:
            runs = results[workload.key]
            over_cp, _, _ = ratio_stats(runs[tool.key], runs[CP.key], "wall")
            over_one, _, _ = ratio_stats(runs[tool.key], runs[QUENDA_ONE.key], "wall")
            cells.append("%.3f | %.2f | %.2f" % (statistics.median(r.wall for r in runs[tool.key]), over_cp, over_one))
        lines.append("| %s | %s |" % ("unset (default)" if tool is QUENDA else str(tool.jobs), " | ".join(cells)))
    lines.append("")
    return lines


def requests_table(workloads, results):
    """What reached the FUSE file system, per copied file."""
    fuse = next((w for w in workloads if w.place == "fuse"), None)
    if fuse is None:
        return []
    tools = [t for t in tools_for(fuse) if t in (QUENDA, QUENDA_ONE, CP, RSYNC)]
    per_file = {}
    for tool in tools:
        series = [r.requests for r in results[fuse.key][tool.key] if r.requests is not None]
        names = {n for r in series for n in r}
        per_file[tool.key] = {n: statistics.median(r.get(n, 0) for r in series) / fuse.files for n in names}
    lines = ["## Requests per copied file on the FUSE target", ""]
    lines.append("Calls that reached the FUSE file system during a run, each one a wait of %s, divided by the "
                 "%s files (a folder's own calls spread over its files); the median over the rounds. A lookup "
                 "shows as `getattr`; `release` is sent after `close` returns and costs no caller time."
                 % (delay_text(FUSE_DELAY), "{:,}".format(fuse.files)))
    lines.append("")
    lines.append("| request | " + " | ".join(t.label for t in tools) + " |")
    lines.append("|---|" + "---:|" * len(tools))
    names = sorted({n for t in tools for n, v in per_file[t.key].items() if v >= 0.005},
                   key=lambda n: (-per_file[QUENDA.key].get(n, 0), n))
    for name in names:
        lines.append("| %s | %s |" % (name, " | ".join(
            "%.2f" % per_file[t.key].get(name, 0) if per_file[t.key].get(name, 0) >= 0.005 else "" for t in tools)))
    lines.append("| **total** | %s |" % " | ".join(
        "**%.1f**" % sum(per_file[t.key].values()) for t in tools))
    lines.append("")
    return lines


def write_results(path, text):
    kept = ""
    if os.path.exists(path):
        with open(path, encoding="utf-8") as old:
            previous = old.read()
        if RESULTS_MARKER in previous:
            kept = previous[previous.index(RESULTS_MARKER) + len(RESULTS_MARKER):]
    with open(path, "w", encoding="utf-8") as new:
        new.write(text + "\n" + RESULTS_MARKER + kept)


# ---------------------------------------------------------------------------
# Main


def parse_arguments():
    parser = argparse.ArgumentParser(description="Quenda against cp, rsync and the peers that copy several files at once (see bench/RESULTS.md).")
    parser.add_argument("--quenda", required=True, help="the program to measure")
    parser.add_argument("--slowfs", help="the FUSE file system for (d) (built by run.sh from bench/slowfs.c)")
    parser.add_argument("--testfs", help="the FUSE file system for (e) (built by run.sh from "
                        "tests/fuse/quenda_testfs.c)")
    parser.add_argument("--quick", action="store_true",
                        help="(b) 256 MiB, (c) 50 files and (d) on FUSE and on sshfs 200 files instead of 1 GiB, "
                             "200 and 2,000; 3 rounds")
    parser.add_argument("--runs", type=int, help="rounds (default 9, quick 3)")
    parser.add_argument("--fuse-rounds", type=int, default=FUSE_ROUNDS,
                        help="at most this many rounds on the FUSE targets (d-fuse, d-sshfs, e), no warm-up "
                        "(default %d)" % FUSE_ROUNDS)
    parser.add_argument("--warmup", type=int, default=1, help="uncounted rounds before the counted ones (default 1)")
    parser.add_argument("--only", default="a,b,c,d,e,r,s,t,p,w",
                        help="workloads to time, e.g. a or b,c; d is d-ext4, d-fuse and d-sshfs, e the FUSE target "
                             "without letter case, r the tree of (a) copied again with /D, s a file with holes, "
                             "t what making the copies durable costs, p the proof of every copy (/P), "
                             "w the Windows row under Wine (default a,b,c,d,e,r,s,t,p,w)")
    parser.add_argument("--quenda-exe", help="Quenda.exe for the Windows row (w), built by run.sh with mingw-w64")
    parser.add_argument("--jobs", default="1,2,3,4,8",
                        help="QUENDA_JOBS values timed side by side on (a) and (d), beside the default "
                             "(default 1,2,3,4,8; 1 alone: no sweep)")
    parser.add_argument("--jobs-sweep", action="store_true",
                        help="only the job counts: (a) and (d) on FUSE, no memory, instruction or "
                             "system-call counts")
    parser.add_argument("--cpus", type=int,
                        help="run every tool on this many of the machine's processors (the first ones of the "
                             "bench's own), as on a machine of that size")
    parser.add_argument("--workdir", help="where the work folder goes (default: the system's temp folder)")
    parser.add_argument("--no-tmpfs", action="store_true", help="do not mount a RAM disk even as root")
    parser.add_argument("--no-callgrind", action="store_true", help="skip the instruction count")
    parser.add_argument("--no-strace", action="store_true", help="skip the system-call count")
    parser.add_argument("--no-memory", action="store_true", help="skip the peak memory")
    parser.add_argument("--compare", metavar="BINARY",
                        help="time another Quenda build as well, side by side (a change against the base)")
    parser.add_argument("--results", help="write the report (markdown) to this file as well (default for a full "
                        "run of every workload: bench/RESULTS.md)")
    parser.add_argument("--no-results", action="store_true", help="write no results file")
    parser.add_argument("--profiles", help="keep callgrind and strace files in this folder")
    args = parser.parse_args()
    if args.jobs_sweep:
        if args.only == parser.get_default("only"):
            args.only = "a,d-fuse"
        args.no_callgrind = args.no_strace = args.no_memory = True
    standard = not (args.quick or args.jobs_sweep or args.compare) and args.only == parser.get_default("only")
    if args.results is None and standard and not args.no_results:
        args.results = os.path.join(os.path.dirname(os.path.abspath(__file__)), "RESULTS.md")
    if args.no_results:
        args.results = None
    if args.runs is None:
        args.runs = 3 if args.quick else 9
    args.quenda = os.path.abspath(args.quenda)
    if args.slowfs:
        args.slowfs = os.path.abspath(args.slowfs)
    if args.testfs:
        args.testfs = os.path.abspath(args.testfs)
    if args.quenda_exe:
        args.quenda_exe = os.path.abspath(args.quenda_exe)
    if args.compare:
        OTHER.binary = os.path.abspath(args.compare)
    try:
        jobs = sorted({int(n) for n in args.jobs.split(",") if n.strip()})
    except ValueError:
        parser.error("--jobs takes numbers separated by commas")
    if not jobs or jobs[0] < 1:
        parser.error("--jobs takes numbers from 1 on")
    SWEEP.extend(sweep_tools(jobs))
    return args


def main():
    args = parse_arguments()
    os.umask(0o022)
    if args.cpus:
        # Every tool, the FUSE file systems too, inherits the set.
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:args.cpus])
    PARALLEL[0] = len(os.sched_getaffinity(0))
    peers_missing = []
    if not shutil.which("rclone"):
        PARALLEL_PEERS.remove(RCLONE)
        peers_missing.append("rclone: not installed (Debian package `rclone`, which bench/run.sh installs with "
                             "apt-get where it can); its column is left out.")
    # A Ctrl+C, kill or hang-up still unmounts, stops the servers and
    # removes the work folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))
    started = datetime.datetime.now(datetime.timezone.utc)
    load_start = "%.2f, %.2f, %.2f" % os.getloadavg()
    wanted = []
    for key in (key.strip() for key in args.only.split(",")):
        wanted += ["d-ext4", "d-fuse", "d-sshfs"] if key == "d" else ([key] if key else [])
    windows_row = "w" in wanted
    rows = [key for key in wanted if key in repeat_rows.KEYS + durable_rows.KEYS]
    wanted = [key for key in wanted if key != "w" and key not in repeat_rows.KEYS + durable_rows.KEYS]
    if (windows_row or rows) and not wanted:
        lines = []
        if rows:
            folder = WorkFolder(args, repeat_rows.footprint(rows) + durable_rows.footprint(rows))
            try:
                log("bench: work folder " + folder.describe())
                lines += repeat_rows.measure(args.quenda, rows, args.runs, folder.path)
                lines += durable_rows.measure(args.quenda, rows, args.runs, folder.path, OTHER.binary)
            finally:
                folder.close()
        if windows_row:
            lines += wine_row.measure(args.quenda_exe, args.runs, args.workdir)
        print("\n".join(lines))
        return
    all_workloads, tenth, hundredth = workloads_for(args.quick)
    workloads = [w for w in all_workloads if w.key in wanted]
    if not workloads or len(workloads) != len(set(wanted)):
        raise SystemExit("bench: --only takes a, b, c, d, d-ext4, d-fuse, d-sshfs, e, r, s, t, p and w, separated "
                         "by commas")
    # The trees to make: those timed, the two for the counts, and the trees
    # that (d) copies.
    made = [w for w in all_workloads if w in workloads and not w.source_of]
    for workload in workloads:
        if workload.source_of and workload.source_of not in made + [tenth, hundredth]:
            made.append(workload.source_of)
    biggest = max([w.footprint() for w in workloads] + [tenth.footprint()])
    needed = sum(w.footprint() for w in made) + tenth.footprint() + hundredth.footprint() + biggest
    needed += repeat_rows.footprint(rows) + durable_rows.footprint(rows)
    if any(w.place == "ext4" for w in workloads):
        needed += 2 * next(w for w in workloads if w.place == "ext4").footprint() + 128 * MIB
    folder = WorkFolder(args, needed)
    bench = Bench(args, folder.path)
    skipped = list(peers_missing)
    try:
        bench.home = Place(folder.path, "$W", "", sync=folder.fs_type != "tmpfs")
        log("bench: work folder " + folder.describe())
        for kind in sorted({w.place for w in workloads if w.place}):
            try:
                if kind == "ext4":
                    bench.places[kind] = Ext4Place(folder.path)
                elif kind == "fuse":
                    bench.places[kind] = FusePlace(folder.path, args.slowfs, FUSE_DELAY)
                elif kind == "sshfs":
                    bench.places[kind] = SshfsPlace(folder.path)
                else:
                    bench.places[kind] = FusePlace(folder.path, args.testfs, FUSE_DELAY, kind=kind,
                                                   switches=["--nocase"], source="tests/fuse/quenda_testfs.c")
                log("bench: target %s mounted" % kind)
            except PlaceMissing as missing:
                keys = ", ".join(w.key for w in workloads if w.place == kind)
                skipped.append("%s onto %s: %s." % (keys, kind, missing))
                log("bench: skipping %s onto %s: %s" % (keys, kind, missing))
                workloads = [w for w in workloads if w.place != kind]
        if not workloads:
            raise SystemExit("bench: nothing left to time")
        for number, workload in enumerate(made + [tenth, hundredth] + [w for w in workloads if w.source_of]):
            if workload.source is None:
                log("bench: making %s" % workload.title)
            workload.make(folder.path, 1000 + number)

        # A warm-up round first, not counted: on a virtual machine the first
        # touch of memory the guest has not used yet is slow, and the first
        # run of a tool would pay for it. It also checks the data in full.
        results = {w.key: {t.key: [] for t in tools_for(w)} for w in workloads}
        for round_number in range(-args.warmup, args.runs):
            for workload in workloads:
                if round_number < -warmups_of(args, workload) or round_number >= rounds_of(args, workload):
                    continue
                tools = tools_for(workload)
                shift = round_number % len(tools)
                for tool in tools[shift:] + tools[:shift]:
                    run = bench.run_tool(tool, workload)
                    bench.check(tool, workload, deep=round_number == -warmups_of(args, workload))
                    if round_number >= 0:
                        results[workload.key][tool.key].append(run)
                    log("bench: %s  %-6s %-28s %7.3f s wall %7.3f s CPU" % (
                        "warm-up   " if round_number < 0 else "round %d/%d" % (
                            round_number + 1, rounds_of(args, workload)),
                        workload.key, tool.label, run.wall, run.cpu))
                    bench.clean()

        extra = []
        if not args.no_memory:
            extra += measure_memory(bench, workloads, tenth)
        if not args.no_callgrind:
            extra += measure_instructions(bench, args, tenth, hundredth)
        if not args.no_strace:
            extra += measure_system_calls(bench, args, tenth, hundredth)
        if rows:
            extra += repeat_rows.measure(args.quenda, rows, args.runs, folder.path)
            extra += durable_rows.measure(args.quenda, rows, args.runs, folder.path, OTHER.binary)
        if windows_row:
            extra += wine_row.measure(args.quenda_exe, args.runs, args.workdir)
        finished = datetime.datetime.now(datetime.timezone.utc)
        load_end = "%.2f, %.2f, %.2f" % os.getloadavg()
        text = report(bench, args, workloads, skipped, results, extra, started, finished, load_start, load_end,
                      folder)
        print(text)
        if args.results:
            write_results(args.results, text)
            log("bench: report written to " + args.results)
    finally:
        for place in bench.places.values():
            place.close()
        folder.close()


def peak_rss_kib(bench, tool, workload):
    """Peak resident set through GNU time, which starts the program from a
    small process of its own: a process started straight from this script
    carries the script's own peak in its ru_maxrss across the exec."""
    out = os.path.join(bench.work, "time.txt")
    bench.run_tool(tool, workload, prefix=["/usr/bin/time", "-f", "%M", "-o", out])
    bench.check(tool, workload, deep=False)
    bench.clean()
    with open(out) as text:
        return int(text.read().split()[-1])


def measure_memory(bench, workloads, tenth):
    lines = ["## Peak memory", ""]
    if not os.access("/usr/bin/time", os.X_OK):
        return lines + ["/usr/bin/time (Debian package `time`) is missing; not measured.", ""]
    log("bench: measuring peak memory")
    full = next((w for w in workloads if w.key == "a"), None)
    rows = []
    quenda_full = [peak_rss_kib(bench, QUENDA, full) for _ in range(3)] if full else []
    quenda_tenth = [peak_rss_kib(bench, QUENDA, tenth) for _ in range(3)]
    if full:
        rows.append(("(a) 20,000 files", QUENDA.label, quenda_full))
    rows.append(("a tenth of (a), 2,000 files", QUENDA.label, quenda_tenth))
    one_full = [peak_rss_kib(bench, QUENDA_ONE, full) for _ in range(3)] if full else []
    one_tenth = [peak_rss_kib(bench, QUENDA_ONE, tenth) for _ in range(3)]
    if full:
        rows.append(("(a) 20,000 files", QUENDA_ONE.label, one_full))
    rows.append(("a tenth of (a), 2,000 files", QUENDA_ONE.label, one_tenth))
    most = SWEEP[-1] if SWEEP else None
    if most:
        most_full = [peak_rss_kib(bench, most, full) for _ in range(3)] if full else []
        most_tenth = [peak_rss_kib(bench, most, tenth) for _ in range(3)]
        if full:
            rows.append(("(a) 20,000 files", most.label, most_full))
        rows.append(("a tenth of (a), 2,000 files", most.label, most_tenth))
    ext4 = next((w for w in workloads if w.place == "ext4"), None)
    if ext4:
        # Across file systems the data go through the program's own buffer,
        # one per copy under way.
        for tool in [QUENDA] + ([most] if most else []):
            rows.append(("(d) onto ext4, 20,000 files, through the buffer", tool.label,
                         [peak_rss_kib(bench, tool, ext4)]))
    if full:
        for peer in (CP, RSYNC):
            rows.append(("(a) 20,000 files", peer.label, [peak_rss_kib(bench, peer, full)]))
    lines.append("Maximum resident set (`/usr/bin/time -f %M`), the highest of the runs.")
    lines.append("")
    lines.append("| tree | tool | runs | peak RSS KiB |")
    lines.append("|---|---|---:|---:|")
    for tree, label, values in rows:
        lines.append("| %s | %s | %d | %d |" % (tree, label, len(values), max(values)))
    lines.append("")
    if full:
        high_full, high_tenth = max(quenda_full), max(quenda_tenth)
        growth = (high_full - high_tenth) / high_tenth
        within = high_full <= 8 * KIB and high_tenth <= 8 * KIB and abs(growth) <= 0.10
        lines.append("Goal: at most 8 MiB (8,192 KiB), and (a) within 10 %% of its tenth: with the default "
                     "number of copies under way (a) is %+.1f %% of the tenth, goal %s." % (
                         growth * 100, "met" if within else "**missed**"))
        one_growth = (max(one_full) - max(one_tenth)) / max(one_tenth)
        one_within = max(one_full) <= 8 * KIB and max(one_tenth) <= 8 * KIB and abs(one_growth) <= 0.10
        lines.append("With `QUENDA_JOBS=1`: %+.1f %%, goal %s." % (
            one_growth * 100, "met" if one_within else "**missed**"))
        if most:
            most_growth = (max(most_full) - max(most_tenth)) / max(most_tenth)
            most_within = max(most_full) <= 8 * KIB and max(most_tenth) <= 8 * KIB and abs(most_growth) <= 0.10
            lines.append("With `QUENDA_JOBS=%d`: %+.1f %%, goal %s." % (
                most.jobs, most_growth * 100, "met" if most_within else "**missed**"))
        lines.append("")
    return lines


def measure_instructions(bench, args, tenth, hundredth):
    log("bench: counting instructions with callgrind")
    lines = ["## Instructions per copied file", ""]
    lines.append("`valgrind --tool=callgrind`, user-space instructions only (the kernel's work is not in "
                 "them), output to a file; per file: the difference between a tenth and a hundredth of (a), "
                 "over 1,800 files.")
    lines.append("")
    lines.append("| tool | 2,000 files | 200 files | per copied file | start and end |")
    lines.append("|---|---:|---:|---:|---:|")
    kept = []
    for tool in [QUENDA] + ([OTHER] if OTHER.binary else []) + [CP]:
        totals = {}
        for workload in (tenth, hundredth):
            name = "callgrind-%s-%s.out" % (tool.key, workload.key)
            kept.append(name)
            out = os.path.join(bench.work, name)
            bench.run_tool(tool, workload, prefix=["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out])
            bench.check(tool, workload, deep=False)
            bench.clean()
            totals[workload.key] = callgrind_total(out)
        per_file = (totals[tenth.key] - totals[hundredth.key]) / (tenth.files - hundredth.files)
        fixed = totals[hundredth.key] - per_file * hundredth.files
        lines.append("| %s | %s | %s | **%s** | %s |" % (
            tool.label, group_thousands(totals[tenth.key]), group_thousands(totals[hundredth.key]),
            group_thousands(round(per_file)), group_thousands(round(fixed))))
    lines.append("")
    top = callgrind_top(os.path.join(bench.work, "callgrind-%s-%s.out" % (QUENDA.key, tenth.key)))
    keep_profiles(args, bench, kept)
    if top:
        lines.append("Quenda's costliest functions by their own instructions, 2,000 files:")
        lines.append("")
        lines.append("| instructions | share | function |")
        lines.append("|---:|---:|---|")
        for instructions, share, name in top:
            lines.append("| %s | %.1f %% | `%s` |" % (group_thousands(instructions), share, name.replace("|", "\\|")))
        lines.append("")
    return lines


def measure_system_calls(bench, args, tenth, hundredth):
    if not shutil.which("strace"):
        return ["## System calls per copied file", "", "strace is missing; not counted.", ""]
    log("bench: counting system calls with strace")
    per_file = {}
    tools = [QUENDA, QUENDA_NULL, QUENDA_ONE] + ([OTHER] if OTHER.binary else []) + [CP, RSYNC]
    threads = {}
    for tool in tools:
        counts = {}
        for workload in (tenth, hundredth):
            out = os.path.join(bench.work, "strace-%s-%s.txt" % (tool.key, workload.key))
            bench.run_tool(tool, workload, prefix=["strace", "-f", "-c", "-o", out])
            bench.check(tool, workload, deep=False)
            bench.clean()
            counts[workload.key] = strace_counts(out)
        threads[tool.key] = sum(counts[tenth.key].get(name, 0) for name in ("clone", "clone3"))
        names = set(counts[tenth.key]) | set(counts[hundredth.key])
        per_file[tool.key] = {
            name: (counts[tenth.key].get(name, 0) - counts[hundredth.key].get(name, 0))
            / (tenth.files - hundredth.files) for name in names}
    keep_profiles(args, bench, [n for n in os.listdir(bench.work) if n.startswith("strace-")])
    lines = ["## System calls per copied file", ""]
    lines.append("`strace -f -c`, which follows every thread and child, so Quenda's copy workers are counted "
                 "with its main thread; the difference between a tenth and a hundredth of (a), over 1,800 files "
                 "(a folder's own calls spread over its 50 files, the start of threads and processes cancels "
                 "out). Calls that take less than 0.05 per file are left out of the rows but counted in the "
                 "total; rsync's `wait4` (its processes waiting for each other) is left out altogether. "
                 "strace slows every call down, which changes how often the threads of a pool wait for each "
                 "other: the `futex` row depends on that timing.")
    lines.append("")
    lines.append("| system call | " + " | ".join(t.label for t in tools) + " |")
    lines.append("|---|" + "---:|" * len(tools))
    names = sorted({n for t in tools for n, v in per_file[t.key].items() if v >= 0.05},
                   key=lambda n: -per_file[QUENDA.key].get(n, 0))
    for name in names:
        if name in ("wait4",):
            continue
        cells = ["%.2f" % per_file[t.key].get(name, 0) if per_file[t.key].get(name, 0) >= 0.005 else ""
                 for t in tools]
        lines.append("| %s | %s |" % (name, " | ".join(cells)))
    totals = {t.key: sum(v for n, v in per_file[t.key].items() if n != "wait4") for t in tools}
    lines.append("| **total** | %s |" % " | ".join("**%.1f**" % totals[t.key] for t in tools))
    lines.append("| threads and processes started (clone, 2,000 files) | %s |" % " | ".join(
        str(threads[t.key]) for t in tools))
    lines.append("")
    for tool in (QUENDA, QUENDA_ONE):
        lines.append("Goal for %s: no more calls per file than cp (%.1f): %.1f, goal %s." % (
            tool.label, totals[CP.key], totals[tool.key],
            "met" if round(totals[tool.key], 1) <= round(totals[CP.key], 1) else "**missed**"))
    lines.append("")
    lines += measure_undisturbed_calls(bench, [QUENDA, QUENDA_ONE, CP, RSYNC], tenth, hundredth)
    return lines


PERF_EVENTS = ("raw_syscalls:sys_enter", "syscalls:sys_enter_futex", "context-switches")


def perf_counts(path):
    with open(path) as table:
        return perf_counts_text(table.read())


def perf_works():
    if not shutil.which("perf"):
        return False
    result = subprocess.run(["perf", "stat", "-x,", "-e", ",".join(PERF_EVENTS), "true"],
                            capture_output=True, text=True)
    return result.returncode == 0 and "<not supported>" not in result.stderr and \
        len(perf_counts_text(result.stderr)) == len(PERF_EVENTS)


def perf_counts_text(text):
    counts = {}
    for line in text.splitlines():
        fields = line.strip().split(",")
        if len(fields) > 2 and fields[2] in PERF_EVENTS and fields[0].isdigit():
            counts[fields[2]] = int(fields[0])
    return counts


def measure_undisturbed_calls(bench, tools, tenth, hundredth):
    """The same difference as with strace, counted by the kernel's
    tracepoints (perf stat), which do not slow the calls down."""
    if not perf_works():
        return ["Without strace's slowdown: not counted (`perf stat` with the tracepoints "
                "`raw_syscalls:sys_enter` and `syscalls:sys_enter_futex` is not available here).", ""]
    per_file = {}
    for tool in tools:
        counts = {}
        for workload in (tenth, hundredth):
            out = os.path.join(bench.work, "perf-%s-%s.txt" % (tool.key, workload.key))
            bench.run_tool(tool, workload, prefix=["perf", "stat", "-x,", "-o", out, "-e", ",".join(PERF_EVENTS)])
            bench.check(tool, workload, deep=False)
            bench.clean()
            counts[workload.key] = perf_counts(out)
        per_file[tool.key] = {name: (counts[tenth.key].get(name, 0) - counts[hundredth.key].get(name, 0))
                              / (tenth.files - hundredth.files) for name in PERF_EVENTS}
    lines = ["Without strace's slowdown: `perf stat` of the kernel's tracepoints, the same difference; all "
             "threads and children counted.", ""]
    lines.append("| per copied file | " + " | ".join(t.label for t in tools) + " |")
    lines.append("|---|" + "---:|" * len(tools))
    for name, label in zip(PERF_EVENTS, ("system calls", "of them `futex`", "context switches")):
        lines.append("| %s | %s |" % (label, " | ".join("%.2f" % per_file[t.key][name] for t in tools)))
    lines.append("| system calls without `futex` | %s |" % " | ".join(
        "%.2f" % (per_file[t.key][PERF_EVENTS[0]] - per_file[t.key][PERF_EVENTS[1]]) for t in tools))
    lines.append("")
    return lines


def keep_profiles(args, bench, names):
    if not args.profiles:
        return
    os.makedirs(args.profiles, exist_ok=True)
    for name in names:
        path = os.path.join(bench.work, name)
        if os.path.exists(path):
            shutil.copy(path, os.path.join(args.profiles, name))


if __name__ == "__main__":
    main()
