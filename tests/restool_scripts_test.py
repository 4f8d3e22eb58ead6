#!/usr/bin/env python3
"""Resource scripts: restool build, unpack and list --script, run as users
and Makefiles run them. The round trip over a table of files, the identity
of build with the add commands, script errors with their lines, the
depfile read by make, and the folder rules of unpack.

Arguments: the restool binary, the resbuild binary, the source folder."""
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

from restool_test import (BMPSUITE, RESBUILD, RESTOOL, SOURCE, Work, cursor_record, executable, layout, read,
                          records, resource_file)

SAFE_NAME = re.compile(r"^[A-Za-z0-9_-][A-Za-z0-9._-]*$")
DEVICE = re.compile(r"^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\..*)?$", re.I)


def script_lines(text):
    """The statements of a script: comments and blank lines dropped."""
    return [l.split("  #")[0] for l in text.splitlines() if l.strip() and not l.startswith("#")]


def icon_record(bmp):
    """The record that add-icon stores for a BMP file whose bits follow its
    table: 90, 80, the file without its 14-byte file header."""
    return struct.pack("<HH", 90, 80) + bmp[14:]


def button_record(*icons):
    n = len(icons)
    return struct.pack("<Hhhh", 50, n, max(n, 1), 1) + b"".join(icons)


class Scripts(Work):
    def build(self, script, out="out.res", *extra, name="res.txt"):
        if script is not None:
            self.write(name, script.encode() if isinstance(script, str) else script)
        return self.tool("build", name, "-o", out, *extra)

    def built(self, script, out="out.res", *extra, name="res.txt"):
        p = self.build(script, out, *extra, name=name)
        self.assertEqual(p.returncode, 0, p.stderr.decode(errors="replace"))
        return read(self.path(out))

    def bmp(self, rel):
        name = os.path.basename(rel)
        shutil.copy(os.path.join(BMPSUITE, rel), self.path(name))
        return name


