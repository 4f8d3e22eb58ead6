"""The Debian package: `cpack -G DEB` made from the build folder (into a
temporary folder), checked by lintian for errors, installed into this
system with `dpkg -i`, used, and removed again with `dpkg -r`, which must
leave none of its files behind. The real system is used because dpkg's own
database is what an installation and a removal change; the test skips where
it cannot do that (not root, no dpkg, cpack or lintian, or a resbuild package
already installed that it must not replace).

Usage: debian_package_test.py BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv[1]
PACKAGE = "resbuild"


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def installed():
    p = run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}", PACKAGE])
    return p.returncode == 0 and p.stdout.startswith("ii")


class DebianPackage(unittest.TestCase):
    def setUp(self):
        for tool in ("dpkg", "dpkg-query", "cpack", "lintian"):
            if not shutil.which(tool):
                self.skipTest(tool + " is not installed")
        if os.geteuid() != 0:
            self.skipTest("installing a package needs root")
        if installed():
            self.skipTest("a resbuild package is installed already; it is left alone")
        self.tmp = tempfile.mkdtemp(prefix="resbuild-deb-")

    def tearDown(self):
        if installed():
            run(["dpkg", "-r", PACKAGE])
        shutil.rmtree(self.tmp)

    def test_package_installs_works_and_removes_cleanly(self):
        p = run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-G", "DEB", "-B", self.tmp])
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        debs = [f for f in os.listdir(self.tmp) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1, debs)
        deb = os.path.join(self.tmp, debs[0])

        p = run(["lintian", "--fail-on", "error", deb])
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertNotIn("\nE: ", "\n" + p.stdout)

        p = run(["dpkg", "-i", deb])
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertTrue(installed())
        files = [f for f in run(["dpkg-query", "-L", PACKAGE]).stdout.splitlines() if os.path.isfile(f)]
        for path in ("/usr/bin/resbuild", "/usr/bin/restool", "/usr/include/resbuild/resbuild.h",
                     "/usr/lib/libresbuild.a", "/usr/lib/cmake/resbuild/resbuildConfig.cmake",
                     "/usr/lib/pkgconfig/resbuild.pc", "/usr/share/doc/resbuild/format.md",
                     "/usr/share/doc/resbuild/copyright", "/usr/share/man/man1/restool.1.gz",
                     "/usr/share/man/man1/resbuild.1.gz"):
            self.assertIn(path, files)
        version = run(["dpkg-query", "-W", "-f", "${Version}", PACKAGE]).stdout
        self.assertEqual(run(["/usr/bin/restool", "--version"]).stdout, "restool " + version + "\n")
        env = dict(os.environ, PKG_CONFIG_PATH="/usr/lib/pkgconfig")
        self.assertEqual(run(["pkg-config", "--modversion", PACKAGE], env=env).stdout.strip(), version)
        # The page that man finds is the installed one.
        p = run(["man", "-w", "restool"])
        self.assertEqual(p.stdout.strip(), "/usr/share/man/man1/restool.1.gz")

        p = run(["dpkg", "-r", PACKAGE])
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertFalse(installed())
        self.assertEqual([f for f in files if os.path.lexists(f)], [])
        self.assertFalse(os.path.exists("/usr/include/resbuild"))
        self.assertFalse(os.path.exists("/usr/lib/cmake/resbuild"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
