#!/usr/bin/python3
"""PNG pictures in through restool add-icon, add-button and add-cursor, run as
scripts run them: every PNG form against the pixels that export then gives,
exactness for pictures already in a display's colours, the stored bytes
against the equivalent BMP file, the cursor round trip, and the refusals
(damaged and oversized files, other cursor pixels, usage errors) that leave
FILE as it was.

Run with /usr/bin/python3 (the interpreter that has Pillow)."""
import os
import struct
import sys
import unittest

from PIL import Image

import png_forms
from bmpsuite_test import DEFAULT_PALETTE, vga_palette
from restool_export_test import EIGHT, Fixture, bmp, cursor_file, run

SOURCE = sys.argv[2] if len(sys.argv) > 2 else "."
DISPLAYS = {"mono": (1, [(0, 0, 0), (63, 63, 63)]), "ega16": (4, DEFAULT_PALETTE), "vga256": (8, vga_palette())}
CLEAR, BLACK, WHITE, INVERTED = (0, 0, 0, 0), (0, 0, 0, 255), (255, 255, 255, 255), (255, 0, 255, 255)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def rgba_png(pixels, texts=()):
    """An 8-bit RGBA PNG of rows of (r, g, b, a)."""
    return png_forms.png(pixels, png_forms.RGBA, 8, texts=texts)


def exported(path):
    with Image.open(path) as im:
        return list(im.convert("RGBA").getdata())


class PngFixture(Fixture):
    def record(self, res, name):
        out = self.path(name + ".rec")
        p = run(["extract", res, name, "-o", out])
        self.assertEqual(p.returncode, 0, p.stderr)
        return read(out)

    def export(self, res, name, *options):
        out = self.path(name + "-export.png")
        p = run(["export", res, name, "-o", out] + list(options))
        self.assertEqual(p.returncode, 0, p.stderr)
        return exported(out)

    def add(self, res, *args):
        p = run(list(args[:1]) + [res] + list(args[1:]))
        self.assertEqual(p.returncode, 0, p.stderr)

    def refused(self, args, *reasons):
        """The command exits 1 naming the reasons, and FILE stays as it was."""
        res = self.path("kept.res")
        if not os.path.exists(res):
            self.add(res, "add-cursor", "keep", self.write("keep.cur", cursor_file(16, 16, 1, 2, [0xF0] * 32,
                                                                                  [0x0F] * 32)))
        before = read(res)
        p = run([args[0], res] + list(args[1:]))
        self.assertEqual(p.returncode, 1, p.stderr)
        for reason in reasons:
            self.assertIn(reason.encode(), p.stderr)
        self.assertEqual(read(res), before)
        return p


class Forms(PngFixture):
    def test_every_form_is_stored_as_its_eight_bit_rgba(self):
        """Each PNG form (palettes with tRNS, grey of 1 to 16 bits with a tRNS
        grey, grey with alpha, RGB with a tRNS colour, RGBA, interlaced) is
        stored, and so exported, exactly as the 8-bit RGBA picture that it
        stands for, under every display."""
        for name, form in sorted(png_forms.forms().items()):
            source = self.write(name, png_forms.png(**form))
            reference = self.write("reference.png", rgba_png(png_forms.rgba8(form)))
            for display in DISPLAYS:
                with self.subTest(form=name, display=display):
                    res = self.path("forms-%s.res" % display)
                    self.add(res, "add-icon", "form", source, "--display", display)
                    self.add(res, "add-icon", "reference", reference, "--display", display)
                    self.assertEqual(self.record(res, "form"), self.record(res, "reference"))
                    self.assertEqual(self.export(res, "form", "--display", display),
                                     self.export(res, "reference", "--display", display))
        # Interlacing and the filter types change nothing.
        form = png_forms.forms()["rgba16_interlaced.png"]
        res = self.path("interlace.res")
        self.add(res, "add-icon", "adam7", self.write("a.png", png_forms.png(**form)))
        self.add(res, "add-icon", "plain", self.write("b.png", png_forms.png(**dict(form, interlace=False,
                                                                                    filters=(0,)))))
        self.assertEqual(self.record(res, "adam7"), self.record(res, "plain"))