class RoundTrip(Scripts):
    """unpack, then build of the script, gives exactly the bytes of compact."""

    def files(self):
        """(label, file bytes) of sound files whose entries share no bytes."""
        out = []
        # Made by the builder: icons, a button, cursors, an empty button.
        out.append(("builder", self.builder(
            "b.res", b"1\nsmiley\nsmiley16.bmp\nstripes\nstripes32.bmp\n\n2\nchecker button\nchecker8.bmp\n"
                     b"smiley16.bmp\n\nempty\n\n\n3\narrow\narrow.cur\nbox\nbox8.cur\n\n4\n\n")))
        # Made by restool, with a replaced entry (dead bytes), more than 8
        # entries and the BMP header forms (12-byte, 124-byte, a gap before
        # the bits, a 24-bit picture, run-length data).
        forms = [self.bmp(r) for r in ("g/pal8os2.bmp", "g/pal8v5.bmp", "q/pal8offs.bmp", "g/rgb24.bmp",
                                       "g/pal8rle.bmp", "g/pal1.bmp", "g/pal8topdown.bmp")]
        self.write("r.raw", struct.pack("<HH", 9, 2) + bytes(range(30)) + struct.pack("<H", 10))
        for i, f in enumerate(forms):
            self.ok("add-icon", "r.res", "form%d" % i, f, "--force")  # 24 bits a pixel: no loader shows it
        self.ok("add-icon", "r.res", "form0", "smiley16.bmp")
        self.ok("add-icon", "r.res", "raw", "r.raw", "--raw")
        self.ok("add-button", "r.res", "btn", "checker8.bmp", forms[0], "smiley16.bmp")
        self.ok("add-cursor", "r.res", "arrow", "arrow.cur")
        self.ok("remove", "r.res", "form3")
        out.append(("restool", read(self.path("r.res"))))
        # An executable in front, and a block of another kind after it.
        block = b"FBXX" + struct.pack("<i", 5) + b"12345"
        out.append(("prefix", resource_file([(b"a", cursor_record()), (b"b", b"\x35\x00\x02\x00hi")],
                                            prefix=executable(3, 7) + block)))
        # Every stored type, and lists that are not buttons.
        smiley = read(self.path("smiley16.bmp"))
        out.append(("types", resource_file([
            (b"nil", b"\x00\x00"),
            (b"data", struct.pack("<HH", 53, 3) + b"xyz"),
            (b"prefixed", struct.pack("<Hhhh", 51, 2, 2, 1) + b"\x02AB\x01C" + b"\x00"),
            (b"terminated", struct.pack("<Hhhh", 69, 1, 4, 2) + struct.pack("<H", 2) + b"hi" + b"\x01"),
            (b"list of data", struct.pack("<Hhhh", 50, 2, 2, 1) + struct.pack("<HH", 53, 1) + b"!" + b"\x00\x00"),
            (b"list grown by 2", button_record(icon_record(smiley))[:6] + struct.pack("<h", 2) + icon_record(smiley)),
            (b"empty button", button_record()),
            (b"button", button_record(icon_record(smiley), icon_record(smiley))),
            (b"cursor", cursor_record(16, 16, 3, 4)),
            (b"cursor 8", cursor_record(8, 8, 65535, 32768)),
            (b"cursor with a tail", cursor_record(8, 8) + b"tail"),
            (b"icon", icon_record(smiley)),
            (b"icon with a tail", icon_record(smiley) + b"\x00tail"),
            (b"raw", struct.pack("<HHHH", 90, 81, 1, 0) + b"ab\x02\x00"),
        ], capacity=20, grow=-3)))
        # Names with awkward bytes, names that differ only in case, device
        # names, names that clash with the script's own files or with each
        # other's made-safe forms, and the longest name.
        names = [b"a/b", b"CON", b"con.txt", b"Smiley", b"smiley", b"r\xc3\xa9sum\xc3\xa9", b"\x00\x01\xff",
                 b"\"#\\", b" spaces ", b"x" * 255, b"resources", b"prefix", b"a?b", b"a*b", b"ok", b"ok-1",
                 b".hidden", b"-", b"LPT1", b"nul.", b"ok_2f5d3c44", b"Ok-1"]
        recs = []
        for i, n in enumerate(names):
            if n == b"ok":
                recs.append((n, button_record(icon_record(smiley))))
            elif i % 2:
                recs.append((n, icon_record(smiley)))
            else:
                recs.append((n, cursor_record(8, 8, i, i)))
        out.append(("names", resource_file(recs)))
        out.append(("empty file", b""))
        out.append(("index only", resource_file([], capacity=0)))
        return out

    def test_round_trip(self):
        for label, data in self.files():
            with self.subTest(label):
                self.write("f.res", data)
                self.ok("check", "f.res")
                shutil.rmtree(self.path("u"), ignore_errors=True)
                p = self.ok("unpack", "f.res", "-o", "u")
                self.assertEqual(p.stderr, b"")
                script = read(self.path("u/resources.txt"))
                self.assertEqual(self.ok("list", "--script", "f.res").stdout, script)
                p = self.ok("build", "u/resources.txt", "-o", "new.res")
                shutil.copy(self.path("f.res"), self.path("c.res"))
                self.ok("compact", "c.res")
                self.assertEqual(read(self.path("new.res")), read(self.path("c.res")))
                # The same file unpacks to the same files, byte for byte.
                shutil.rmtree(self.path("v"), ignore_errors=True)
                self.ok("unpack", "f.res", "-o", "v")
                files = sorted(os.listdir(self.path("u")))
                self.assertEqual(sorted(os.listdir(self.path("v"))), files)
                for f in files:
                    self.assertEqual(read(self.path("u/" + f)), read(self.path("v/" + f)), f)
                # Names that every common file system takes, and no two that
                # differ only in case.
                self.assertEqual(len({f.lower() for f in files}), len(files))
                for f in files:
                    self.assertRegex(f, SAFE_NAME)
                    self.assertNotRegex(f, DEVICE)
                    self.assertLessEqual(len(f), 100)

    def test_lines_of_each_kind(self):
        """Each entry gets the line of its kind where that builds back exactly,
        else a record; entries come in the order of their positions."""
        files = dict(self.files())
        self.write("t.res", files["types"])
        text = self.ok("list", "--script", "t.res").stdout.decode()
        got = [l.split()[:2] for l in script_lines(text)]
        self.assertEqual(got, [
            ["index", "capacity"], ["record", "nil"], ["record", "data"], ["record", "prefixed"],
            ["record", "terminated"], ["record", '"list'], ["record", '"list'], ["button", '"empty'],
            ["button", "button"], ["cursor", "cursor"], ["cursor", '"cursor'], ["record", '"cursor'],
            ["icon", "icon"], ["icon", '"icon'], ["raw", "raw"]])
        self.assertIn("index capacity 20 grow-by -3\n", text)
        self.write("p.res", files["prefix"])
        text = self.ok("list", "--script", "p.res").stdout.decode()
        self.assertEqual(script_lines(text)[:2], ["prefix prefix.exe", "index capacity 2 grow-by 8"])
        self.assertEqual(self.ok("list", "--script", "p.res").stdout, text.encode())
        # A 0-byte file: comments only.
        self.write("e.res", b"")
        self.assertEqual(script_lines(self.ok("list", "--script", "e.res").stdout.decode()), [])
        # Awkward names are quoted with escapes and read back as they were.
        self.write("n.res", files["names"])
        text = self.ok("list", "--script", "n.res").stdout.decode("utf-8")
        self.assertIn('cursor "\\x00\\x01\\xff" ', text)
        self.assertIn('"\\"#\\\\"', text)
        self.assertIn('"résumé"', text)

    def test_entries_that_share_bytes(self):
        data = resource_file([(b"a", b"\x35\x00\x02\x00hi"), (b"b", cursor_record(8, 8))])
        d = bytearray(data)
        struct.pack_into("<i", d, layout(data)["entries"][1][3], 12)  # b's record now begins at a's
        self.write("s.res", bytes(d))
        self.ok("check", "s.res")
        p = self.ok("unpack", "s.res", "-o", "u")
        self.assertIn(b"note: entry \"b\" shares bytes with \"a\"", p.stderr)
        self.assertIn("# note: the record of \"b\" shares bytes", read(self.path("u/resources.txt")).decode())
        self.ok("build", "u/resources.txt", "-o", "new.res")
        self.ok("check", "new.res")
        got = records(read(self.path("new.res")))
        self.assertEqual(got, records(bytes(d)))
        self.assertEqual(len(layout(read(self.path("new.res")))["entries"]), 2)


