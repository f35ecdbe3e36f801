"""Runs nobody watches: batch files, cron jobs and pipes.

A typo in the source fails the run, piped answers count to their last
byte, a folder that cannot be made does not end a run without a keyboard,
and what goes wrong reaches standard error with the file it belongs to."""
import os
import shutil

from harness import (NOTHING_FOUND, TARGET, Exit, QuendaTestCase, summary, target_prompt)


def missing_source(folder):
    return f'Der Quell-Ordner "{folder}" existiert nicht!\n'


class MissingSourceTest(QuendaTestCase):

    def test_name_without_wildcard_that_names_nothing(self):
        self.tree.make("src", {"b.dat": "B", "fotos.txt": "F", "sub": {"fotos": "x"}})
        p = self.p
        copied = self.line("src/b.dat") + summary(1, 1, 0)
        cases = [
            # (source typed, switches, what standard output shows after the banner, exit status)
            (p("src/fotos"), [], missing_source(p("src/fotos", True)), Exit.NOT_STARTED),
            # With subfolders the same: the top folder decides.
            (p("src/fotos"), ["/V"], missing_source(p("src/fotos", True)), Exit.NOT_STARTED),
            (p("src/fotos.tx"), [], missing_source(p("src/fotos.tx", True)), Exit.NOT_STARTED),
            # A wildcard mask that matches nothing: a run that found nothing.
            (p("src/*.doc"), [], target_prompt(p("neu", True)) + "J\n" + self.header("src", "neu", mask="*.doc")
             + NOTHING_FOUND + summary(0, 0, 0), Exit.DONE),
            (p("src/fehl?"), ["/V"], target_prompt(p("neu", True)) + "J\n"
             + self.header("src", "neu", mask="fehl?", recurse=True) + NOTHING_FOUND + summary(0, 0, 0), Exit.DONE),
            # A name that is there, in its own letter case or another, is the mask.
            (p("src/b.dat"), [], target_prompt(p("neu", True)) + "J\n" + self.header("src", "neu", mask="b.dat")
             + copied, Exit.DONE),
            (p("src/B.DAT"), [], target_prompt(p("neu", True)) + "J\n" + self.header("src", "neu", mask="B.DAT")
             + copied, Exit.DONE),
        ]
        for source, switches, expected, rc in cases:
            with self.subTest(source=source, switches=switches):
                self.run_quenda([source, p("neu")] + switches, expected, stdin="j\n", rc=rc)
                # The target is made only for a run that starts.
                self.assertEqual(os.path.isdir(self.tree.path("neu")), rc == Exit.DONE)
                if rc == Exit.DONE:
                    shutil.rmtree(self.tree.path("neu"))
