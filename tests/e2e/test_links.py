"""Links, hard links, pipes, sockets, devices, owners and extended attributes
on Linux: a copy of a tree is that tree, as `cp -a` makes it. A symbolic
link is copied as a link with its own text and time and never followed (a
link to a folder is not walked); the names of one file stay names of one
file; pipes, sockets and devices are made anew; owner, group, set-id bits,
extended attributes and ACLs go with each file. Under Wine the links are
followed as before and none of this applies."""
import os
import shutil
import socket
import stat
import subprocess
import unittest

from harness import (ACCESS_DENIED, ATTRIBUTES_NOT_CARRIED, IS_ROOT, LINK_LEADS_NOWHERE, NAME_TAKEN, TARGET, CopyCase, Exit, File, Result, assert_tree_equal, needs_root,
                     posix_only, snapshot, summary)
from test_targets import TargetCase, testfs_program

NOBODY = 65534
AS_NOBODY = ("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups")


def user_attributes_held(path):
    """Whether the file system at path keeps user.* attributes."""
    probe = os.path.join(path, ".probe")
    with open(probe, "w"):
        pass
    try:
        os.setxattr(probe, "user.probe", b"1")
        return True
    except OSError:
        return False
    finally:
        os.unlink(probe)


def describe(root):
    """Every entry below root as what `cp -a` keeps of it: its kind, a link's
    text or a file's data, mode, owner, group, last-write time (a link's
    own), extended attributes, and the other names of its file (hard links).
    Folders give their kind, mode, owner, group and extended attributes."""
    result = {}
    inodes = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if not stat.S_ISDIR(st.st_mode):
                inodes.setdefault(st.st_ino, []).append(os.path.relpath(path, root))
    for folder, dirs, files in os.walk(root):
        for name in sorted(dirs + files):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            attributes = {a: os.getxattr(path, a, follow_symlinks=False)
                          for a in sorted(os.listxattr(path, follow_symlinks=False))}
            if stat.S_ISDIR(st.st_mode):
                result[rel] = ("folder", oct(stat.S_IMODE(st.st_mode)), st.st_uid, st.st_gid, attributes)
                continue
            if stat.S_ISLNK(st.st_mode):
                content = ("link", os.readlink(path))
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    content = ("file", f.read())
            else:
                content = ("other", stat.S_IFMT(st.st_mode), st.st_rdev)
            names = tuple(sorted(inodes[st.st_ino]))
            result[rel] = content + (oct(stat.S_IMODE(st.st_mode)), st.st_uid, st.st_gid, st.st_mtime_ns,
                                     attributes, names)
    return result