class Identity(Scripts):
    """Without prefix and index lines, build gives the bytes of the add
    commands run in script order on an empty file."""

    def test_build_equals_the_add_commands(self):
        os2 = self.bmp("g/pal8os2.bmp")
        self.write("r.raw", struct.pack("<HH", 9, 2) + bytes(range(30)) + struct.pack("<H", 10))
        cases = [
            ("icon smiley smiley16.bmp\n", [["add-icon", "smiley", "smiley16.bmp"]]),
            ("raw r r.raw\nicon \"two words\" %s\n" % os2,
             [["add-icon", "r", "r.raw", "--raw"], ["add-icon", "two words", os2]]),
            ("button empty\nbutton one checker8.bmp\nbutton three checker8.bmp smiley16.bmp %s\n" % os2,
             [["add-button", "empty"], ["add-button", "one", "checker8.bmp"],
              ["add-button", "three", "checker8.bmp", "smiley16.bmp", os2]]),
            ("cursor arrow arrow.cur\ncursor box box8.cur  # a comment\n",
             [["add-cursor", "arrow", "arrow.cur"], ["add-cursor", "box", "box8.cur"]]),
            # More than 8 entries (the index grows to 16), names out of key order.
            ("".join("icon n%d smiley16.bmp\n" % (9 - i) for i in range(10)),
             [["add-icon", "n%d" % (9 - i), "smiley16.bmp"] for i in range(10)]),
        ]
        for i, (script, runs) in enumerate(cases):
            with self.subTest(i):
                for args in runs:
                    self.ok(args[0], "a%d.res" % i, *args[1:])
                self.assertEqual(self.built(script, "b%d.res" % i), read(self.path("a%d.res" % i)))
                # The same script gives the same bytes again, over the file it made.
                self.assertEqual(self.built(script, "b%d.res" % i), read(self.path("a%d.res" % i)))

    def test_force_applies_to_every_entry(self):
        """--force stores what it stores for the add commands, as long as check
        would not call the file damaged: a picture that no loader shows is
        only noted by check, a button image that breaks the images after it
        is damage."""
        rgb = self.bmp("g/rgb24.bmp")
        self.write("tail.bmp", read(self.path("smiley16.bmp")) + bytes(8))
        self.write("mono.raw", struct.pack("<HH", 9, 2) + bytes(8))  # rows enough for mono only
        self.ok("add-icon", "a.res", "x", rgb, "--force")
        self.ok("add-icon", "a.res", "r", "mono.raw", "--raw", "--force")
        script = "icon x %s\nraw r mono.raw\n" % rgb
        p = self.build(script, "b.res")
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"res.txt:1: rgb24.bmp: it has 24 bits per pixel; loading shows 1, 2, 4 and 8 (--force stores it)",
                      p.stderr)
        self.assertIn(b"res.txt:2: mono.raw: its 10 x 3 rows need 30 bytes under the vga256 display, and it holds 8 "
                      b"(--force stores it)", p.stderr)
        p = self.build(script, "b.res", "--force")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read(self.path("b.res")), read(self.path("a.res")))
        err = p.stderr.decode()
        self.assertIn("res.txt:1: rgb24.bmp: warning: it has 24 bits per pixel", err)
        self.assertIn("res.txt:2: mono.raw: warning: its 10 x 3 rows need 30 bytes", err)
        p = self.build("button b tail.bmp smiley16.bmp\n", "c.res", "--force")
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"res.txt:1: tail.bmp: warning: as image 0 of the button it breaks the images after it", p.stderr)
        self.assertIn(b"res.txt:1: tail.bmp, smiley16.bmp: stored, it would be damaged: entry \"b\": image 0 of the "
                      b"button breaks the images after it", p.stderr)
        self.assertFalse(os.path.exists(self.path("c.res")))

    def test_png_pictures_under_the_picture_options(self):
        import png_forms
        pixels = [[(x * 16, y * 16, (x * y) & 0xFF, 255 if (x + y) % 5 else 0) for x in range(16)] for y in range(16)]
        self.write("p.png", png_forms.png(pixels, png_forms.RGBA, 8))
        clear, black, white, inverted = (0, 0, 0, 0), (0, 0, 0, 255), (255, 255, 255, 255), (255, 0, 255, 255)
        kinds = [clear, black, white, inverted]
        cursor = [[kinds[(x + 2 * y) % 4] for x in range(16)] for y in range(16)]
        self.write("c.png", png_forms.png(cursor, png_forms.RGBA, 8, texts=[("HotSpot", "3,4")]))
        self.write("pal.bin", bytes((i * 7 + c) % 64 for i in range(256) for c in range(3)))
        script = "icon i p.png\nbutton b p.png smiley16.bmp p.png\ncursor c c.png\ncursor d c.png hot-spot -2,9\n"
        for i, options in enumerate([[], ["--display", "ega16", "--dither", "none"],
                                     ["--display", "mono", "--background", "#ff8000"], ["--palette", "pal.bin"]]):
            with self.subTest(options=options):
                res = "a%d.res" % i
                self.ok("add-icon", res, "i", "p.png", *options)
                self.ok("add-button", res, "b", "p.png", "smiley16.bmp", "p.png", *options)
                self.ok("add-cursor", res, "c", "c.png")
                self.ok("add-cursor", res, "d", "c.png", "--hot-spot", "-2,9")
                self.assertEqual(self.built(script, "b%d.res" % i, *options), read(self.path(res)))

    def test_hot_spot_record_and_index_lines(self):
        cur = bytearray(read(self.path("arrow.cur")))
        struct.pack_into("<HH", cur, 4, 65535, 7)
        self.write("moved.cur", bytes(cur))
        self.ok("add-cursor", "a.res", "arrow", "moved.cur")
        self.write("blob.bin", b"\x35\x00\x03\x00abc")
        self.ok("add-icon", "a.res", "x", "smiley16.bmp")
        want = bytearray(read(self.path("a.res")))
        recs = records(bytes(want))
        got = self.built("cursor arrow arrow.cur hot-spot -1,7\nicon x smiley16.bmp\n")
        self.assertEqual(got, bytes(want))
        # A record's bytes are stored as they are.
        got = self.built("record blob blob.bin\n")
        self.assertEqual(records(got), {b"blob": b"\x35\x00\x03\x00abc"})
        # The index line sets only the capacity, the growth step and the
        # duplicates byte.
        got = self.built("index capacity 64 grow-by -16 duplicates 1\ncursor arrow arrow.cur hot-spot 65535,7\n"
                         "icon x smiley16.bmp\n")
        lay = layout(got)
        struct.pack_into("<hh", want, layout(bytes(want))["index_offset"] + 2, 64, -16)
        want[layout(bytes(want))["data_size"] - 1] = 1
        self.assertEqual(got, bytes(want))
        self.assertEqual((lay["capacity"], lay["grow"], lay["allow"]), (64, -16, 1))
        self.assertEqual(records(got), recs)

    def test_empty_scripts_and_prefix(self):
        self.assertEqual(self.built("# nothing\n\n"), b"")
        self.assertEqual(self.built("index capacity 0 grow-by 8\n"), resource_file([], capacity=0))
        exe = executable(2, 300)
        self.write("game.exe", exe)
        self.assertEqual(self.built("prefix game.exe\n", "p1.res"), exe)
        got = self.built("prefix game.exe\ncursor arrow arrow.cur\n", "p2.res")
        self.ok("add-cursor", "plain.res", "arrow", "arrow.cur")
        self.assertEqual(got, exe + read(self.path("plain.res")))
        self.ok("check", "p2.res")


