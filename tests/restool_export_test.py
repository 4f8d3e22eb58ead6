#!/usr/bin/python3
"""restool export, show and gallery, run as scripts run them: the PNG and raw
files they write, the terminal text, the machine's storage choices, the
refusals, and the gallery page in headless Chromium.

Run with /usr/bin/python3 (the interpreter that has Pillow)."""
import html
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

from bmpsuite_test import DEFAULT_PALETTE, first_difference  # shared with the BMP Suite test
from png_forms import pack_row  # rows of indices, leftmost in the high bits, as in PNG files

RESTOOL = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/restool")
SOURCE = sys.argv[2] if len(sys.argv) > 2 else "."

EIGHT = lambda c: tuple((v * 255 + 31) // 63 for v in c)  # 6-bit colour to the PNG's 8 bits
RED, GREEN, BLUE, MAGENTA = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 0, 255)
# vga256 entries of the colour cube: 16 + 36r + 6g + b, level 5 is 63.
CUBE = {RED: 196, GREEN: 46, BLUE: 21, (255, 255, 255): 231, (0, 0, 0): 16}


def run(args, **kw):
    p = subprocess.run([RESTOOL] + args, capture_output=True, timeout=120, **kw)
    err = p.stderr.decode(errors="replace")
    assert "Sanitizer" not in err and "runtime error:" not in err, err
    return p


def bmp(width, height, bits, table, pixel, top_down=False):
    """An uncompressed BMP with a 40-byte header; pixel(x, y) is the table
    index of the pixel, y = 0 the top row."""
    data = bytearray()
    order = range(height) if top_down else range(height - 1, -1, -1)
    for y in order:
        row = pack_row([pixel(x, y) for x in range(width)], bits)
        data += row + bytes(-len(row) % 4)
    colours = b"".join(bytes([b, g, r, 0]) for r, g, b in table)
    offset = 14 + 40 + len(colours)
    return (struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
            + struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0, len(data), 0, 0,
                          len(table), 0)
            + colours + bytes(data))


def cursor_file(width, height, hx, hy, first, second):
    pad = lambda b: (bytes(b) + bytes(32))[:32]
    return struct.pack("<HHHH", width, height, hx, hy) + pad(first) + pad(second)


def resource_file(records):
    """A resource file of base 0 holding `records` (name -> record bytes)."""
    body, index = b"", []
    for name in sorted(records, key=lambda n: n.encode("latin-1")):
        index.append((12 + len(body), len(records[name]), name.encode("latin-1")))
        body += records[name]
    index_offset = 12 + len(body)
    idx = struct.pack("<hhh", len(index), max(len(index), 1), 8)
    for pos, size, key in index:
        idx += struct.pack("<iiB", pos, size, len(key)) + key
    idx += b"\x00"
    data_size = index_offset + len(idx)
    return b"FBPR" + struct.pack("<ii", data_size, index_offset) + body + idx + b"FBBL" + struct.pack("<i", data_size + 8)


def png(path):
    with Image.open(path) as im:
        im.load()
        return im.mode, im.size, im.getpalette(), list(im.getdata()), im.info.get("transparency")


