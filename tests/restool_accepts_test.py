#!/usr/bin/env python3
"""What restool accepts and how its commands agree: pictures that no loading
program shows (refused by the add commands, stored with --force as the
builder stores them), short pixel data and raw rows, button images that break
the images after them, check against export, show and gallery, a full index,
replaced names, bytes after the back link, the size that loading reads, and
buttons of many images.

Arguments: the restool binary, the resbuild binary, the source folder."""
import glob
import json
import os
import resource
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from restool_test import BMPSUITE, RESBUILD, RESTOOL, Work, layout, read, records, resource_file  # noqa: E402


def bmp(width, height, bits, table_entries, pixels, compression=0, image_size=None, used=None, header=40):
    """A BMP file: 40-byte header, `table_entries` grey entries (colours used
    = `used`, default the entry count), then `pixels` as they are."""
    table = b"".join(bytes([i & 255] * 3 + [0]) for i in range(table_entries))
    offset = 14 + header + len(table)
    info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits, compression,
                       len(pixels) if image_size is None else image_size, 0, 0,
                       table_entries if used is None else used, 0)
    info += bytes(header - 40)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + info + table + pixels


def rows(width, height, bits):
    """Uncompressed rows of a picture, each padded to 4 bytes."""
    stored = (width * bits + 7) // 8
    return bytes((i * 7) & 255 for i in range(((stored + 3) // 4 * 4) * height))


# The refused-picture kinds: (what, BMP file, reason in the message).
UNSHOWN = [
    ("depth 0", bmp(4, 2, 0, 0, bytes(8)), "it has 0 bits per pixel; loading shows 1, 2, 4 and 8"),
    ("depth 3", bmp(4, 2, 3, 8, rows(4, 2, 3)), "it has 3 bits per pixel; loading shows 1, 2, 4 and 8"),
    ("depth 16", bmp(4, 2, 16, 0, rows(4, 2, 16)), "it has 16 bits per pixel; loading shows 1, 2, 4 and 8"),
    ("depth 24", bmp(4, 2, 24, 0, rows(4, 2, 24)), "it has 24 bits per pixel; loading shows 1, 2, 4 and 8"),
    ("depth 32", bmp(4, 2, 32, 0, rows(4, 2, 32)), "it has 32 bits per pixel; loading shows 1, 2, 4 and 8"),
    ("colours used 1000", bmp(4, 2, 8, 1000, rows(4, 2, 8)),
     "its colour table has 1000 entries; loading takes at most 256"),
    ("colours used 65535", bmp(4, 2, 8, 300, rows(4, 2, 8), used=65535),
     "its colour table has 65535 entries; loading takes at most 256"),
    ("empty", bmp(0, 2, 8, 2, bytes(4)), "it is empty (0 x 2 pixels)"),
    ("top-down run-length", bmp(4, -2, 8, 2, b"\x04\x01\x00\x00\x04\x01\x00\x01", compression=1),
     "its run-length rows are stored top-down, which loading refuses"),
]
# Pixel data shorter than the rows need, whatever the image-size field says.
SHORT = [
    ("short rows", bmp(4, 3, 8, 2, rows(4, 3, 8)[:11]),
     "its pixel data holds 11 bytes, fewer than the 12 that its 3 rows need"),
    ("short rows, image size 0", bmp(4, 3, 8, 2, rows(4, 3, 8)[:8], image_size=0),
     "its pixel data holds 8 bytes, fewer than the 12 that its 3 rows need"),
    ("short rows, image size 4", bmp(4, 3, 8, 2, rows(4, 3, 8)[:8], image_size=4),
     "its pixel data holds 8 bytes, fewer than the 12 that its 3 rows need"),
    ("run-length data that runs out", bmp(4, 2, 8, 2, b"\x04\x01\x00\x00\x04", compression=1, image_size=0),
     "its run-length data ends, after 5 bytes, before the picture does"),
]


def quoted(name):
    return '"%s"' % name


class RefusedPictures(Work):
    def test_add_commands_refuse_with_the_reason_and_force_stores_the_builders_bytes(self):
        self.ok("add-icon", "r.res", "keep", "smiley16.bmp")
        for what, data, reason in UNSHOWN + SHORT:
            with self.subTest(what=what):
                self.write("p.bmp", data)
                before = read(self.path("r.res"))
                for args in (["add-icon", "r.res", "x", "p.bmp"], ["add-button", "r.res", "x", "smiley16.bmp", "p.bmp"]):
                    p = self.tool(*args)
                    self.assertEqual(p.returncode, 1, (args, p.stderr))
                    self.assertEqual(p.stderr.decode(),
                                     "restool: p.bmp: %s; nothing is stored (--force stores it)\n" % reason)
                    self.assertEqual(read(self.path("r.res")), before)
                # --force stores exactly what the builder stores, with a warning.
                if os.path.exists(self.path("b.res")):
                    os.remove(self.path("b.res"))
                want = self.builder("b.res", b"1\nx\np.bmp\n\n4\n\n")
                if os.path.exists(self.path("f.res")):
                    os.remove(self.path("f.res"))
                p = self.ok("add-icon", "f.res", "x", "p.bmp", "--force")
                self.assertEqual(p.stderr.decode(),
                                 "restool: p.bmp: warning: %s; --force stores it all the same\n" % reason)
                self.assertEqual(read(self.path("f.res")), want)

    def test_check_export_show_and_gallery_agree_on_refused_pictures(self):
        """Short pixel data is damage that export, show and gallery refuse;
        the other kinds are notes, and check exits 0."""
        for what, data, reason in UNSHOWN + SHORT:
            self.write("p.bmp", data)
            self.ok("add-icon", "f.res", what, "p.bmp", "--force")
        # A record after them, so that short data would be read from it.
        self.ok("add-icon", "f.res", "zz", "smiley16.bmp")
        p = self.tool("check", "f.res")
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 1, out)
        self.assertTrue(out.endswith("f.res: damaged, %d faults\n" % len(SHORT)), out)
        self.assertEqual(self.tool("gallery", "f.res", "-o", "g").returncode, 0)
        with open(self.path("g/index.html"), encoding="utf-8") as f:
            page = f.read()
        for what, _, reason in UNSHOWN + SHORT:
            with self.subTest(what=what):
                damage = what in [w for w, _, _ in SHORT]
                line = "entry %s: its picture %s: %s" % (quoted(what), "is short" if damage else "is not shown", reason)
                lines = [l for l in out.splitlines() if quoted(what) in l]
                if what in ("top-down run-length",):
                    self.assertTrue(any("does not load" in l and ": note: " in l for l in lines), lines)
                else:
                    self.assertTrue(any(l.endswith(line) and (": note: " in l) != damage for l in lines), (line, lines))
                e = self.tool("export", "f.res", what, "-o", "o.png")
                s = self.tool("show", "f.res", what)
                if damage:
                    for q in (e, s):
                        self.assertEqual(q.returncode, 1)
                        self.assertEqual(q.stderr.decode(), 'restool: f.res: entry "%s": its picture is short: %s '
                                         "(see restool check)%s\n" % (what, reason, "; nothing is written" if q is e else ""))
                    self.assertFalse(os.path.exists(self.path("o.png")))
                    self.assertIn("no picture: its picture is short", page.split(what, 1)[1].split("</tr>")[0])
                if os.path.exists(self.path("o.png")):
                    os.remove(self.path("o.png"))

    def test_builder_warns_and_stores(self):
        self.write("p.bmp", SHORT[0][1])
        self.write("b.res", b"")
        p = subprocess.run([RESBUILD, "b.res"], input=b"1\nx\np.bmp\n\n4\n\n", capture_output=True, cwd=self.dir,
                           timeout=60)
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"p.bmp: warning: " + SHORT[0][2].encode() + b"; it is stored all the same", p.stderr)
        self.assertIn(b"x", records(read(self.path("b.res"))))


class Buttons(Work):
    def bmpsuite(self, rel):
        return os.path.join(BMPSUITE, rel)

    def test_an_image_that_breaks_the_images_after_it(self):
        """The issue's two buttons: check reports the first image, export,
        show and gallery refuse the button; add-button refuses it without
        --force."""
        cases = [("rgb24", "g/rgb24.bmp", "it has 24 bits per pixel"),
                 ("565", "g/rgb16-565.bmp", "it has 16 bits per pixel")]
        for name, rel, reason in cases:
            with self.subTest(name=name):
                p = self.tool("add-button", "b.res", name, self.bmpsuite(rel), "smiley16.bmp")
                self.assertEqual(p.returncode, 1)
                self.assertIn(reason.encode(), p.stderr)
                p = self.ok("add-button", "b.res", name, self.bmpsuite(rel), "smiley16.bmp", "--force")
                self.assertIn(b"as image 0 of the button it breaks the images after it", p.stderr)
        p = self.tool("check", "b.res")
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 1, out)
        for name, _, reason in cases:
            self.assertIn('entry "%s": image 0 of the button breaks the images after it (%s' % (name, reason), out)
            for args in (["export", "b.res", name, "-o", "o.png"], ["show", "b.res", name]):
                q = self.tool(*args)
                self.assertEqual(q.returncode, 1, args)
                self.assertIn(b"image 0 of the button breaks the images after it", q.stderr)
        self.assertEqual(os.listdir(self.dir).count("o-0.png"), 0)

    def test_run_length_image_size_0_before_another_image(self):
        # The decoder then reads run-length data up to the end of the stream,
        # past the image after it.
        data = bytearray(read(self.bmpsuite("g/pal8rle.bmp")))
        struct.pack_into("<I", data, 34, 0)
        self.write("rle0.bmp", bytes(data))
        self.ok("add-button", "b.res", "last", "smiley16.bmp", "rle0.bmp")  # the last image may
        p = self.tool("add-button", "b.res", "first", "rle0.bmp", "smiley16.bmp")
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"rle0.bmp: as image 0 of the button it breaks the images after it (loading stops", p.stderr)
        self.ok("check", "b.res")

    def test_other_displays_are_noted(self):
        """A button that loads under vga256 may not under a display of fewer
        bits: check notes it, and export refuses it there."""
        self.ok("add-button", "b.res", "four", "smiley16.bmp", "checker8.bmp")
        self.ok("add-button", "b.res", "eight", self.bmpsuite("g/pal8.bmp"), "checker8.bmp")
        out = self.ok("check", "b.res").stdout.decode()
        self.assertIn('note: entry "four": image 0 of the button (4 bits per pixel) is not decoded under the mono '
                      'display, where it breaks the images after it', out)
        self.assertIn('note: entry "eight": image 0 of the button (8 bits per pixel) is not decoded under the mono '
                      'and ega16 displays, where it breaks the images after it', out)
        for name, refused in (("four", ["mono"]), ("eight", ["mono", "ega16"])):
            for display in ("mono", "ega16", "vga256"):
                p = self.tool("export", "b.res", name, "-o", "x.png", "--display", display)
                self.assertEqual(p.returncode, 1 if display in refused else 0, (name, display, p.stderr))

    def test_many_images_and_the_limit(self):
        """No file stays open while a button is made: 100 images with 20
        file descriptors; more than a list holds is refused with the limit."""
        def few_files():
            resource.setrlimit(resource.RLIMIT_NOFILE, (20, 20))
        p = subprocess.run([RESTOOL, "add-button", "m.res", "many"] + ["smiley16.bmp"] * 100, cwd=self.dir,
                           capture_output=True, preexec_fn=few_files, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(struct.unpack_from("<Hhhh", records(read(self.path("m.res")))[b"many"]), (50, 100, 100, 1))
        self.ok("check", "m.res")
        p = self.tool("add-button", "m.res", "more", *(["smiley16.bmp"] * 16381))
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, b"restool: m.res: a button holds at most 16380 images, and 16381 are given; "
                                   b"nothing is stored\n")

    def test_images_that_do_not_load_together(self):
        """A loading program holds a button's pictures side by side: 16380
        images that each load alone outgrow its storage together. add-button
        refuses them as check would call them damaged; --force stores them."""
        images = ["smiley16.bmp"] * 16380
        p = self.tool("add-button", "m.res", "all", *images)
        self.assertEqual(p.returncode, 1)
        self.assertRegex(p.stderr, rb"^restool: smiley16.bmp: as image \d+ of the button it breaks the images after "
                                   rb"it \(its picture does not load: the storage for its rows could not be had\); "
                                   rb"nothing is stored \(--force stores it\)\n$")
        self.assertFalse(os.path.exists(self.path("m.res")))
        p = self.tool("add-button", "m.res", "all", "--force", *images)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(b"warning: as image", p.stderr)
        q = self.tool("check", "m.res")
        self.assertEqual(q.returncode, 1)
        self.assertIn(b"of the button breaks the images after it (its picture does not load: the storage for its "
                      b"rows could not be had)", q.stdout)


