#!/usr/bin/env python3
"""The work copy as users meet it: a file's extended attributes and its access
ACL survive an add by restool and by the builder.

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


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