class Errors(Scripts):
    """Every fault is named with its line; FILE is left as it was."""

    def test_script_errors(self):
        self.write("text.bmp", b"not a picture\n" * 4)
        self.write("short.cur", bytes(71))
        self.write("odd.bin", b"\x07\x00xyz")
        self.write("tiny.raw", b"abc")
        self.write("empty.bin", b"")
        self.write("tail.bmp", read(self.path("smiley16.bmp")) + bytes(8))
        self.write("bad icon.bin", struct.pack("<HH", 90, 77) + bytes(40))
        self.write("holds.exe", executable() + resource_file([(b"a", b"\x00\x00")]))
        self.write("overlay.exe", executable() + b"an overlay after the image")
        cases = [
            ("picture a smiley16.bmp\n", 1, "unknown statement \"picture\""),
            ("# first\nicon a\n", 2, "an icon line is: icon NAME PATH"),
            ("icon a smiley16.bmp extra\n", 1, "an icon line is"),
            ('icon "a b smiley16.bmp\n', 1, "a quoted token is not closed"),
            ('icon "a\\q" smiley16.bmp\n', 1, "unknown escape \\q"),
            ('icon "a\\x4" smiley16.bmp\n', 1, "\\x in a quoted token needs two hexadecimal digits"),
            ('icon a"b smiley16.bmp\n', 1, "a '\"' inside a token"),
            ('icon "a"b smiley16.bmp\n', 1, "a quoted token must be followed by a blank"),
            ('"icon" a smiley16.bmp\n', 1, "a statement begins with a keyword"),
            ('icon "" smiley16.bmp\n', 1, "a name has 1 to 255 bytes, this one 0"),
            ("icon %s smiley16.bmp\n" % ("n" * 256), 1, "a name has 1 to 255 bytes, this one 256"),
            ('icon a ""\n', 1, "an empty path"),
            ("icon a smiley16.bmp\n\ncursor b arrow.cur\nicon a checker8.bmp\n", 4,
             "the name \"a\" is used on line 1 already"),
            ("icon a smiley16.bmp\nprefix holds.exe\n", 2, "the prefix line must come before every entry"),
            ("prefix a\nprefix b\n", 2, "a second prefix line (the first is line 1)"),
            ("index capacity 8 grow-by 8\nindex capacity 8 grow-by 8\n", 2, "a second index line"),
            ("icon a smiley16.bmp\nindex capacity 8 grow-by 8\n", 2, "the index line must come before every entry"),
            ("index capacity 16381 grow-by 8\n", 1, "the index's capacity 16381 is not a number from 0 to 16380"),
            ("index capacity 8 grow-by 40000\n", 1, "the index's grow-by 40000 is not a number from -32768 to 32767"),
            ("index capacity 8 grow-by 8 duplicates 256\n", 1, "the index's duplicates 256 is not a number from 0 to 255"),
            ("index capacity 8\n", 1, "an index line is: index capacity N grow-by N [duplicates N]"),
            ("index capacity 8 grow-by 8 capacity 9\n", 1, "unexpected capacity in the index line"),
            ("index capacity x8 grow-by 8\n", 1, "the index's capacity x8 is not a number"),
            ("index capacity 1 grow-by 8\nicon a smiley16.bmp\nicon b smiley16.bmp\n", 1,
             "the index's capacity 1 is below the 2 entries"),
            ("cursor c arrow.cur hot-spot 65536,0\n", 1, "the hot spot 65536,0 is not X,Y"),
            ("cursor c arrow.cur hot-spot 1\n", 1, "the hot spot 1 is not X,Y"),
            ("cursor c arrow.cur hotspot 1,2\n", 1, "a cursor line is: cursor NAME PATH [hot-spot X,Y]"),
            ("icon a smiley16.bmp\nicon b missing.bmp\n", 2, "missing.bmp: cannot read it (No such file"),
            ("icon a text.bmp\n", 1, "text.bmp: not a BMP file"),
            ("button b smiley16.bmp text.bmp\n", 1, "text.bmp: not a BMP file"),
            ("cursor c short.cur\n", 1, "short.cur: a cursor file holds 72 bytes, this one 71"),
            ("raw r short.cur\nraw s odd.bin\n", 2,
             "odd.bin: its 8 x 31097 rows need 248776 bytes under the vga256 display, and it holds 1 "
             "(--force stores it)"),
            ("icon a %s\n" % self.bmp("g/rgb24.bmp"), 1,
             "rgb24.bmp: it has 24 bits per pixel; loading shows 1, 2, 4 and 8 (--force stores it)"),
            ("button b smiley16.bmp tail.bmp checker8.bmp\n", 1,
             "tail.bmp: as image 1 of the button it breaks the images after it (loading stops 8 bytes before its end) "
             "(--force stores it)"),
            ("raw r tiny.raw\n", 1, "tiny.raw: a raw device-image file holds at least 4 bytes, this one 3"),
            ("record r odd.bin\n", 1, "odd.bin: its first two bytes are the type id 7"),
            ("record r tiny.raw\nrecord e empty.bin\n", 2, "empty.bin: a record holds at least its 2-byte type id, "
             "this one 0 bytes"),
            ("icon a smiley16.bmp\nrecord i \"bad icon.bin\"\n", 2,
             "bad icon.bin: stored, it would be damaged: entry \"i\": GetObject fails"),
            ("prefix holds.exe\n", 1, "holds.exe: it holds resource data already"),
            ("prefix overlay.exe\nicon a smiley16.bmp\n", 1, "overlay.exe: the opening scan of a resource file stops"),
            ("prefix missing.exe\n", 1, "missing.exe: cannot read it"),
        ]
        self.write("old.res", resource_file([(b"old", b"\x00\x00")]))
        before = read(self.path("old.res"))
        for script, line, text in cases:
            with self.subTest(script=script):
                p = self.build(script, "new.res")
                err = p.stderr.decode(errors="replace")
                self.assertEqual(p.returncode, 1, err)
                self.assertIn("restool: res.txt:%d: %s" % (line, text), err)
                self.assertFalse(os.path.exists(self.path("new.res")))
                p = self.build(None, "old.res")
                self.assertEqual(p.returncode, 1)
                self.assertEqual(read(self.path("old.res")), before)
                self.assertEqual([n for n in self.listing() if n.startswith(".")], [])

    def test_every_fault_is_reported_at_once(self):
        p = self.build("icon a missing1.bmp\ncursor b missing2.cur\nicon c smiley16.bmp\nbutton d missing3.bmp\n")
        err = p.stderr.decode()
        self.assertEqual(p.returncode, 1)
        for line, name in ((1, "missing1.bmp"), (2, "missing2.cur"), (4, "missing3.bmp")):
            self.assertIn("res.txt:%d: %s: cannot read it" % (line, name), err)
        self.assertIn("res.txt: 3 faults; out.res is left as it was", err)

    def test_usage_and_unreadable_scripts(self):
        self.assertEqual(self.tool("build", "res.txt").returncode, 2)  # no -o
        self.assertEqual(self.tool("build", "-o", "x.res").returncode, 2)
        self.assertEqual(self.tool("unpack", "x.res").returncode, 2)
        p = self.tool("build", "missing.txt", "-o", "x.res")
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"missing.txt: cannot read it", p.stderr)
        self.assertFalse(os.path.exists(self.path("x.res")))

    def test_the_list_limit(self):
        self.write("nil.bin", b"\x00\x00")
        lines = "".join("record n%d nil.bin\n" % i for i in range(16380))
        got = self.built("# many\n" + lines)
        self.assertEqual(layout(got)["count"], 16380)
        self.assertEqual(layout(got)["capacity"], 16380)
        p = self.build("# many\n" + lines + "record one-more nil.bin\nrecord two-more nil.bin\n", "x.res")
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"res.txt:16382: entry 16381: a resource file holds at most 16380 entries", p.stderr)
        self.assertNotIn(b"res.txt:16381:", p.stderr)