class Agreement(Work):
    def test_what_check_passes_exports_and_what_export_refuses_check_reports(self):
        """Every BMP Suite file as an icon and as the first image of a button,
        forced in: for each entry, check's damage means export refuses, and
        an export that fails has a line of check."""
        files = sorted(glob.glob(os.path.join(BMPSUITE, "*", "*.bmp")))
        names = []
        for i, f in enumerate(files):
            for kind, args in (("i", ["add-icon", "a.res", "i%d" % i, f]),
                               ("b", ["add-button", "a.res", "b%d" % i, f, "smiley16.bmp"])):
                if self.tool(*args).returncode == 0 or self.tool(*args, "--force").returncode == 0:
                    names.append(args[2])
        self.assertGreater(len(names), 150)
        out = self.tool("check", "a.res").stdout.decode().splitlines()
        for name in names:
            with self.subTest(name=name):
                lines = [l for l in out if ('entry "%s"' % name) in l]
                damaged = any(": note: " not in l for l in lines)
                p = self.tool("export", "a.res", name, "-o", "x.png")
                if damaged:
                    self.assertEqual(p.returncode, 1, lines)
                    self.assertIn(b"(see restool check)", p.stderr)
                if p.returncode != 0:
                    self.assertTrue(lines, p.stderr)
                if os.path.exists(self.path("x.png")):
                    os.remove(self.path("x.png"))


