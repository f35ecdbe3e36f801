"""Runs under the process limits a shell or a service may set: few files
open at once ("ulimit -n"), and a largest file size ("ulimit -f"). A limit
slows a run or fails the files it refuses, each with its line and reason;
it never ends the run by a signal, never leaves a temporary file and never
fails a file that fits once fewer copies are under way."""
import os
import resource
import shutil
import subprocess

from harness import (TARGET, TEMPORARY_FILE, Exit, QuendaTestCase, Result, _kill_group, assert_tree_equal,
                     posix_only, summary)

FILE_TOO_LARGE = "Datei zu groß für das Ziel"


def run_limited(args, limits, env=None, timeout=120):
    """Runs the program as TARGET.run does, with the resource limits given
    as {resource: (soft, hard)} set in the child before it starts."""

    def set_limits():
        for which, (soft, hard) in limits.items():
            resource.setrlimit(which, (soft, hard))

    proc = subprocess.Popen(TARGET.command(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=TARGET.environment(env), start_new_session=True,
                            preexec_fn=set_limits)
    try:
        out, err = proc.communicate(b"", timeout=timeout)
    except subprocess.TimeoutExpired:
        _kill_group(proc.pid)
        proc.communicate()
        raise AssertionError(f"{TARGET.name} {args!r} did not end within {timeout} s")
    return Result(out, err, proc.returncode)


@posix_only("the limits of a process are set by its shell on Linux")
class OpenFilesLimitTest(QuendaTestCase):

    def test_few_files_open_at_once_copy_every_file(self):
        folders = {f"d{d}": {f"f{f:02}.txt": f"{d}-{f}-" + "x" * (f * 37 % 900) for f in range(50)} for d in range(6)}
        self.tree.make("src", folders)
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        cases = [
            # (QUENDA_JOBS, soft limit, hard limit)
            ("8", 16, 16),
            (None, 16, 16),
            ("1", 16, 16),
            # A soft limit below the hard one is raised first.
            ("8", 16, hard),
        ]
        for jobs, soft, limit in cases:
            with self.subTest(jobs=jobs, soft=soft, hard=limit):
                expected = self.header("src", "dst", recurse=True)
                for d in TARGET.listing(self.tree.path("src")):
                    for name in self.files(f"src/{d}"):
                        expected += self.line(f"src/{d}/{name}")
                expected += summary(300, 300, 0)
                shutil.rmtree(self.tree.path("dst"), ignore_errors=True)
                os.makedirs(self.tree.path("dst"))
                env = {"QUENDA_JOBS": jobs} if jobs else None
                result = run_limited([self.p("src"), self.p("dst"), "/V"],
                                     {resource.RLIMIT_NOFILE: (soft, limit)}, env=env)
                self.check_run(result, expected)
                assert_tree_equal(self, self.copied_state("dst"), self.expected_copy("src"))


@posix_only("the limit of a file's size is set by the shell on Linux")
class FileSizeLimitTest(QuendaTestCase):

    def test_a_file_over_the_limit_fails_with_its_reason_and_the_run_goes_on(self):
        # One under the limit, one over it that is copied without a name, and
        # one over it that is copied under a temporary name (from 1 MiB).
        self.tree.make("src", {"a.txt": "klein", "gross.bin": b"g" * (512 << 10), "riesig.bin": b"r" * (2 << 20),
                               "z.txt": "auch klein"})
        os.makedirs(self.tree.path("dst"))
        expected = self.header("src", "dst")
        reasons = []
        for name in self.files("src"):
            too_large = name.endswith(".bin")
            expected += self.line(f"src/{name}", "Fehler!" if too_large else "OK.")
            if too_large:
                reasons.append(FILE_TOO_LARGE)
        expected += summary(4, 2, 2)
        limit = 256 << 10
        result = run_limited([self.p("src"), self.p("dst")], {resource.RLIMIT_FSIZE: (limit, limit)})
        self.check_run(result, expected, rc=Exit.FAILED, errors=reasons)
        self.assertEqual(sorted(os.listdir(self.tree.path("dst"))), ["a.txt", "z.txt"],
                         "no temporary file and no part of a file over the limit stays")
        self.assertFalse(any(TEMPORARY_FILE.match(n) for n in os.listdir(self.tree.path("dst"))))