class Fixture(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def stored(self, *commands):
        """A resource file made with restool add-* commands."""
        res = self.path("pictures.res")
        for command in commands:
            p = run([command[0], res] + list(command[1:]))
            self.assertEqual(p.returncode, 0, p.stderr)
        return res


class Export(Fixture):
    def test_icon_under_each_display_gives_indices_and_shown_colours(self):
        # 4 bits, 5 x 3: table entries are the default palette's own colours.
        table = [EIGHT(c) for c in DEFAULT_PALETTE]
        pixel = lambda x, y: (x * 3 + y * 5) % 16
        res = self.stored(("add-icon", "i", self.write("i.bmp", bmp(5, 3, 4, table, pixel))))
        want = [pixel(x, y) for y in range(3) for x in range(5)]
        # mono holds 1 bit a pixel: its capacity test refuses 4-bit pixels, which read as zeros.
        cases = [("mono", [(0, 0, 0), (255, 255, 255)], [0] * 15),
                 ("ega16", [EIGHT(c) for c in DEFAULT_PALETTE], want),
                 ("vga256", None, want)]
        for display, shown, pixels in cases:
            with self.subTest(display=display):
                out = self.path(display + ".png")
                p = run(["export", res, "i", "-o", out, "--display", display])
                self.assertEqual(p.returncode, 0, p.stderr)
                mode, size, palette, data, _ = png(out)
                self.assertEqual((mode, size, data), ("P", (5, 3), pixels))
                if shown:
                    self.assertEqual(palette[:3 * len(shown)], [v for c in shown for v in c])
        _, _, palette, _, _ = png(self.path("vga256.png"))
        self.assertEqual(len(palette), 768)
        self.assertEqual(palette[:48], [v for c in DEFAULT_PALETTE for v in EIGHT(c)])
        self.assertEqual(palette[3 * 196:3 * 197], list(RED))
        self.assertEqual(palette[3 * 255:], [243, 243, 243])  # grey 23: (24 * 63 + 12) div 25 = 60

    def test_scale_makes_blocks_and_palette_file_replaces_the_colours(self):
        table = [RED, GREEN, BLUE] + [(0, 0, 0)] * 253
        pixel = lambda x, y: (x + y) % 3
        res = self.stored(("add-icon", "i", self.write("i.bmp", bmp(3, 2, 8, table, pixel))))
        self.assertEqual(run(["export", res, "i", "-o", self.path("1.png")]).returncode, 0)
        p = run(["export", res, "i", "-o", self.path("4.png"), "--scale", "4"])
        self.assertEqual(p.returncode, 0, p.stderr)
        _, size, _, one, _ = png(self.path("1.png"))
        _, size4, _, four, _ = png(self.path("4.png"))
        self.assertEqual(one, [CUBE[table[pixel(x, y)]] for y in range(2) for x in range(3)])
        self.assertEqual(size4, (12, 8))
        self.assertEqual(four, [one[(y // 4) * 3 + x // 4] for y in range(8) for x in range(12)])

        # A JASC-PAL file whose entry 7 is the only pure red, 9 the green, 250 the blue.
        entries = [(128, 128, 128)] * 256
        entries[7], entries[9], entries[250] = RED, GREEN, BLUE
        pal = self.write("p.pal", ("JASC-PAL\r\n0100\r\n256\r\n" + "".join(
            f"{r} {g} {b}\r\n" for r, g, b in entries)).encode())
        p = run(["export", res, "i", "-o", self.path("pal.png"), "--palette", pal])
        self.assertEqual(p.returncode, 0, p.stderr)
        _, _, palette, data, _ = png(self.path("pal.png"))
        self.assertEqual(data, [{0: 7, 1: 9, 2: 250}[pixel(x, y)] for y in range(2) for x in range(3)])
        self.assertEqual(palette[21:24], list(RED))
        self.assertEqual(palette[:3], [130, 130, 130])  # entries 0 to 15 replaced as well: 128 >> 2 = 32
        bad = self.write("bad.pal", bytes([64]) + bytes(767))
        p = run(["export", res, "i", "-o", self.path("bad.png"), "--palette", bad])
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"bad.pal", p.stderr)
        self.assertEqual(p.stderr.count(b"bad.pal"), 1, p.stderr)  # named once, with the reason
        self.assertIn(b"above the 6-bit maximum of 63", p.stderr)
        self.assertFalse(os.path.exists(self.path("bad.png")))

    def test_cursor_png_has_transparency_and_the_four_plane_colours(self):
        # 16 x 2: row 0 walks (first, second) = (0,0), (0,1), (1,0), (1,1) twice, then all (1,0).
        cur = self.write("c.cur", cursor_file(16, 2, 5, 1, [0b00110011, 0xFF, 0x80, 0x00],
                                              [0b01010101, 0x00, 0x00, 0x01]))
        res = self.stored(("add-cursor", "c", cur))
        p = run(["export", res, "c", "-o", self.path("c.png"), "--scale", "2"])
        self.assertEqual(p.returncode, 0, p.stderr)
        mode, size, palette, data, transparency = png(self.path("c.png"))
        self.assertEqual((mode, size), ("P", (32, 4)))
        self.assertEqual(palette[:12], [0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 255])
        self.assertIn(transparency, (0, b"\x00"))
        rows = [[1, 2, 0, 3, 1, 2, 0, 3] + [0] * 8, [0] + [1] * 14 + [2]]
        self.assertEqual(data, [rows[y // 2][x // 2] for y in range(4) for x in range(32)])
        p = run(["export", res, "c", "-o", self.path("c.raw"), "--raw"])
        self.assertEqual(p.returncode, 1)
        self.assertFalse(os.path.exists(self.path("c.raw")))

    def test_button_writes_one_file_per_image_named_from_the_output(self):
        table = [RED, GREEN] + [(0, 0, 0)] * 254
        a = self.write("a.bmp", bmp(2, 2, 8, table, lambda x, y: 0))
        b = self.write("b.bmp", bmp(3, 1, 8, table, lambda x, y: 1))
        res = self.stored(("add-button", "btn", a, b), ("add-button", "none"))
        os.mkdir(self.path("out"))
        for out, names in [("out/b.png", ["out/b-0.png", "out/b-1.png"]), ("out/plain", ["out/plain-0", "out/plain-1"]),
                           ("out/x.y.png", ["out/x.y-0.png", "out/x.y-1.png"])]:
            with self.subTest(out=out):
                p = run(["export", res, "btn", "-o", self.path(out)])
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertFalse(os.path.exists(self.path(out)))
                self.assertEqual(png(self.path(names[0]))[1:4:2], ((2, 2), [CUBE[RED]] * 4))
                self.assertEqual(png(self.path(names[1]))[1:4:2], ((3, 1), [CUBE[GREEN]] * 3))
        p = run(["export", res, "btn", "-o", self.path("r.raw"), "--raw"])
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(self.path("r-1.raw"), "rb") as f:
            self.assertEqual(f.read(), struct.pack("<hh", 2, 0) + bytes([CUBE[GREEN]] * 3) + struct.pack("<H", 3))
        before = sorted(os.listdir(self.tmp))
        p = run(["export", res, "none", "-o", self.path("n.png")])
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"no images", p.stderr)
        self.assertEqual(sorted(os.listdir(self.tmp)), before)

    def test_raw_output_is_the_loaded_device_image(self):
        # 10 x 3 under ega16: RowSize 8 (4 planes of 2 bytes), 4 + 24 + 2 = 30 bytes.
        table = [EIGHT(c) for c in DEFAULT_PALETTE]
        pixel = lambda x, y: (x + 4 * y) % 16
        res = self.stored(("add-icon", "i", self.write("i.bmp", bmp(10, 3, 4, table, pixel))))
        p = run(["export", res, "i", "-o", self.path("e.raw"), "--raw", "--display", "ega16"])
        self.assertEqual(p.returncode, 0, p.stderr)
        rows = b""
        for y in range(3):
            for plane in range(4):
                bits = [(pixel(x, y) >> plane) & 1 for x in range(10)] + [0] * 6
                rows += bytes(int("".join(map(str, bits[k:k + 8])), 2) for k in (0, 8))
        with open(self.path("e.raw"), "rb") as f:
            self.assertEqual(f.read(), bytes([9, 0, 2, 0]) + rows + bytes([8, 0]))
        # vga256: one byte a pixel, RowSize 10; mono: 1 plane of 2 bytes.
        p = run(["export", res, "i", "-o", self.path("v.raw"), "--raw"])
        with open(self.path("v.raw"), "rb") as f:
            self.assertEqual(f.read(), bytes([9, 0, 2, 0]) + bytes(pixel(x, y) for y in range(3) for x in range(10))
                             + bytes([10, 0]))
        # The raw file stored back as a raw icon exports to the same raw file.
        self.stored(("add-icon", "again", self.path("v.raw"), "--raw"))
        p = run(["export", self.path("pictures.res"), "again", "-o", self.path("w.raw"), "--raw"])
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(self.path("v.raw"), "rb") as a, open(self.path("w.raw"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_storage_follows_the_machine_options(self):
        # 240 x 273 at 8 bits is 65520 bytes on vga256: the heap holds it; one
        # row more needs XMS, or EMS when no XMS driver is installed.
        table = [RED, GREEN, BLUE] + [(0, 0, 0)] * 253
        pixel = lambda x, y: (x // 7 + y) % 3
        res = self.stored(("add-icon", "heap", self.write("h.bmp", bmp(240, 273, 8, table, pixel))),
                          ("add-icon", "big", self.write("b.bmp", bmp(240, 274, 8, table, pixel))))
        want = lambda h: [CUBE[table[pixel(x, y)]] for y in range(h) for x in range(240)]
        cases = [
            ("heap", ["--xms-kb", "0"], 0),
            ("big", ["--xms-kb", "0"], 1),                      # no XMS, no EMS
            ("big", ["--xms-kb", "0", "--ems-kb", "80"], 0),    # EMS: five 16 KB pages
            ("big", ["--xms-kb", "0", "--ems-kb", "64"], 1),    # EMS too small
            ("big", ["--xms-kb", "63", "--ems-kb", "1024"], 1), # XMS present but too small: no fall-back
            ("big", ["--xms-kb", "65"], 0),                     # XMS
            ("big", [], 0),                                     # the default machine: 65535 KB of XMS
        ]
        for name, options, code in cases:
            with self.subTest(name=name, options=options):
                out = self.path("s.png")
                if os.path.exists(out):
                    os.remove(out)
                p = run(["export", res, name, "-o", out] + options)
                self.assertEqual(p.returncode, code, p.stderr)
                if code:
                    self.assertIn(b"storage", p.stderr)
                    self.assertFalse(os.path.exists(out))
                else:
                    self.assertIsNone(first_difference(png(out)[3], want(273 if name == "heap" else 274)))


class Refusals(Fixture):
    def test_missing_not_a_picture_or_not_loadable_exit_1_and_write_nothing(self):
        table = [RED] + [(0, 0, 0)] * 255
        good = bmp(2, 2, 8, table, lambda x, y: 0)
        wide = bmp(8192, 1, 8, table, lambda x, y: 0)
        empty = bmp(0, 2, 8, table, lambda x, y: 0)
        body = lambda b: b[14:]  # a record's icon bytes: the BMP without its file header
        res = self.write("r.res", resource_file({
            "data": struct.pack("<HH", 53, 3) + b"abc",
            "nil": b"\x00\x00",
            "strings": struct.pack("<Hhhh", 51, 1, 1, 1) + b"\x02hi\x00",
            "unknown format": struct.pack("<HH", 90, 99) + body(good),
            "wide": struct.pack("<HH", 90, 80) + body(wide),
            "empty": struct.pack("<HH", 90, 80) + body(empty),
            "rle top-down": struct.pack("<HH", 90, 80) + body(good)[:4] + struct.pack("<ii", 2, -2)
                            + body(good)[12:16] + struct.pack("<I", 1) + body(good)[20:],
        }))
        cases = [
            ([self.path("missing.res"), "x"], b"missing.res"),
            ([res, "absent"], b"absent"),
            ([res, "data"], b"not a picture"),
            ([res, "nil"], b"nil"),
            ([res, "strings"], b"not a picture"),
            ([res, "unknown format"], b"format"),
            ([res, "wide"], b"too wide"),
            ([res, "empty"], b"empty"),
            ([res, "rle top-down"], b"top-down"),
        ]
        with open(res, "rb") as f:
            before = f.read()
        for args, reason in cases:
            for command in (["export"], ["export", "--raw"], ["show"]):
                with self.subTest(args=args[1], command=command):
                    out = ["-o", self.path("out.png")] if command[0] == "export" else []
                    p = run([command[0]] + args + out + command[1:])
                    self.assertEqual(p.returncode, 1, p.stderr)
                    self.assertTrue(p.stderr.startswith(b"restool: "), p.stderr)
                    self.assertIn(reason, p.stderr)
                    self.assertEqual(p.stdout, b"")
                    self.assertFalse(os.path.exists(self.path("out.png")))
        with open(res, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["r.res"])  # no work copy either
        # Rows too wide for vga256 fit ega16, whose capacity test then
        # refuses the 8-bit pixels: a picture of zeros, exit 0.
        p = run(["export", res, "wide", "-o", self.path("w.png"), "--display", "ega16"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIsNone(first_difference(png(self.path("w.png"))[3], [0] * 8192))

    def test_the_resource_file_is_never_an_output(self):
        table = [RED, GREEN] + [(0, 0, 0)] * 254
        a = self.write("a.bmp", bmp(2, 2, 8, table, lambda x, y: 0))
        self.stored(("add-icon", "i", a), ("add-button", "b", a, a))
        res = self.path("o-0.png")  # image 0 of button b exported as o.png would land on it
        os.rename(self.path("pictures.res"), res)
        os.symlink(res, self.path("link.res"))
        with open(res, "rb") as f:
            before = f.read()
        for args in [["i", "-o", res], ["i", "-o", self.path("link.res"), "--raw"], ["b", "-o", self.path("o.png")]]:
            with self.subTest(args=args):
                p = run(["export", res] + args)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(b"resource file itself", p.stderr)
                with open(res, "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertFalse(os.path.exists(self.path("o-1.png")))

    def test_pixels_the_decoder_refuses_read_as_zeros_with_exit_0(self):
        rgb24 = bytearray(bmp(2, 2, 8, [RED] * 256, lambda x, y: 0))
        struct.pack_into("<H", rgb24, 28, 24)  # 24 bits a pixel: beyond every display
        three = bytearray(bmp(4, 2, 4, [RED] * 16, lambda x, y: 1))
        struct.pack_into("<H", three, 28, 3)  # an unsupported depth
        res = self.stored(("add-icon", "rgb24", self.write("24.bmp", bytes(rgb24)), "--force"),
                          ("add-icon", "three", self.write("3.bmp", bytes(three)), "--force"))
        for name, size in [("rgb24", (2, 2)), ("three", (4, 2))]:
            with self.subTest(name=name):
                p = run(["export", res, name, "-o", self.path(name + ".png")])
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(png(self.path(name + ".png"))[1:4:2], (size, [0] * (size[0] * size[1])))

    def test_usage_errors_exit_2(self):
        res = self.stored(("add-icon", "i", self.write("i.bmp", bmp(2, 2, 8, [RED] * 256, lambda x, y: 0))))
        for args in [["export"], ["export", res, "i"], ["export", res, "i", "-o", "x.png", "--display", "cga"],
                     ["export", res, "i", "-o", "x.png", "--scale", "0"], ["export", res, "i", "-o", "x", "--bogus"],
                     ["show", res], ["gallery", res], ["gallery", res, "-o", "d", "--scale", "x"]]:
            with self.subTest(args=args[:1] + args[2:]):
                p = run(args, cwd=self.tmp)
                self.assertEqual(p.returncode, 2, p.stderr)
        for command in ["export", "show", "gallery"]:
            p = run([command, "--help"])
            self.assertEqual(p.returncode, 0)
            self.assertIn(b"--display", p.stdout)

    def test_an_output_that_cannot_be_written_exits_1(self):
        res = self.stored(("add-icon", "i", self.write("i.bmp", bmp(2, 2, 8, [RED] * 256, lambda x, y: 0))))
        for extra in ([], ["--raw"]):
            p = run(["export", res, "i", "-o", self.path("no/such/dir/x.png")] + extra)
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"no/such/dir/x.png", p.stderr)
            if os.path.exists("/dev/full"):
                p = run(["export", res, "i", "-o", "/dev/full"] + extra)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertTrue(os.path.exists("/dev/full"))


class Show(Fixture):
    def test_two_rows_a_line_with_24_bit_colours(self):
        # 2 x 3 at 8 bits: rows red/green, blue/red, green/blue.
        table = [RED, GREEN, BLUE] + [(0, 0, 0)] * 253
        pixel = lambda x, y: (x + y) % 3
        res = self.stored(("add-icon", "i", self.write("i.bmp", bmp(2, 3, 8, table, pixel))))
        p = run(["show", res, "i"])
        self.assertEqual(p.returncode, 0, p.stderr)
        fg = lambda c: "\x1b[38;2;%d;%d;%dm" % c
        bg = lambda c: "\x1b[48;2;%d;%d;%dm" % c
        colour = lambda x, y: table[pixel(x, y)]
        want = ""
        want += fg(colour(0, 0)) + bg(colour(0, 1)) + "\u2580" + fg(colour(1, 0)) + bg(colour(1, 1)) + "\u2580"
        want += "\x1b[0m\n"
        want += "\x1b[49m" + fg(colour(0, 2)) + "\u2580" + "\x1b[49m" + fg(colour(1, 2)) + "\u2580" + "\x1b[0m\n"
        self.assertEqual(p.stdout.decode(), want)

    def test_line_count_is_half_the_height_rounded_up(self):
        for height in (1, 2, 7, 16):
            with self.subTest(height=height):
                res = self.path(f"{height}.res")
                bmp_path = self.write(f"{height}.bmp", bmp(4, height, 4, [EIGHT(c) for c in DEFAULT_PALETTE],
                                                            lambda x, y: (x + y) % 16))
                self.assertEqual(run(["add-icon", res, "i", bmp_path]).returncode, 0)
                p = run(["show", res, "i", "--display", "ega16"])
                self.assertEqual(p.returncode, 0, p.stderr)
                lines = p.stdout.decode().split("\n")
                self.assertEqual(lines[-1], "")
                self.assertEqual(len(lines) - 1, (height + 1) // 2)
                self.assertTrue(all(line.count("\u2580") == 4 and line.endswith("\x1b[0m") for line in lines[:-1]))

    def test_cursor_transparency_keeps_the_terminal_colours(self):
        # 8 x 2: column 0 is transparent (1,0) over black (0,0); column 1 black over transparent;
        # column 2 transparent over transparent; the rest white (0,1) over white.
        cur = self.write("c.cur", cursor_file(8, 2, 0, 0, [0b10100000, 0b01100000], [0b00011111, 0b00011111]))
        res = self.stored(("add-cursor", "c", cur))
        p = run(["show", res, "c"])
        self.assertEqual(p.returncode, 0, p.stderr)
        white = "\x1b[38;2;255;255;255m\x1b[48;2;255;255;255m\u2580"
        self.assertEqual(p.stdout.decode(), "\x1b[49m\x1b[38;2;0;0;0m\u2584" + "\x1b[49m\x1b[38;2;0;0;0m\u2580"
                         + "\x1b[39;49m " + white * 5 + "\x1b[0m\n")


class Gallery(Fixture):
    NAME = '<b>&"x"</b>'

    def make_gallery(self, scale):
        table = [RED, GREEN, BLUE] + [(0, 0, 0)] * 253
        red = self.write("red.bmp", bmp(6, 4, 8, table, lambda x, y: 0))
        green = self.write("green.bmp", bmp(5, 5, 8, table, lambda x, y: 1))
        blue = self.write("blue.bmp", bmp(4, 3, 8, table, lambda x, y: 2, top_down=True))
        # A cursor that is "inverted" (magenta) everywhere but its hot spot's pixel.
        cur = self.write("c.cur", cursor_file(16, 16, 3, 4, [0xFF] * 32, [0xFF] * 8 + [0xEF] + [0xFF] * 23))
        res = self.stored(("add-icon", self.NAME, red), ("add-button", "button", green, blue),
                          ("add-cursor", "cursor", cur))
        with open(res, "rb") as f:
            before = f.read()
        gallery = self.path("gallery")
        p = run(["gallery", res, "-o", gallery, "--scale", str(scale)])
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(res, "rb") as f:
            self.assertEqual(f.read(), before)
        return gallery

    def test_page_is_self_contained_and_escapes_names(self):
        gallery = self.make_gallery(1)
        with open(os.path.join(gallery, "index.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertIn("&lt;b&gt;&amp;&quot;x&quot;&lt;/b&gt;", page)
        self.assertNotIn(self.NAME, page)
        for outside in ("http:", "https:", "//", "url(", "<link", "<script", "@import"):
            self.assertNotIn(outside, page)
        self.assertEqual(sorted(f for f in os.listdir(gallery) if f.endswith(".png")),
                         ["e0.png", "e1-0.png", "e1-1.png", "e2.png"])  # "<b>..." sorts first, then button, cursor
        self.assertIn("hot spot (3, 4)", page)

    def test_a_file_without_entries_gives_a_page_without_entries(self):
        # An empty file is a sound resource file: check says so, list lists
        # nothing, and the gallery is a page without entries.
        res = self.write("empty.res", b"")
        self.assertEqual(run(["check", res]).returncode, 0)
        out = self.path("gallery")
        p = run(["gallery", res, "-o", out])
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
            self.assertIn("<p>0 entries</p>", f.read())
        self.assertEqual(os.listdir(out), ["index.html"])
        self.assertEqual(os.path.getsize(res), 0)

    def test_damaged_files_give_a_page_or_a_message_never_a_crash(self):
        table = [RED, GREEN, BLUE] + [(0, 0, 0)] * 253
        red = self.write("red.bmp", bmp(6, 4, 8, table, lambda x, y: 0))
        four = self.write("four.bmp", bmp(5, 3, 4, table[:16], lambda x, y: x % 3))
        cur = self.write("c.cur", cursor_file(16, 16, 3, 4, [0xF0] * 32, [0x3C] * 32))
        res = self.stored(("add-icon", "red", red), ("add-button", "b", four, red), ("add-cursor", "c", cur))
        with open(res, "rb") as f:
            good = f.read()
        damaged = [good[:n] for n in range(0, len(good), 23)] + [b"no resource header" * 3]
        seed = 7
        for k in range(60):  # deterministic byte changes over the whole file
            data = bytearray(good)
            for _ in range(1 + k % 4):
                seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
                data[seed % len(data)] = (seed >> 16) & 0xFF
            damaged.append(bytes(data))
        codes = set()
        for n, data in enumerate(damaged):
            with self.subTest(case=n):
                path = self.write("d.res", data)
                out = self.path("d%d" % n)
                p = run(["gallery", path, "-o", out, "--display", ("vga256", "ega16", "mono")[n % 3]])
                self.assertIn(p.returncode, (0, 1), p.stderr)
                if p.returncode == 0:
                    self.assertTrue(os.path.exists(os.path.join(out, "index.html")))
                else:
                    self.assertTrue(p.stderr.startswith(b"restool: "), p.stderr)
                codes.add(p.returncode)
        self.assertEqual(codes, {0, 1})

    def test_chromium_shows_every_picture_and_no_broken_image(self):
        browser = shutil.which("chromium") or shutil.which("chromium-browser")
        if not browser:
            self.skipTest("chromium is not installed: the gallery page was not checked in a browser")
        scale = 8
        gallery = self.make_gallery(scale)
        # A copy of the page that records, once everything has loaded, each
        # picture's state and the table's text where --dump-dom shows it.
        with open(os.path.join(gallery, "index.html"), encoding="utf-8") as f:
            page = f.read()
        probe = ("<script>addEventListener('load', () => { const r = document.createElement('pre');"
                 " r.id = 'probe'; r.textContent = JSON.stringify({"
                 "images: [...document.images].map(i => [i.getAttribute('src'), i.complete, i.naturalWidth,"
                 " i.naturalHeight]),"
                 "names: [...document.querySelectorAll('td.name')].map(td => td.textContent)});"
                 " document.body.appendChild(r); });</script>")
        with open(os.path.join(gallery, "probe.html"), "w", encoding="utf-8") as f:
            f.write(page.replace("</body>", probe + "</body>"))
        flags = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                 "--virtual-time-budget=5000", "--window-size=1000,1000"]
        dom = subprocess.run(flags + ["--dump-dom", "file://" + os.path.join(gallery, "probe.html")],
                             capture_output=True, timeout=120).stdout.decode()
        start = dom.index('<pre id="probe">') + len('<pre id="probe">')
        result = json.loads(html.unescape(dom[start:dom.index("</pre>", start)]))
        self.assertEqual(sorted(result["names"]), sorted([self.NAME, "button", "cursor"]))
        self.assertEqual(sorted(map(tuple, result["images"])), [
            ("e0.png", True, 6 * scale, 4 * scale), ("e1-0.png", True, 5 * scale, 5 * scale),
            ("e1-1.png", True, 4 * scale, 3 * scale), ("e2.png", True, 16 * scale, 16 * scale)])

        shot = self.path("shot.png")
        subprocess.run(flags + ["--screenshot=" + shot, "file://" + os.path.join(gallery, "index.html")],
                       capture_output=True, timeout=120)
        with Image.open(shot) as im:
            colours = {c: n for n, c in im.convert("RGB").getcolors(1 << 20)}
        # Every picture's colour, at least its area at this scale (more where
        # a picture is drawn larger on a display of more pixels per point).
        for colour, area in [(RED, 6 * 4), (GREEN, 5 * 5), (BLUE, 4 * 3), (MAGENTA, 16 * 16 - 1)]:
            self.assertGreaterEqual(colours.get(colour, 0), area * scale * scale * 0.95, colour)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
