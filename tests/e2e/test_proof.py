"""The proof of every copy (/P): a target that stores the data damaged (a
byte inverted, a range zeroed), as a flaky stick or a share may, is caught
by reading each copy back past the system's cache; a copy that differs is
made once more and fails when it differs again; a copy that cannot be read
back fails with its reason. Played by our own FUSE file system
(tests/fuse/quenda_testfs.c --damage, --read-error)."""
import os

from harness import TARGET, CopyCase, Exit, File, grouped, summary
from test_targets import TargetCase

PROOF_FAILED = "Prüfung fehlgeschlagen (Inhalt auf dem Ziel weicht ab)"


def proofs(proven, differed):
    return f"Geprüft: {grouped(proven)}, abweichend: {grouped(differed)}"


class ProofTest(TargetCase):
    def make_source(self):
        # Small files go through the program's buffer, a large one through
        # the system's copy, read again for its digest.
        spec = {"a.bin": File(os.urandom(150_000)), "b.bin": File(os.urandom(70_000)), "c.txt": File("klein"),
                "gross.bin": File(os.urandom(2_500_000))}
        self.tree.make("src", spec)
        return spec

    def errors(self, result):
        return result.stderr.decode("utf-8", "replace")

    def test_a_target_that_damages_every_copy_fails_every_copy(self):
        for damage in ("flip:-1", "zero:-1"):
            with self.subTest(damage=damage):
                spec = self.make_source()
                target = self.mount("ziel-" + damage.split(":")[0], "--damage=" + damage)
                # Without the proof the damage goes unseen.
                plain = TARGET.run([self.p("src"), self.p(target, True)])
                self.assertEqual(plain.rc, Exit.DONE, plain.text)
                for name in spec:
                    os.remove(self.tree.path(target, name))
                proven = TARGET.run([self.p("src"), self.p(target, True), "/P"])
                self.assertEqual(proven.rc, Exit.FAILED, proven.text)
                for name in spec:
                    self.assertIn(self.line("src/" + name, "Fehler!"), proven.text)
                self.assertIn(summary(4, 0, 4), proven.text)
                self.assertEqual(proven.text.rstrip("\n").split("\n")[-1], proofs(4, 4))
                self.assertEqual(self.errors(proven).count(PROOF_FAILED), 4, self.errors(proven))
                # Nothing that failed its proof took a name, and no temporary
                # file stays.
                self.assertEqual(self.entries(target), [])

    def test_a_copy_damaged_once_is_made_once_more(self):
        spec = self.make_source()
        target = self.mount("ziel", "--damage=flip:1")
        result = TARGET.run([self.p("src"), self.p(target, True), "/P"])
        self.assertEqual(result.rc, Exit.DONE, result.text + self.errors(result))
        self.assertIn(summary(4, 4, 0), result.text)
        self.assertEqual(result.text.rstrip("\n").split("\n")[-1], proofs(4, 1))
        for name, file in spec.items():
            with open(self.tree.path(target, name), "rb") as copy:
                self.assertEqual(copy.read(), file.data, name)

    def test_a_copy_that_cannot_be_read_back_fails_with_its_reason(self):
        self.make_source()
        target = self.mount("ziel", "--read-error=13")
        result = TARGET.run([self.p("src"), self.p(target, True), "/P"])
        self.assertEqual(result.rc, Exit.FAILED, result.text)
        self.assertIn(summary(4, 0, 4), result.text)
        self.assertEqual(self.errors(result).count("Zugriff verweigert"), 4, self.errors(result))
        self.assertEqual(self.entries(target), [])

    def test_with_d_an_unchanged_file_is_not_read(self):
        # The source cannot be read at all: only a file that is copied
        # would notice.
        spec = self.make_source()
        source = self.mount("quelle", "--read-error=5")
        for name, file in spec.items():
            self.tree.make(os.path.join("quelle.data", name), file)
        target = self.tree.make("ziel", spec)
        result = TARGET.run([self.p(source), self.p("ziel", True), "/D", "/P"])
        self.assertEqual(result.rc, Exit.DONE, result.text + self.errors(result))
        self.assertIn(summary(4, 0, 0), result.text)
        self.assertEqual(result.text.rstrip("\n").split("\n")[-1], proofs(0, 0))
        self.assertEqual(sorted(os.listdir(target)), sorted(spec))


class ProvenCopyTest(CopyCase):
    """On every target, also under Wine: the proven copy is the copy, and a
    file with holes keeps them."""

    def test_proven_copies_arrive_whole_and_a_file_with_holes_stays_sparse(self):
        spec = {"a.bin": File(os.urandom(300_000)), "leer.txt": File(b""), "ordner": {"b.txt": File("B")}}
        self.tree.make("src", spec)
        sparse = self.tree.path("src", "platte.img")
        with open(sparse, "wb") as made:
            made.write(b"anfang" * 1000)
            made.seek(8 << 20)
            made.write(b"mitte" * 1000)
            made.truncate(32 << 20)
        holes = os.stat(sparse).st_blocks * 512 < (1 << 20)
        os.makedirs(self.tree.path("ziel"))
        result = TARGET.run([self.p("src"), self.p("ziel", True), "/V", "/P"])
        self.assertEqual(result.rc, Exit.DONE, result.text)
        self.assertIn(summary(4, 4, 0), result.text)
        self.assertEqual(result.text.rstrip("\n").split("\n")[-1], proofs(4, 0))
        for rel in ("a.bin", "leer.txt", "ordner/b.txt", "platte.img"):
            with open(self.tree.path("src", rel), "rb") as a, open(self.tree.path("ziel", rel), "rb") as b:
                self.assertEqual(a.read() == b.read(), True, rel)
        if holes and not TARGET.wine:
            self.assertLess(os.stat(self.tree.path("ziel", "platte.img")).st_blocks * 512, 1 << 20)
        self.assert_no_temporary_files()
