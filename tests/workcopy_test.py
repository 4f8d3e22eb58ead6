#!/usr/bin/env python3
"""The work copy and the reading of FILE as users meet them: a file's extended
attributes and its access ACL survive an add by restool and by the builder,
and the commands read the parts of FILE that they use, not the whole file.

Arguments: the restool binary, the resbuild binary, the source folder."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

RESTOOL = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/restool")
RESBUILD = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build/resbuild")
SOURCE = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else ".")
EXAMPLES = os.path.join(SOURCE, "examples")
ACL = "system.posix_acl_access"


def access_acl(user, perms, mask):
    """A POSIX access ACL in the kernel's form: version 2, then (tag, permissions, id) entries."""
    entries = [(0x01, 6, 0xFFFFFFFF), (0x02, perms, user), (0x04, 4, 0xFFFFFFFF), (0x10, mask, 0xFFFFFFFF),
               (0x20, 0, 0xFFFFFFFF)]
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


class Attributes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="workcopy-test-")
        self.addCleanup(shutil.rmtree, self.dir)

    def attributed_file(self):
        path = os.path.join(self.dir, "r.res")
        open(path, "wb").close()
        try:
            os.setxattr(path, "user.origin", b"drawn by hand")
            os.setxattr(path, ACL, access_acl(4242, 4, 4))
        except OSError as e:
            self.skipTest(f"the file system under {self.dir} refuses extended attributes or ACLs ({e.strerror})")
        os.chmod(path, 0o640)
        return path, os.getxattr(path, ACL)

    def check_kept(self, path, acl):
        self.assertEqual(os.getxattr(path, "user.origin"), b"drawn by hand")
        self.assertEqual(os.getxattr(path, ACL), acl)
        self.assertEqual(os.stat(path).st_mode & 0o7777, 0o640)
        self.assertEqual([f for f in os.listdir(self.dir) if f != "r.res"], [], "no work copy stays")

    def test_restool_add_keeps_them(self):
        path, acl = self.attributed_file()
        for args in (["add-icon", path, "icon", os.path.join(EXAMPLES, "smiley16.bmp")],
                     ["add-cursor", path, "arrow", os.path.join(EXAMPLES, "arrow.cur")], ["remove", path, "icon"]):
            p = subprocess.run([RESTOOL] + args, capture_output=True, timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.check_kept(path, acl)
        self.assertIn(b"arrow", subprocess.run([RESTOOL, "list", path], capture_output=True).stdout)

    def test_builder_add_keeps_them(self):
        path, acl = self.attributed_file()
        session = f"3\narrow\n{os.path.join(EXAMPLES, 'arrow.cur')}\n\n4\n\n".encode()
        p = subprocess.run([RESBUILD, path], input=session, capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(p.stdout.endswith(b"1\r\narrow\r\n"), p.stdout)
        self.check_kept(path, acl)


def sparse_resource_file(path, gap):
    """A sound resource file with a cursor and an icon, then `gap` dead bytes
    (a hole that takes no disk space), then the index."""
    smiley = open(os.path.join(EXAMPLES, "smiley16.bmp"), "rb").read()
    records = [(b"cursor", struct.pack("<HHHHH", 54, 16, 16, 1, 2) + bytes(64)),
               (b"icon", struct.pack("<HH", 90, 80) + smiley[14:])]
    body, index = b"", struct.pack("<hhh", len(records), len(records), 8)
    for name, record in records:
        index += struct.pack("<iiB", 12 + len(body), len(record), len(name)) + name
        body += record
    index += b"\0"
    index_offset = 12 + len(body) + gap
    data_size = index_offset + len(index)
    with open(path, "wb") as f:
        f.write(b"FBPR" + struct.pack("<ii", data_size, index_offset) + body)
        f.seek(index_offset)
        f.write(index + b"FBBL" + struct.pack("<i", data_size + 8))


def peak_memory_kb(args):
    """Runs restool; gives its exit code and the most memory it held (KB).
    The figure includes what the starting process held before the program
    began, so only differences between runs tell something."""
    p = subprocess.Popen([RESTOOL] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    p.stderr.close()
    return p.returncode, usage.ru_maxrss


class Readers(unittest.TestCase):
    """A command that reads the whole file holds it in memory; one that reads
    what it uses does not grow with the dead bytes between the records and the
    index."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="workcopy-test-")
        self.addCleanup(shutil.rmtree, self.dir)

    def test_readers_hold_what_they_use(self):
        small, large = os.path.join(self.dir, "small.res"), os.path.join(self.dir, "large.res")
        sparse_resource_file(small, 0)
        sparse_resource_file(large, 1 << 30)
        out = os.path.join(self.dir, "out")
        for command in (["list"], ["list", "--json"], ["extract", "-o", out, "icon"], ["show", "icon"],
                        ["export", "-o", out + ".png", "icon"], ["check"]):
            figures = []
            for path in (small, large):
                code, peak = peak_memory_kb([command[0], path] + command[1:])
                self.assertEqual(code, 0, (command, path))
                figures.append(peak)
            self.assertLess(figures[1] - figures[0], 64 * 1024, f"{command[0]} of a 1 GB file: {figures} KB")

    def test_a_writers_check_holds_no_copy_of_the_file(self):
        small, large = os.path.join(self.dir, "small.res"), os.path.join(self.dir, "large.res")
        sparse_resource_file(small, 0)
        sparse_resource_file(large, 64 << 20)
        figures = []
        for path in (small, large):
            code, peak = peak_memory_kb(["add-cursor", path, "new", os.path.join(EXAMPLES, "arrow.cur")])
            self.assertEqual(code, 0, path)
            figures.append(peak)
        self.assertLess(figures[1] - figures[0], 32 * 1024, f"add-cursor to a 64 MB file: {figures} KB")
        listing = subprocess.run([RESTOOL, "list", large], capture_output=True).stdout
        self.assertEqual([line.split()[0] for line in listing.splitlines()[1:]], [b"cursor", b"icon", b"new"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