class FileRules(Scripts):
    def test_what_file_may_be(self):
        script = "icon smiley smiley16.bmp\n"
        want = self.built(script, "want.res")
        # Missing, empty, a resource file, a damaged resource file: replaced.
        for before in (None, b"", resource_file([(b"old", b"\x00\x00")]), resource_file([(b"old", b"\x00\x00")])[:-3]):
            if before is not None:
                self.write("f.res", before)
            elif os.path.exists(self.path("f.res")):
                os.unlink(self.path("f.res"))
            self.assertEqual(self.built(script, "f.res"), want)
        # Any other file is left alone unless --force is given.
        exe = executable()
        for other in (exe, b"some text that is not a resource file\n"):
            self.write("f.res", other)
            p = self.build(script, "f.res")
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"f.res: not a resource file", p.stderr)
            self.assertEqual(read(self.path("f.res")), other)
            self.assertEqual(self.built(script, "f.res", "--force"), want)
        self.assertEqual([n for n in self.listing() if n.startswith(".")], [])

    def test_a_file_held_by_another_writer_is_left_alone(self):
        import fcntl
        self.write("f.res", b"")
        with open(self.path("f.res"), "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            p = self.build("icon smiley smiley16.bmp\n", "f.res", "--wait", "0")
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"f.res", p.stderr)
        self.assertEqual(read(self.path("f.res")), b"")

    def test_paths_are_relative_to_the_script(self):
        os.makedirs(self.path("sub/art"))
        shutil.copy(self.path("smiley16.bmp"), self.path("sub/art/s.bmp"))
        self.write("sub/res.txt", b"icon s art/s.bmp\ncursor c %s\n" % self.path("arrow.cur").encode())
        p = self.tool("build", "sub/res.txt", "-o", "out.res", "--depfile", "out.d")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read(self.path("out.d")).decode(),
                         "out.res: sub/res.txt \\\n  sub/art/s.bmp \\\n  %s\n" % self.path("arrow.cur"))


