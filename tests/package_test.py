"""The installed package: `cmake --install` into a temporary prefix, the
example program (examples/reader) built against it through find_package and
through pkg-config, and the pictures it writes compared with what the
installed restool exports for the same entries and displays. Failures print
restool's own messages.

Usage: package_test.py BUILD_DIR SOURCE_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

BUILD, SOURCE = sys.argv[1], sys.argv[2]


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def ppm(path):
    """(width, height, RGB bytes) of a binary PPM."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[at + 1:]


def png_rgb(path):
    """(width, height, RGB bytes) of a PNG as its palette colours."""
    with Image.open(path) as image:
        return image.width, image.height, image.convert("RGB").tobytes()


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="resbuild-package-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        p = run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
        assert p.returncode == 0, p.stderr
        cls.restool = os.path.join(cls.prefix, "bin", "restool")
        example = os.path.join(SOURCE, "examples", "reader")
        # Through the CMake package.
        build = os.path.join(cls.tmp, "by-cmake")
        p = run(["cmake", "-S", example, "-B", build, "-DCMAKE_PREFIX_PATH=" + cls.prefix])
        assert p.returncode == 0, p.stdout + p.stderr
        p = run(["cmake", "--build", build])
        assert p.returncode == 0, p.stdout + p.stderr
        # Through pkg-config.
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(cls.prefix, "lib", "pkgconfig"))
        p = run(["pkg-config", "--cflags", "--libs", "resbuild"], env=env)
        assert p.returncode == 0, p.stderr
        flags = p.stdout.decode().split()
        by_pc = os.path.join(cls.tmp, "by-pkg-config")
        p = run(["c++", "-std=c++17", "-o", by_pc, os.path.join(example, "read_pictures.cpp")] + flags)
        assert p.returncode == 0, p.stderr
        cls.programs = {"find_package": os.path.join(build, "read_pictures"), "pkg-config": by_pc}
        # A file of an icon, a button of two images, a cursor and a data block.
        cls.res = os.path.join(cls.tmp, "ui.res")
        examples = os.path.join(SOURCE, "examples")
        for args in (["add-icon", cls.res, "smiley", os.path.join(examples, "smiley16.bmp")],
                     ["add-button", cls.res, "pair", os.path.join(examples, "checker8.bmp"),
                      os.path.join(examples, "stripes32.bmp")],
                     ["add-cursor", cls.res, "arrow", os.path.join(examples, "arrow.cur")]):
            p = run([cls.restool] + args)
            assert p.returncode == 0, p.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_the_prefix_holds_the_package(self):
        for path in ("include/resbuild/resbuild.h", "lib/libresbuild.a", "lib/cmake/resbuild/resbuildConfig.cmake",
                     "lib/cmake/resbuild/resbuildConfigVersion.cmake", "lib/pkgconfig/resbuild.pc",
                     "share/doc/resbuild/format.md", "share/man/man1/resbuild.1", "share/man/man1/restool.1",
                     "bin/resbuild", "bin/restool"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, path)), path)
        version = run([self.restool, "--version"]).stdout.decode().split()[-1]
        with open(os.path.join(self.prefix, "lib", "pkgconfig", "resbuild.pc")) as f:
            self.assertIn("Version: " + version + "\n", f.read())

    def test_listing_and_pictures_equal_restool_list_and_export(self):
        listed = json.loads(run([self.restool, "list", "--json", self.res]).stdout)["entries"]
        want = "".join("%s %s %d %d\n" % (e["name"], e["kind"], e["position"], e["size"]) for e in listed)
        for how, program in self.programs.items():
            for name, count in (("smiley", 1), ("pair", 2), ("arrow", 1)):
                for display in ("mono", "ega16", "vga256"):
                    with self.subTest(how=how, entry=name, display=display):
                        out = os.path.join(self.tmp, "api")
                        p = run([program, self.res, name, out, display])
                        self.assertEqual(p.returncode, 0, p.stderr)
                        self.assertEqual(p.stdout.decode(), want)
                        exported = os.path.join(self.tmp, "export.png")
                        p = run([self.restool, "export", self.res, name, "-o", exported, "--display", display])
                        self.assertEqual(p.returncode, 0, p.stderr)
                        for k in range(count):
                            png = exported if count == 1 else os.path.join(self.tmp, "export-%d.png" % k)
                            self.assertEqual(ppm("%s-%d.ppm" % (out, k)), png_rgb(png), k)
                            os.remove("%s-%d.ppm" % (out, k))
                        self.assertFalse(os.path.exists("%s-%d.ppm" % (out, count)))

    def test_failures_carry_restools_messages(self):
        not_resource = os.path.join(self.tmp, "text.res")
        with open(not_resource, "wb") as f:
            f.write(b"not a resource file")
        for file, name in ((os.path.join(self.tmp, "missing.res"), "x"), (not_resource, "x"), (self.res, "absent")):
            with self.subTest(file=file, name=name):
                shown = run([self.restool, "show", file, name])
                self.assertEqual(shown.returncode, 1)
                self.assertTrue(shown.stderr.startswith(b"restool: "), shown.stderr)
                p = run([self.programs["pkg-config"], file, name, os.path.join(self.tmp, "never")])
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stderr, b"read_pictures: " + shown.stderr[len(b"restool: "):])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