@posix_only("symbolic and hard links, pipes, sockets, owners and extended attributes of Linux")
class LinksTest(CopyCase):

    def entries(self, rel):
        """The entries of a folder the program copies as files, in its order:
        everything but a real folder."""
        path = self.tree.path(rel)
        return [n for n in TARGET.listing(path)
                if os.path.islink(os.path.join(path, n)) or not os.path.isdir(os.path.join(path, n))]

    def lines(self, rel, recurse=True):
        text = "".join(self.line(f"{rel}/{n}") for n in self.entries(rel))
        if recurse:
            for n in TARGET.listing(self.tree.path(rel)):
                if os.path.isdir(self.tree.path(rel, n)) and not os.path.islink(self.tree.path(rel, n)):
                    text += self.lines(f"{rel}/{n}")
        return text

    def make_source(self):
        """The tree of every kind; answers the number of its entries copied as files."""
        self.tree.make("src", {"a.txt": File("Inhalt", 0o640), "sub": {"s.txt": "S"},
                               "prog": File("#!/bin/sh\n", 0o755)})
        src = self.tree.path("src")
        os.symlink("/", os.path.join(src, "wurzel"))  # a link to / is one line
        os.symlink("a.txt", os.path.join(src, "relativ"))
        os.symlink("nirgends/mehr", os.path.join(src, "tot"))
        os.symlink("kreis", os.path.join(src, "kreis"))  # a loop onto itself
        os.symlink("..", os.path.join(src, "sub", "hoch"))  # back up: walked it would never end
        os.symlink("sub", os.path.join(src, "zum-ordner"))
        os.link(os.path.join(src, "a.txt"), os.path.join(src, "sub", "zweiter-name"))
        os.mkfifo(os.path.join(src, "rohr"), 0o620)
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(os.path.join(src, "steckdose"))
        listener.close()
        count = 12
        if IS_ROOT:
            os.chown(os.path.join(src, "sub"), NOBODY, NOBODY)
            os.chown(os.path.join(src, "prog"), NOBODY, NOBODY)
            os.chmod(os.path.join(src, "prog"), 0o6755)  # set-id bits go with their owner
            os.mknod(os.path.join(src, "null"), 0o600 | stat.S_IFCHR, os.makedev(1, 3))
            count += 1
        if user_attributes_held(src):
            os.setxattr(os.path.join(src, "a.txt"), "user.farbe", b"blau")
        if shutil.which("setfacl"):
            subprocess.run(["setfacl", "-m", "u:nobody:rw", os.path.join(src, "sub", "s.txt")], check=True)
            subprocess.run(["setfacl", "-d", "-m", "u:nobody:rx", os.path.join(src, "sub")], check=True)
        # Every entry its own time, links included.
        for i, (folder, dirs, files) in enumerate(os.walk(src)):
            for j, name in enumerate(files + dirs):
                ns = 1_600_000_000_123_456_789 + (i * 100 + j) * 1_000_000_007
                os.utime(os.path.join(folder, name), ns=(ns, ns), follow_symlinks=False)
        return count

    def test_the_copy_is_the_tree_cp_a_makes(self):
        count = self.make_source()
        self.tree.make("dst", {})
        source = describe(self.tree.path("src"))
        subprocess.run(["cp", "-a", self.tree.path("src"), self.tree.path("cp-a")], check=True)
        self.run_quenda([self.p("src"), self.p("dst"), "/V"],
                        self.header("src", "dst", recurse=True) + self.lines("src") + summary(count, count, 0),
                        timeout=30)
        copy = describe(self.tree.path("dst"))
        assert_tree_equal(self, copy, describe(self.tree.path("cp-a")), "against cp -a")
        # Each kind is there as made, compared with the source itself too.
        assert_tree_equal(self, copy, source, "against the source")
        self.assertEqual(copy["sub/zweiter-name"][-1], ("a.txt", "sub/zweiter-name"))
        if IS_ROOT:
            self.assertEqual(copy["prog"][2:5], ("0o6755", NOBODY, NOBODY))
        assert_tree_equal(self, describe(self.tree.path("src")), source, "source")

        # Again with /D: nothing is newer, nothing is copied.
        self.run_quenda([self.p("src"), self.p("dst"), "/V", "/D"],
                        self.header("src", "dst", recurse=True) + summary(count, 0, 0), timeout=30)
        assert_tree_equal(self, describe(self.tree.path("dst")), copy, "after /D")

        # A link whose own time is newer is copied again, as a link.
        os.utime(self.tree.path("src", "relativ"), ns=(1_800_000_000_000_000_000,) * 2, follow_symlinks=False)
        self.run_quenda([self.p("src"), self.p("dst"), "/V", "/D"],
                        self.header("src", "dst", recurse=True) + self.line("src/relativ") + summary(count, 1, 0),
                        timeout=30)
        self.assertEqual(os.lstat(self.tree.path("dst", "relativ")).st_mtime_ns, 1_800_000_000_000_000_000)
        self.assertEqual(os.readlink(self.tree.path("dst", "relativ")), "a.txt")

    def test_names_taken_by_links_in_the_target(self):
        # A link in the target is a name taken like a file's: /I leaves it,
        # /U numbers the copy, /A replaces the link itself; nothing is
        # written where a link leads.
        self.tree.make("src", {"a.txt": File("neu")})
        self.tree.make("draussen", {"fest.txt": File("fest")})
        outside = snapshot(self.tree.path("draussen"))
        cases = [
            # (switches, what a.txt is afterwards, the numbered copy)
            (["/I"], ("link", "../draussen/fest.txt"), None),
            (["/U"], ("link", "../draussen/fest.txt"), "a_2.txt"),
            (["/A"], "copy", None),
        ]
        for i, (switches, after, numbered) in enumerate(cases, 1):
            target = f"t{i}"
            self.tree.make(target, {})
            os.symlink("../draussen/fest.txt", self.tree.path(target, "a.txt"))
            with self.subTest(switches=switches):
                line = "OK.\n" if switches == ["/I"] else self.line("src/a.txt")
                copied = 0 if switches == ["/I"] else 1
                self.run_quenda([self.p("src"), self.p(target)] + switches,
                                self.header("src", target) + line + summary(1, copied, 0))
                state = snapshot(self.tree.path(target))
                want = self.copied_file("src/a.txt")
                self.assertEqual(state["a.txt"], want if after == "copy" else after)
                if numbered:
                    self.assertEqual(state[numbered], want)
                assert_tree_equal(self, snapshot(self.tree.path("draussen")), outside, "outside the target")

    def test_a_link_in_the_target_at_a_folder_name_takes_nothing(self):
        # As cp -a: the link is a name taken, the folder is not made there and
        # nothing is copied where the link leads; the rest of the tree is.
        self.tree.make("src", {"a.txt": "A", "sub": {"b.txt": "B"}})
        self.tree.make("anderswo", {"x.txt": "x"})
        outside = snapshot(self.tree.path("anderswo"))
        self.tree.make("dst", {})
        os.symlink("../anderswo", self.tree.path("dst", "sub"))
        expected = (self.header("src", "dst", recurse=True) + self.line("src/a.txt")
                    + self.folder_failed("dst/sub") + "\n")
        self.run_quenda([self.p("src"), self.p("dst"), "/V"], expected + summary(1, 1, 1), stdin="\n",
                        rc=Exit.FAILED, errors=[NAME_TAKEN])
        assert_tree_equal(self, snapshot(self.tree.path("anderswo")), outside, "outside the target")
        self.assertEqual(os.readlink(self.tree.path("dst", "sub")), "../anderswo")

    def test_hard_links_onto_a_target_that_cannot_link_become_copies(self):
        # The test file system refuses hard links, as a FAT stick or some
        # shares do: every name gets a copy of its own, with its line; and it
        # holds no extended attributes, which is no failure.
        program, why = testfs_program()
        if not program:
            self.skipTest(why)
        self.tree.make("src", {"a.txt": File("eins"), "c.txt": File("c")})
        os.link(self.tree.path("src", "a.txt"), self.tree.path("src", "b.txt"))
        if user_attributes_held(self.tree.path("src")):
            os.setxattr(self.tree.path("src", "c.txt"), "user.farbe", b"blau")
        self.program = program
        target = TargetCase.mount(self, "ohne", "--no-link")
        self.run_quenda([self.p("src"), self.p(target)],
                        self.header("src", target) + self.lines("src", recurse=False) + summary(3, 3, 0))
        for name in ("a.txt", "b.txt"):
            with open(self.tree.path("ohne.data", name), "rb") as f:
                self.assertEqual(f.read(), b"eins")
        self.assertNotEqual(os.stat(self.tree.path("ohne.data", "a.txt")).st_ino,
                            os.stat(self.tree.path("ohne.data", "b.txt")).st_ino)

    @needs_root("run the program as another user (setpriv) in a folder where another's link cannot be replaced")
    @unittest.skipUnless(shutil.which("setpriv"), "needs setpriv to run the program as nobody")
    def test_a_link_that_cannot_be_replaced_leaves_what_it_leads_to_alone(self):
        # A sticky folder keeps root's link from nobody: the copy fails, and the
        # file the link leads to is not touched, not even for a moment.
        self.tree.make("src", {"a.txt": File("neu")})
        self.tree.make("draussen", {"fest.txt": File("fest", 0o444)})
        os.chown(self.tree.path("draussen", "fest.txt"), NOBODY, NOBODY)
        self.tree.make("dst", {})
        os.chmod(self.tree.path("dst"), 0o1777)
        os.symlink("../draussen/fest.txt", self.tree.path("dst", "a.txt"))
        os.chmod(self.tree.root, 0o755)
        before = os.stat(self.tree.path("draussen", "fest.txt"))
        result = subprocess.run(list(AS_NOBODY) + TARGET.command([self.p("src"), self.p("dst"), "/A"]),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=TARGET.environment(), timeout=60)
        # The target folder was there before the run: it keeps its own mode.
        self.check_run(Result(result.stdout, result.stderr, result.returncode),
                       self.header("src", "dst") + self.line("src/a.txt", "Fehler!") + summary(1, 0, 1),
                       rc=Exit.FAILED, errors=[ACCESS_DENIED])
        after = os.stat(self.tree.path("draussen", "fest.txt"))
        self.assertEqual((after.st_mode, after.st_ctime_ns), (before.st_mode, before.st_ctime_ns))
        self.assertEqual(os.readlink(self.tree.path("dst", "a.txt")), "../draussen/fest.txt")
        self.assertEqual(os.listdir(self.tree.path("dst")), ["a.txt"])

    @needs_root("run the program as another user (setpriv) who may make no device")
    @unittest.skipUnless(shutil.which("setpriv"), "needs setpriv to run the program as nobody")
    def test_what_a_user_may_not_make_fails_with_its_reason(self):
        # Not root: a device cannot be made (its line fails with the reason),
        # the owner of another user's file cannot be given (the copy is the
        # user's, without its set-user-id bit; no failure, as with cp -a).
        self.tree.make("src", {"prog": File("x", 0o755)})
        os.chmod(self.tree.path("src", "prog"), 0o4755)
        os.mknod(self.tree.path("src", "null"), 0o644 | stat.S_IFCHR, os.makedev(1, 3))
        self.tree.make("dst", {})
        os.chown(self.tree.path("dst"), NOBODY, NOBODY)
        os.chmod(self.tree.root, 0o755)
        expected = self.header("src", "dst") + "".join(
            self.line(f"src/{n}", "Fehler!" if n == "null" else "OK.") for n in self.entries("src"))
        result = subprocess.run(list(AS_NOBODY) + TARGET.command([self.p("src"), self.p("dst")]),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=TARGET.environment(), timeout=60)
        self.check_run(Result(result.stdout, result.stderr, result.returncode), expected + summary(2, 1, 1),
                       rc=Exit.FAILED, errors=[ACCESS_DENIED])
        self.assertEqual(sorted(os.listdir(self.tree.path("dst"))), ["prog"])
        st = os.stat(self.tree.path("dst", "prog"))
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (NOBODY, 0o755))