class Depfile(Scripts):
    """The rule is read by make as it was meant: every input is a
    prerequisite of FILE, names with blanks, '#', '$' and backslashes
    included."""

    def test_make_reads_the_rule(self):
        folder = "in dir #1"
        names = ["plain.bmp", "with space.bmp", "hash#.bmp", "dollar$x.bmp", "back\\ slash.bmp", "tab\t.bmp",
                 "two  spaces.bmp", "end\\\\ slash.bmp"]
        os.makedirs(self.path(folder))
        for n in names:
            shutil.copy(self.path("smiley16.bmp"), os.path.join(self.path(folder), n))
        script = "".join('icon n%d "%s"\n' % (i, n.replace("\\", "\\\\").replace("\t", "\\x09"))
                         for i, n in enumerate(names))
        script_path = os.path.join(folder, "my res.txt")
        self.write(script_path, script.encode())
        out = "out $file#.res"
        p = self.tool("build", script_path, "-o", out, "--depfile", "out.d")
        self.assertEqual(p.returncode, 0, p.stderr)

        # A Makefile that takes the rule and gives .res files a recipe, as a
        # project's Makefile would.
        self.write("Makefile", b"include out.d\n%.res:\n\t@true\n")

        def make():
            return subprocess.run(["make", "-q", out], cwd=self.dir, capture_output=True)

        # Up to date now; out of date once an input is newer than FILE.
        self.assertEqual(make().returncode, 0, make().stderr)
        inputs = [script_path] + [os.path.join(folder, n) for n in names]
        os.utime(self.path(inputs[-1]), (os.path.getmtime(self.path(out)) + 100,) * 2)
        self.assertEqual(make().returncode, 1)
        # Each input is a prerequisite under its exact name: without it,
        # make names it as missing.
        for path in inputs:
            os.rename(self.path(path), self.path("away"))
            p = make()
            self.assertEqual(p.returncode, 2, path)
            self.assertIn(("No rule to make target '%s'" % path).encode(), p.stderr)
            os.rename(self.path("away"), self.path(path))

    def test_a_path_that_no_rule_holds(self):
        os.makedirs(self.path("a\nb"))
        shutil.copy(self.path("smiley16.bmp"), self.path("a\nb/s.bmp"))
        p = self.build('icon s "a\\x0ab/s.bmp"\n', "f.res", "--depfile", "f.d")
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"line break", p.stderr)
        self.assertFalse(os.path.exists(self.path("f.res")))
        self.assertFalse(os.path.exists(self.path("f.d")))


