"""Names as the file system lists them: copied under their own names, also
where Windows' rules for typed paths would change them; share paths and
their long form."""
import os
import shutil
import unittest

from harness import OLD_MTIME_NS, TARGET, CopyCase, File, assert_tree_equal, summary

# Names that the full-path rules of typed paths change on Windows: trailing
# dots and blanks are cut, device names lead to the device.
ODD_NAMES = ["trail.", "space ", "aux.txt", "com1.log", "NUL", "CON"]


class ListedNamesTest(CopyCase):

    def test_listed_names_copied_exactly(self):
        # Made on the Linux side; under Wine the program meets them only in
        # its listings. A target file of such a name is found and asked about.
        self.tree.make("src", {**{name: File(f"{name}|\n") for name in ODD_NAMES},
                               "ordner.": {"innen.txt": "innen", "lpt1": "drucker"}})
        self.tree.make("dst", {"trail.": File("alt\n", mtime_ns=OLD_MTIME_NS)})
        source = self.source_state("src")
        expected = self.header("src", "dst", recurse=True)
        count = 0
        for folder in ("src", "src/ordner."):
            for name in self.files(folder):
                if name == "trail.":
                    expected += self.prompt("dst/trail.", "S")
                expected += self.line(f"{folder}/{name}")
                count += 1
        self.assertEqual(count, len(ODD_NAMES) + 2)
        self.run_quenda([self.p("src"), self.p("dst"), "/V"], expected + summary(count, count, 0), stdin="s\n")
        assert_tree_equal(self, self.copied_state("dst"), self.expected_copy("src"))
        assert_tree_equal(self, self.source_state("src"), source, "source")

    @unittest.skipUnless(TARGET.wine, "POSIX has no shares: a share path names no drive there")
    def test_share_paths_through_the_unc_mapping(self):
        # Wine reaches \\quenda\share through its prefix's dosdevices/unc/quenda/share.
        # The mapping goes with the test: with dosdevices/unc there, Wine takes
        # the path \\ for a share of its own in every later run.
        unc = os.path.join(TARGET.wine_prefix, "dosdevices", "unc")
        server = os.path.join(unc, "quenda")
        self.addCleanup(shutil.rmtree, server if os.path.exists(unc) else unc, ignore_errors=True)
        os.makedirs(server, exist_ok=True)
        os.symlink(self.tree.root, os.path.join(server, "share"))
        self.addCleanup(os.unlink, os.path.join(server, "share"))
        self.tree.make("src", {"a.txt": "A", "trail.": "T"})
        cases = [
            # (source, target as typed; the target folder below the test's folder)
            (r"\\quenda\share\src", self.p("dst1")),
            (r"\\?\UNC\quenda\share\src", self.p("dst2")),
            (self.p("src"), r"\\?\UNC\quenda\share\dst3"),
        ]
        for source, target in cases:
            with self.subTest(source=source, target=target):
                self.tree.make(target[-4:], {})
                lines = "".join(f'Kopiere "{source}\\{name}"...OK.\n' for name in self.files("src"))
                self.run_quenda([source, target],
                                "Unterverzeichnisse: Nein\n"
                                f'Kopiere Dateien "*.*" von Ordner "{source}\\" nach "{target}\\"...\n'
                                + lines + summary(2, 2, 0))
                assert_tree_equal(self, self.copied_state(target[-4:]), self.expected_copy("src"))


if __name__ == "__main__":
    unittest.main()