@unittest.skipUnless(TARGET.wine, "Windows walks links to folders as folders")
class FolderLinksOnWindowsTest(CopyCase):

    def test_a_link_round_in_a_circle_has_one_line_and_a_folder_outside_is_walked_once(self):
        # Wine shows a Linux link to a folder as a folder: one that leads back
        # up is told once with its reason and not walked; the folder outside
        # the tree that two links lead to is copied through the first.
        self.tree.make("src", {"a.txt": "A", "unter": {"b.txt": "B"}})
        self.tree.make("aussen", {"x.txt": "X"})
        os.symlink("..", self.tree.path("src", "unter", "hoch"))
        os.symlink("../aussen", self.tree.path("src", "zu1"))
        os.symlink("../aussen", self.tree.path("src", "zu2"))
        self.tree.make("dst", {})
        result = TARGET.run([self.p("src"), self.p("dst"), "/V"], timeout=60)
        lines = result.text.splitlines()
        self.assertIn(self.folder_unread("src/unter/hoch").rstrip("\n"), lines)
        # Standard error apart from the output: the reason names its folder.
        self.assertEqual(result.stderr.decode(TARGET.encoding, "replace"),
                         f'  "{self.p("src/unter/hoch", True)}": {LINK_LEADS_NOWHERE}\r\n')
        self.assertEqual(result.rc, Exit.FAILED)
        copied = {os.path.relpath(os.path.join(folder, name), self.tree.path("dst"))
                  for folder, _, files in os.walk(self.tree.path("dst")) for name in files}
        self.assertEqual(len(copied & {"zu1/x.txt", "zu2/x.txt"}), 1, copied)
        self.assertTrue({"a.txt", "unter/b.txt"} <= copied, copied)
        self.assertFalse(any(name.startswith("unter/hoch") for name in copied), copied)