class UnpackFolders(Scripts):
    def fixture(self):
        self.ok("add-icon", "f.res", "smiley", "smiley16.bmp")
        self.ok("add-cursor", "f.res", "arrow", "arrow.cur")

    def test_a_planted_link_is_replaced_never_written_through(self):
        self.fixture()
        self.write("victim", b"precious")
        os.mkdir(self.path("u"))
        os.symlink(self.path("victim"), self.path("u/smiley.bmp"))
        os.symlink(self.path("victim"), self.path("u/resources.txt"))
        os.symlink(self.path("nowhere"), self.path("u/arrow.cur"))
        p = self.tool("unpack", "f.res", "-o", "u")
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"u: the folder is not empty", p.stderr)
        self.assertTrue(os.path.islink(self.path("u/smiley.bmp")))
        self.ok("unpack", "f.res", "-o", "u", "--force")
        self.assertEqual(read(self.path("victim")), b"precious")
        self.assertFalse(os.path.exists(self.path("nowhere")))
        for name in ("smiley.bmp", "resources.txt", "arrow.cur"):
            self.assertFalse(os.path.islink(self.path("u/" + name)), name)
        self.assertEqual(read(self.path("u/arrow.cur")), read(self.path("arrow.cur")))
        self.assertEqual([n for n in os.listdir(self.path("u")) if n.startswith(".")], [])

    def test_folders(self):
        self.fixture()
        self.ok("unpack", "f.res", "-o", "a/b/c")  # made when missing
        self.assertEqual(sorted(os.listdir(self.path("a/b/c"))), ["arrow.cur", "resources.txt", "smiley.bmp"])
        self.write("file", b"x")
        self.assertEqual(self.tool("unpack", "f.res", "-o", "file").returncode, 1)
        shutil.copy(self.path("f.res"), self.path("a/b/c/resources.txt"))
        p = self.tool("unpack", "a/b/c/resources.txt", "-o", "a/b/c", "--force")
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"resources.txt: is the resource file itself; nothing is written", p.stderr)
        self.assertEqual(read(self.path("a/b/c/resources.txt")), read(self.path("f.res")))
        os.makedirs(self.path("d/smiley.bmp"))  # a folder where a file goes
        p = self.tool("unpack", "f.res", "-o", "d", "--force")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(os.listdir(self.path("d")), ["smiley.bmp"])

    def test_damaged_files(self):
        good = resource_file([(b"a", cursor_record(8, 8)), (b"b", b"\x35\x00\x02\x00hi"), (b"c", b"\x07\x00")])
        self.write("d.res", good)
        p = self.tool("unpack", "d.res", "-o", "u")
        err = p.stderr.decode()
        self.assertEqual(p.returncode, 1)
        self.assertIn("restool: d.res: %d: entry \"c\": type id 7 is not a known record type" % (12 + 26 + 6), err)
        self.assertIn("d.res: damaged, 1 fault; the entries that could be read are unpacked", err)
        self.assertEqual(sorted(os.listdir(self.path("u"))), ["a.cur", "b.bin", "c.bin", "resources.txt"])
        p = self.tool("list", "--script", "d.res")
        self.assertEqual(p.returncode, 1)
        self.assertIn("d.res: damaged, 1 fault; the entries that could be read are listed", p.stderr.decode())
        self.assertEqual(p.stdout, read(self.path("u/resources.txt")))
        # A record outside the file is left out with a comment.
        d = bytearray(good)
        struct.pack_into("<i", d, layout(good)["entries"][0][3], 100000)
        self.write("o.res", bytes(d))
        p = self.tool("list", "--script", "o.res")
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"# not unpacked: \"a\"", p.stdout)
        # Not a resource file at all.
        self.write("t.res", b"hello, world")
        p = self.tool("unpack", "t.res", "-o", "t")
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"no resource header", p.stderr)