class Raw(Work):
    def test_raw_rows_under_the_display(self):
        self.write("cut.raw", struct.pack("<HH", 7, 32766))  # 8 x 32767, no rows
        self.write("mono.raw", struct.pack("<HH", 15, 2) + bytes(6) + struct.pack("<H", 2))  # 16 x 3: 2 bytes a row
        cases = [(["cut.raw"], "its 8 x 32767 rows need 262136 bytes under the vga256 display, and it holds 0"),
                 (["cut.raw", "--display", "mono"], "its 8 x 32767 rows need 32767 bytes under the mono display, "
                                                    "and it holds 0"),
                 (["mono.raw"], "its 16 x 3 rows need 48 bytes under the vga256 display, and it holds 8"),
                 (["mono.raw", "--display", "ega16"], "its 16 x 3 rows need 24 bytes under the ega16 display, "
                                                      "and it holds 8")]
        for args, reason in cases:
            with self.subTest(args=args):
                p = self.tool("add-icon", "r.res", "x", *args, "--raw")
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stderr.decode(), "restool: %s: %s; nothing is stored (--force stores it)\n"
                                 % (args[0], reason))
                self.assertFalse(os.path.exists(self.path("r.res")))
        self.ok("add-icon", "r.res", "mono", "mono.raw", "--raw", "--display", "mono")
        p = self.ok("add-icon", "r.res", "cut", "cut.raw", "--raw", "--force")
        self.assertIn(b"warning: its 8 x 32767 rows need 262136 bytes", p.stderr)
        # check finds the cut picture damaged (its rows do not fit even the
        # mono display's, the narrowest) and notes the picture made for mono;
        # export, show and gallery never draw the bytes after a record.
        p = self.tool("check", "r.res")
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 1, out)
        self.assertIn(': entry "cut": its picture is short: its raw rows need 32767 bytes even under the mono '
                      "display, and the record holds 0\n", out)
        self.assertIn('note: entry "mono": its raw rows need 48 bytes under the vga256 display, and the record holds '
                      "8 (enough for a display of fewer bits)", out)
        self.assertNotIn('entry "mono": GetObject', out)
        cases = [(["export", "r.res", "cut", "-o", "c.png"], "its picture is short"),
                 (["export", "r.res", "cut", "-o", "c.raw", "--raw", "--display", "mono"], "its picture is short"),
                 (["show", "r.res", "cut"], "its picture is short"),
                 (["export", "r.res", "mono", "-o", "c.png"], "its raw rows need 48 bytes under the vga256 display"),
                 (["show", "r.res", "mono", "--display", "ega16"], "its raw rows need 24 bytes under the ega16 display")]
        for args, reason in cases:
            with self.subTest(args=args):
                p = self.tool(*args)
                self.assertEqual(p.returncode, 1, args)
                self.assertIn(reason.encode(), p.stderr)
        self.assertFalse([n for n in os.listdir(self.dir) if n.startswith("c.")])
        self.ok("export", "r.res", "mono", "-o", "m.raw", "--raw", "--display", "mono")
        self.assertEqual(read(self.path("m.raw")), read(self.path("mono.raw")))
        self.ok("gallery", "r.res", "-o", "g")
        with open(self.path("g/index.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertIn("no picture: its picture is short", page)
        self.assertIn("no picture: its raw rows need 48 bytes under the vga256 display", page)


class IndexAndNames(Work):
    def test_a_full_index(self):
        n = 16380
        recs = [(b"%05d" % i, b"\x35\x00\x00\x00") for i in range(n)]
        self.write("full.res", resource_file(recs))
        self.write("i.raw", struct.pack("<HH", 0, 0) + b"\x07\x01\x00")
        before = read(self.path("full.res"))
        for args in (["add-icon", "new", "smiley16.bmp"], ["add-button", "new", "smiley16.bmp"],
                     ["add-cursor", "new", "arrow.cur"], ["add-icon", "new", "i.raw", "--raw"]):
            with self.subTest(args=args):
                p = self.tool(args[0], "full.res", *args[1:])
                self.assertEqual((p.returncode, p.stderr.decode()),
                                 (1, "restool: full.res: the index is full (16380 entries); nothing is stored\n"))
                self.assertEqual(read(self.path("full.res")), before)
        # A name that exists is replaced in a full index.
        self.ok("add-cursor", "full.res", "00000", "arrow.cur")
        self.assertEqual(layout(read(self.path("full.res")))["count"], n)

    def test_a_replaced_name_is_said_and_no_clobber_refuses(self):
        self.ok("add-icon", "r.res", "smiley", "smiley16.bmp")
        self.ok("add-button", "r.res", "btn", "checker8.bmp")
        self.ok("add-cursor", "r.res", "arrow", "arrow.cur")
        sizes = {n: len(r) for n, r in records(read(self.path("r.res"))).items()}
        cases = [(["add-cursor", "smiley", "arrow.cur"], 'replaces the icon "smiley"; its %d bytes' % sizes[b"smiley"]),
                 (["add-icon", "btn", "smiley16.bmp"], 'replaces the button "btn"; its %d bytes' % sizes[b"btn"]),
                 (["add-button", "arrow", "smiley16.bmp"], 'replaces the cursor "arrow"; its %d bytes'
                  % sizes[b"arrow"])]
        for args, said in cases:
            with self.subTest(args=args):
                before = read(self.path("r.res"))
                p = self.tool(args[0], "r.res", *args[1:], "--no-clobber")
                self.assertEqual((p.returncode, p.stderr.decode()),
                                 (1, 'restool: r.res: has an entry named "%s" already (--no-clobber); nothing is '
                                     "stored\n" % args[1]))
                self.assertEqual(read(self.path("r.res")), before)
                p = self.ok(args[0], "r.res", *args[1:])
                self.assertEqual(p.stderr.decode(), "restool: r.res: %s stay dead until compact\n" % said)
        self.assertEqual(self.ok("add-icon", "r.res", "new", "smiley16.bmp").stderr, b"")

    def test_bytes_after_the_back_link(self):
        self.ok("add-icon", "r.res", "smiley", "smiley16.bmp")
        self.ok("add-cursor", "r.res", "arrow", "arrow.cur")
        sound = read(self.path("r.res"))
        tail = b"appended by another tool"
        for args in (["add-cursor", "box", "box8.cur"], ["add-icon", "i", "smiley16.bmp"],
                     ["add-button", "b", "smiley16.bmp"], ["remove", "arrow"], ["compact"]):
            with self.subTest(args=args):
                self.write("r.res", sound + tail)
                p = self.ok("check", "r.res")
                self.assertIn("%d: note: %d bytes follow the back link; a writing command drops them\n"
                              % (len(sound), len(tail)), p.stdout.decode())
                if args[0] == "compact":
                    self.ok("remove", "r.res", "arrow")  # something for compact to do
                    self.write("r.res", read(self.path("r.res")) + tail)
                p = self.ok(args[0], "r.res", *args[1:])
                self.assertEqual(p.stderr.decode().splitlines()[-1],
                                 "restool: r.res: drops the %d bytes that followed its back link" % len(tail))
                data = read(self.path("r.res"))
                self.assertEqual(len(data), layout(data)["data_size"] + 8)
                self.assertNotIn(b"follow the back link", self.ok("check", "r.res").stdout)


class LoadedSize(Work):
    def test_list_shows_what_loading_reads_and_check_notes_the_difference(self):
        icon = bmp(4, 2, 8, 2, rows(4, 2, 8))[14:]
        wide = bytearray(icon)
        struct.pack_into("<ii", wide, 4, 70000, 2147483647)
        self.write("s.res", resource_file([(b"big", struct.pack("<HH", 90, 80) + bytes(wide))]))
        listing = self.ok("list", "s.res").stdout.decode()
        self.assertIn(" 4464 x 1 x 8 bmp\n", listing)
        got = json.loads(self.ok("list", "s.res", "--json").stdout)["entries"][0]
        self.assertEqual((got["width"], got["height"]), (4464, 1))
        p = self.tool("check", "s.res")
        self.assertIn('note: entry "big": its header gives 70000 x 2147483647 pixels, and loading reads 4464 x 1 '
                      "(the low 16 bits)", p.stdout.decode())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=1)