class Exactness(PngFixture):
    def drawn_in(self, colours, width=13, height=7, alpha=True):
        """A picture in the given 6-bit colours as export writes them, some
        pixels' low two bits changed (dropped by >> 2) and, with alpha, a
        transparent pixel over the black background where black is a colour."""
        rows = []
        for y in range(height):
            row = []
            for x in range(width):
                r, g, b = EIGHT(colours[(x * 7 + y * 3) % len(colours)])
                low = (x + y) % 4
                row.append(((r & ~3) | low, (g & ~3) | low, (b & ~3) | low, 255))
            rows.append(row)
        if alpha:
            rows[0][0] = (200, 10, 90, 0)  # over #000000: black, a colour of every display
        return rows

    def test_a_picture_in_the_display_colours_exports_to_them(self):
        for display, (bits, colours) in DISPLAYS.items():
            rows = self.drawn_in(colours)
            want = [EIGHT((r >> 2, g >> 2, b >> 2)) + (255,) for row in rows for r, g, b, a in
                    ((p if p[3] else (0, 0, 0, 255)) for p in row)]
            source = self.write(display + ".png", rgba_png(rows))
            for dither in ("fs", "none"):
                with self.subTest(display=display, dither=dither):
                    res = self.path("%s-%s.res" % (display, dither))
                    self.add(res, "add-icon", "i", source, "--display", display, "--dither", dither)
                    self.assertEqual(self.export(res, "i", "--display", display), want)

    def test_the_record_is_the_one_of_the_equivalent_bmp_file(self):
        """bottom-up, uncompressed, the display's depth, its colours as the
        table ((v * 255 + 31) div 63), each pixel its colour's lowest index."""
        for display, (bits, colours) in DISPLAYS.items():
            with self.subTest(display=display):
                rows = self.drawn_in(colours, alpha=False)
                index = {}
                for i, c in enumerate(colours):
                    index.setdefault(c, i)
                table = [EIGHT(c) for c in colours]
                equivalent = bytearray(bmp(13, 7, bits, table, lambda x, y: index[tuple(v >> 2 for v in rows[y][x][:3])]))
                equivalent[46:50] = bytes(4)  # colours used 0: all 2^bits of them
                res = self.path(display + ".res")
                self.add(res, "add-icon", "png", self.write("p.png", rgba_png(rows)), "--display", display)
                self.add(res, "add-icon", "bmp", self.write("p.bmp", bytes(equivalent)))
                self.assertEqual(self.record(res, "png"), self.record(res, "bmp"))

    def test_a_palette_file_gives_vga256_its_colours(self):
        entries = [(64 + i // 2, 255 - i, (i * 37) % 256) for i in range(256)]
        pal = self.write("p.pal", ("JASC-PAL\r\n0100\r\n256\r\n" + "".join(
            "%d %d %d\r\n" % c for c in entries)).encode())
        colours = [tuple(v >> 2 for v in c) for c in entries]
        rows = self.drawn_in(colours[5:40], alpha=False)
        res = self.path("pal.res")
        self.add(res, "add-icon", "i", self.write("p.png", rgba_png(rows)), "--palette", pal)
        want = [EIGHT(tuple(v >> 2 for v in p[:3])) + (255,) for row in rows for p in row]
        self.assertEqual(self.export(res, "i", "--palette", pal), want)

    def test_transparent_pixels_take_the_background(self):
        rows = [[CLEAR, (255, 0, 0, 0), WHITE], [(0, 0, 0xA2, 255), (10, 20, 30, 0), CLEAR]]
        res = self.path("bg.res")
        self.add(res, "add-icon", "i", self.write("t.png", rgba_png(rows)), "--display", "ega16", "--background",
                 "#FFFF48")
        yellow = EIGHT((63, 63, 18)) + (255,)
        self.assertEqual(self.export(res, "i", "--display", "ega16"),
                         [yellow, yellow, (255, 255, 255, 255), EIGHT((0, 0, 40)) + (255,), yellow, yellow])

    def test_a_button_takes_png_and_bmp_images_in_order(self):
        bmp_file = self.write("b.bmp", bmp(2, 1, 8, [(255, 0, 0)] * 256, lambda x, y: 0))
        png_file = self.write("b.png", rgba_png([[WHITE, BLACK]]))
        res = self.path("button.res")
        self.add(res, "add-button", "b", png_file, bmp_file, png_file, "--display", "mono")
        self.add(res, "add-icon", "bmp", bmp_file)
        self.add(res, "add-icon", "png", png_file, "--display", "mono")
        record = self.record(res, "b")
        icon_png, icon_bmp = self.record(res, "png"), self.record(res, "bmp")
        self.assertEqual(record, struct.pack("<Hhhh", 50, 3, 3, 1) + icon_png + icon_bmp + icon_png)


class Cursors(PngFixture):
    def round_trip(self, cursor):
        res = self.path("cursors.res")
        self.add(res, "add-cursor", "file", cursor)
        p = run(["export", res, "file", "-o", self.path("c.png")])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.add(res, "add-cursor", "png", self.path("c.png"))
        return self.record(res, "file"), self.record(res, "png")

    def test_export_and_add_cursor_store_the_same_record(self):
        cursors = [os.path.join(SOURCE, "examples", name) for name in ("arrow.cur", "box8.cur")]
        made = [
            cursor_file(16, 16, 7, 3, [(i * 37) & 0xFF for i in range(32)], [(i * 91) & 0xFF for i in range(32)]),
            cursor_file(12, 3, 0xFFFF, 0x8000, [0xA5, 0x5A, 0xFF], [0x0F, 0xF0, 0x00]),  # -1, -32768
            cursor_file(7, 9, 65535, 2, [], []),  # no mask bits at all
            cursor_file(64, 4, 1, 1, [0x81] * 32, [0x18] * 32),
            cursor_file(8, 32, 3, 30, [(i * 5) & 0xFF for i in range(32)], [(i * 11) & 0xFF for i in range(32)]),
        ]
        for i, data in enumerate(made):
            cursors.append(self.write("made%d.cur" % i, data))
        for cursor in cursors:
            with self.subTest(cursor=os.path.basename(cursor)):
                from_file, from_png = self.round_trip(cursor)
                self.assertEqual(from_png, from_file)

    def test_the_hot_spot_comes_from_the_option_the_text_or_zero(self):
        pixels = [[BLACK] * 8, [WHITE] * 8]
        res = self.path("hot.res")
        cases = [
            ([], [], (0, 0)),
            ([("HotSpot", "4,-2")], [], (4, 0xFFFE)),
            ([("HotSpot", "4,-2")], ["--hot-spot", "65535,-32768"], (0xFFFF, 0x8000)),
            ([("Comment", "1,1")], ["--hot-spot=3,1"], (3, 1)),
        ]
        for texts, options, (x, y) in cases:
            with self.subTest(texts=texts, options=options):
                self.add(res, "add-cursor", "c", self.write("c.png", rgba_png(pixels, texts)), *options)
                self.assertEqual(self.record(res, "c"),
                                 struct.pack("<HHHHH", 54, 8, 2, x, y) + bytes([0, 0, 0, 0xFF]))
        # A cursor file keeps its own hot spot unless the option is given.
        cur = self.write("f.cur", cursor_file(8, 1, 5, 6, [0x0F], [0xF0]))
        self.add(res, "add-cursor", "f", cur, "--hot-spot", "1,2")
        self.assertEqual(self.record(res, "f"), struct.pack("<HHHHH", 54, 8, 1, 1, 2) + bytes([0x0F, 0xF0]))

    def test_export_writes_the_hot_spot_text(self):
        res = self.path("text.res")
        self.add(res, "add-cursor", "c", self.write("c.cur", cursor_file(16, 16, 0xFFFD, 9, [0] * 32, [0] * 32)))
        p = run(["export", res, "c", "-o", self.path("c.png")])
        self.assertEqual(p.returncode, 0, p.stderr)
        with Image.open(self.path("c.png")) as im:
            self.assertEqual(im.info.get("HotSpot"), "-3,9")

    def test_other_pixels_are_refused_naming_the_first(self):
        def picture(width, height, bad, at):
            rows = [[CLEAR] * width for _ in range(height)]
            rows[at[1]][at[0]] = bad
            rows[-1][-1] = (1, 2, 3, 4) if (width - 1, height - 1) != at else bad
            return rows

        cases = [
            (picture(16, 2, (0, 0, 0, 128), (3, 0)), "pixel (3, 0) is (0, 0, 0, 128)"),
            (picture(16, 2, (255, 0, 254, 255), (0, 1)), "pixel (0, 1) is (255, 0, 254, 255)"),
            (picture(8, 4, (128, 128, 128, 255), (7, 2)), "pixel (7, 2) is (128, 128, 128, 255)"),
            (picture(10, 2, WHITE, (9, 0)), "pixel (9, 0) is (255, 255, 255, 255), opaque where its row has no mask"),
            (picture(5, 5, BLACK, (2, 2)), "pixel (2, 2) is (0, 0, 0, 255), opaque where its row has no mask"),
            ([[CLEAR] * 24] * 11, "mask planes need 33 bytes each, more than the 32"),
        ]
        for rows, reason in cases:
            with self.subTest(reason=reason):
                source = self.write("bad.png", rgba_png(rows))
                self.refused(["add-cursor", "c", source], "bad.png", reason)


class Refusals(PngFixture):
    def test_damaged_pngs_exit_1_and_leave_the_file(self):
        seeds = png_forms.seeds()
        good = seeds["rgb8.png"]
        text = rgba_png([[WHITE] * 8], texts=[("HotSpot", "1,1")])
        text_at = next(at for at, k, _ in png_forms.chunks(text) if k == b"tEXt")
        bad_text = bytearray(text)
        bad_text[text_at + 9] ^= 1
        cases = {
            "bad_crc.png": seeds["bad_crc.png"],
            "cut_off.png": seeds["cut_off.png"],
            "ihdr_lies.png": seeds["ihdr_lies.png"],
            "zero_width.png": seeds["zero_width.png"],
            "fewer_rows.png": png_forms.with_ihdr(good, height=3),
            "signature_only.png": good[:8],
            "no_iend.png": good[:-12],
            "text_crc.png": bytes(bad_text),
        }
        for name, data in cases.items():
            source = self.write(name, data)
            for command in (["add-icon", "i", source], ["add-button", "b", source], ["add-cursor", "c", source]):
                with self.subTest(file=name, command=command[0]):
                    self.refused(command, name)
        # A missing FILE stays missing.
        p = run(["add-icon", self.path("new.res"), "i", self.path("bad_crc.png")])
        self.assertEqual(p.returncode, 1)
        self.assertFalse(os.path.exists(self.path("new.res")))

    def test_pictures_a_display_cannot_load_are_refused_before_reading(self):
        header_only = lambda w, h: png_forms.with_ihdr(png_forms.seeds()["rgb8.png"], w, h)[:33]
        cases = [
            (header_only(8192, 2), [], "width of 8192 pixels is more than the 8191 that the vga256 display loads"),
            (header_only(32768, 1), ["--display", "mono"], "more than the 32767 that the mono display loads"),
            (header_only(32768, 1), ["--display", "ega16"], "more than the 32767 that the ega16 display loads"),
            (header_only(2, 32768), ["--display", "ega16"], "height of 32768 rows is more than the 32767"),
            (header_only(8192, 8193), ["--display", "ega16"], "more than the 67108864 (2^26)"),
            (header_only(1 << 30, 1 << 30), [], "more than the 67108864 (2^26)"),
        ]
        for data, options, reason in cases:
            with self.subTest(reason=reason, options=options):
                source = self.write("big.png", data)
                self.refused(["add-icon", "i", source] + options, "big.png", reason)
        self.refused(["add-cursor", "c", self.write("wide.png", header_only(70000, 1))], "wide.png",
                     "do not fit a cursor's 16-bit width and height")

    def test_a_refused_palette_file_names_it(self):
        self.refused(["add-icon", "i", self.write("p.png", rgba_png([[WHITE]])), "--palette",
                      self.write("bad.pal", bytes(10))], "bad.pal")

    def test_usage_errors_exit_2(self):
        source = self.write("p.png", rgba_png([[WHITE] * 8]))
        res = self.path("usage.res")
        for args in (["add-icon", res, "i", source, "--background", "#12345"],
                     ["add-icon", res, "i", source, "--background", "red"],
                     ["add-icon", res, "i", source, "--dither", "riemersma"],
                     ["add-icon", res, "i", source, "--display", "cga4"],
                     ["add-button", res, "b", source, "--background", "#GG0000"],
                     ["add-cursor", res, "c", source, "--hot-spot", "1"],
                     ["add-cursor", res, "c", source, "--hot-spot", "1,2,3"],
                     ["add-cursor", res, "c", source, "--hot-spot", "70000,1"],
                     ["add-cursor", res, "c", source, "--hot-spot", "a,b"]):
            with self.subTest(args=args):
                p = run(args)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertFalse(os.path.exists(res))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