class Documents(Scripts):
    """The scripts and the Makefile that the README and docs/scripts.md show
    work as they say."""

    def blocks(self, document, lang=""):
        text = read(os.path.join(SOURCE, document)).decode()
        return [body for kind, body in re.findall(r"```(\w*)\n(.*?)```", text, re.S) if kind == lang]

    def inputs_for(self, script):
        """Makes a fitting file for every path of every line."""
        import png_forms
        smiley = read(self.path("smiley16.bmp"))
        for line in script.splitlines():
            words = line.split("#")[0].split()
            if not words:
                continue
            kind, paths = words[0], words[2:]
            if kind == "prefix":
                paths = words[1:]
            if kind == "cursor" and "hot-spot" in paths:
                paths = paths[:paths.index("hot-spot")]
            if kind == "record":
                paths = paths[-1:]
            for path in paths:
                os.makedirs(os.path.dirname(self.path(path)) or self.dir, exist_ok=True)
                if kind == "prefix":
                    data = executable()
                elif kind == "raw":
                    data = struct.pack("<HH", 3, 1) + bytes(8) + struct.pack("<H", 4)
                elif kind == "record":
                    data = struct.pack("<HH", 53, 4) + b"text"
                elif kind == "cursor" and path.endswith(".png"):
                    data = png_forms.png([[(0, 0, 0, 255 * ((x + y) % 2)) for x in range(16)] for y in range(16)],
                                         png_forms.RGBA, 8)
                elif kind == "cursor":
                    data = read(self.path("arrow.cur"))
                elif path.endswith(".png"):
                    data = png_forms.png([[(x * 15, y * 15, 99, 255) for x in range(16)] for y in range(16)],
                                         png_forms.RGBA, 8)
                else:
                    data = smiley
                self.write(path, data)

    def test_the_example_scripts(self):
        scripts = [b for b in self.blocks("docs/scripts.md") if "icon" in b] + \
                  [b for b in self.blocks("README.md") if b.startswith("prefix")]
        self.assertEqual(len(scripts), 2)
        for i, script in enumerate(scripts):
            with self.subTest(i):
                self.inputs_for(script)
                self.built(script, "ex%d.res" % i)
                self.ok("check", "ex%d.res" % i)

    def test_the_readme_makefile(self):
        script = next(b for b in self.blocks("README.md") if b.startswith("icon    ok"))
        makefile = next(b for b in self.blocks("README.md", "make") if "build ui.txt" in b)
        self.write("ui.txt", script.encode())
        self.write("Makefile", makefile.encode())
        for name, source in (("ok.bmp", "smiley16.bmp"), ("cancel.bmp", "checker8.bmp"),
                             ("cancel-down.bmp", "stripes32.bmp"), ("hand.cur", "arrow.cur")):
            shutil.copy(self.path(source), self.path(name))

        def make(*args):
            return subprocess.run(["make", "RESTOOL=" + RESTOOL] + list(args), cwd=self.dir, capture_output=True)

        self.assertEqual(make("ui.res").returncode, 0)
        self.ok("add-icon", "want.res", "ok", "ok.bmp")
        self.ok("add-button", "want.res", "cancel", "cancel.bmp", "cancel-down.bmp")
        self.ok("add-cursor", "want.res", "hand", "hand.cur")
        self.assertEqual(read(self.path("ui.res")), read(self.path("want.res")))
        self.assertEqual(make("-q", "ui.res").returncode, 0)
        later = os.path.getmtime(self.path("ui.res")) + 10
        os.utime(self.path("cancel-down.bmp"), (later, later))
        self.assertEqual(make("-q", "ui.res").returncode, 1)  # a picture changed: built again
        shutil.copy(self.path("smiley16.bmp"), self.path("cancel-down.bmp"))
        os.utime(self.path("cancel-down.bmp"), (later, later))
        self.assertEqual(make("ui.res").returncode, 0)
        self.assertEqual(records(read(self.path("ui.res")))[b"cancel"],
                         button_record(icon_record(read(self.path("cancel.bmp"))),
                                       icon_record(read(self.path("smiley16.bmp")))))
        self.assertEqual(make("list").returncode, 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=1)