@unittest.skipIf(TARGET.wine, "POSIX ACLs")
@unittest.skipUnless(IS_ROOT and shutil.which("setpriv") and shutil.which("setfacl") and shutil.which("getfacl"),
                     "runs the program as nobody (root, setpriv) with ACLs (acl)")
class AclsOfANormalUserTest(CopyCase):
    def test_a_normal_user_s_acls_arrive_as_cp_a_carries_them(self):
        # The owner of a file may give it an ACL: the copy gets the source's,
        # as cp -a's does, and the group's entry gains no rights.
        os.chmod(self.tree.root, 0o755)
        self.tree.make("src", {"a.txt": File("A", 0o640), "sub": {"b.txt": File("B", 0o600)}})
        self.tree.make("dst", {})
        self.tree.make("cp-a", {})
        subprocess.run(["setfacl", "-m", "u:root:r,g::-,m::r", self.tree.path("src", "a.txt")], check=True)
        subprocess.run(["setfacl", "-d", "-m", "u:root:rx", self.tree.path("src", "sub")], check=True)
        for top in ("src", "dst", "cp-a"):
            for folder, dirs, files in os.walk(self.tree.path(top)):
                for name in [""] + dirs + files:
                    os.chown(os.path.join(folder, name), NOBODY, NOBODY)
        as_nobody = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
        done = subprocess.run(as_nobody + TARGET.command([self.p("src"), self.p("dst"), "/V"]),
                              stdin=subprocess.DEVNULL, capture_output=True, env=TARGET.environment(), timeout=60)
        self.assertEqual(done.returncode, Exit.DONE, done.stdout.decode(errors="replace")
                         + done.stderr.decode(errors="replace"))
        subprocess.run(as_nobody + ["cp", "-a", self.tree.path("src"), self.tree.path("cp-a")], check=True)
        made_by_cp = self.tree.path("cp-a", "src")

        def acls(path):
            return subprocess.run(["getfacl", "-cp", path], capture_output=True, text=True, check=True).stdout
        for rel in ("a.txt", "sub", "sub/b.txt"):
            with self.subTest(rel):
                self.assertEqual(acls(self.tree.path("dst", rel)), acls(os.path.join(made_by_cp, rel)))
                self.assertEqual(acls(self.tree.path("dst", rel)), acls(self.tree.path("src", rel)))


if __name__ == "__main__":
    unittest.main()
