#!/usr/bin/python3
"""Every BMP Suite file is stored with `restool add-icon` (with --force where
no loading program shows the picture, which add-icon refuses without it),
extracted as a BMP that Pillow decodes to the original's pixels, and exported
under each display; the PNG's pixels (display colour indices) and palette are
compared with an expectation computed here.

The expectation: a model of the loader written from the stored record (the
header, the colour table the decoder reads, the pixel data up to its budget
in the resource file's own stream), the decoding rules and the matching rule
(6-bit scaling by >> 2, squared distance, ties to the highest index; up to 16
colours against the default palette, else the display palette). For every
file that Pillow decodes and that holds nothing on which the rules and Pillow
part ways (delta codes, rows ended early, data cut short, indices past the
table, 4-bit absolute runs of odd length, which Pillow 9.4 decodes wrongly),
the model is first checked against Pillow's decode, pixel for pixel.

Run with /usr/bin/python3 (the interpreter that has Pillow)."""
import functools
import glob
import os
import struct
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

RESTOOL = sys.argv[1] if len(sys.argv) > 1 else "build/restool"
SOURCE = sys.argv[2] if len(sys.argv) > 2 else "."
BMPSUITE = os.path.join(SOURCE, "..", "shared", "testdata", "bmpsuite")
XMS_BYTES = 65535 * 1024  # the default machine's extended memory

DEFAULT_PALETTE = [
    (0, 0, 0), (0, 0, 40), (0, 40, 0), (0, 40, 40), (40, 7, 7), (40, 0, 40), (40, 30, 0), (49, 49, 49),
    (26, 26, 26), (0, 0, 63), (9, 63, 9), (0, 63, 63), (63, 10, 10), (44, 0, 63), (63, 63, 18), (63, 63, 63),
]


def vga_palette():
    p = list(DEFAULT_PALETTE)
    level = lambda c: (63 * c + 2) // 5
    p += [(level(r), level(g), level(b)) for r in range(6) for g in range(6) for b in range(6)]
    p += [(((k + 1) * 63 + 12) // 25,) * 3 for k in range(24)]
    return p


VGA = vga_palette()
# name: (bits a pixel the display holds, shown colours, display index of a matched colour index)
DISPLAYS = {
    "mono": (1, [(0, 0, 0), (63, 63, 63)], lambda i: i & 1),
    "ega16": (4, DEFAULT_PALETTE, lambda i: i & 15),
    "vga256": (8, VGA, lambda i: i),
}


@functools.lru_cache(maxsize=None)
def nearest(count, rgb):
    palette = DEFAULT_PALETTE if count <= 16 else VGA
    r, g, b = (v >> 2 for v in rgb)
    best, best_d = 0, (1 << 28) - 1
    for i in range(count):
        pr, pg, pb = palette[i]
        d = (pr - r) ** 2 + (pg - g) ** 2 + (pb - b) ** 2
        if d <= best_d:
            best, best_d = i, d
    return best


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def run(args):
    p = subprocess.run([RESTOOL] + args, capture_output=True, timeout=120)
    err = p.stderr.decode(errors="replace")
    assert "Sanitizer" not in err and "runtime error:" not in err, err
    return p


def first_record(res):
    """The bytes of the resource file and the offset of its one record."""
    with open(res, "rb") as f:
        data = f.read()
    assert data[:4] == b"FBPR"
    _, index_offset = struct.unpack_from("<ii", data, 4)
    count = struct.unpack_from("<h", data, index_offset)[0]
    assert count == 1
    position = struct.unpack_from("<i", data, index_offset + 6)[0]
    return data, position


class Model:
    """The loader's view of one stored icon record."""

    def __init__(self, stream, record):
        assert struct.unpack_from("<HH", stream, record) == (90, 80), stream[record:record + 4]
        at = record + 4
        header = stream[at:at + 40] + bytes(max(0, at + 40 - len(stream)))
        self.size_field = struct.unpack_from("<I", header)[0]
        self.windows = self.size_field == 40
        if self.windows:
            w, h, _, self.bpp, comp, image_size, _, _, used = struct.unpack_from("<iiHHIIiiI", header, 4)
            self.width, self.height = s16(w), s16(h)
            self.compressed = comp != 0
        else:
            self.width, self.height, _, self.bpp = struct.unpack_from("<hhHH", header, 4)
            self.compressed, image_size, used = False, 0, 0
        self.entries = (used & 0xFFFF) if self.windows and used else (1 << self.bpp if self.bpp < 16 else 0)
        entry_size = 4 if self.windows else 3
        table_at = at + self.size_field
        self.table = []
        for i in range(min(self.entries, 256)):
            e = stream[table_at + i * entry_size:table_at + i * entry_size + 3]
            e += bytes(3 - len(e))
            self.table.append((e[2], e[1], e[0]))
        self.data_start = table_at + self.entries * entry_size
        stored = (self.width * self.bpp + 7) // 8 if self.width > 0 else 0
        self.padded = (stored + 3) // 4 * 4
        budget = image_size
        if budget == 0 and not self.compressed:
            budget = self.padded * abs(self.height)
        room = max(0, len(stream) - self.data_start)
        if budget == 0 or budget > room:
            budget = room
        self.data = stream[self.data_start:self.data_start + budget]
        self.ordinary = True  # nothing on which the rules and Pillow part ways

    def unshown(self, record):
        """The start of the reason why the add commands refuse the stored
        picture (its record's bytes), or None."""
        if self.bpp not in (1, 2, 4, 8):
            return "it has %d bits per pixel" % self.bpp
        if self.entries > 256:
            return "its colour table has %d entries" % self.entries
        if self.width < 0 or self.height == -32768:
            return "its size"
        if self.width == 0 or self.height == 0:
            return "it is empty"
        if self.height < 0 and self.compressed:
            return "its run-length rows are stored top-down"
        held = len(record) - 4 - self.size_field - self.entries * (4 if self.windows else 3)
        if held < 0:
            return "its colour table needs"
        data = record[len(record) - held:]
        if self.compressed:
            return None if rle_extent(data, self.bpp, abs(self.height)) else "its run-length data ends"
        stored = (self.width * self.bpp + 7) // 8
        if held < self.padded * (abs(self.height) - 1) + stored:
            return "its pixel data holds %d bytes" % held
        return None

    def load_refusal(self, display_bits):
        """Why export refuses the picture under a display, or None."""
        if self.width < 0:
            return "width"
        if self.height < 0 and self.compressed:
            return "top-down run-length"
        if self.height == -32768:
            return "height"
        if self.width == 0 or self.height == 0:
            return "empty"
        if self.width * display_bits > 65535:
            return "too wide"
        row_size = (self.width * display_bits + 7) // 8 if display_bits != 4 else (self.width + 7) // 8 * 4
        if abs(self.height) * row_size > XMS_BYTES:
            return "storage"
        return None

    def rows(self):
        """Rows top first, each a list of colour-table indices or None when
        never written; None for the whole image when nothing is decoded."""
        if self.bpp not in (1, 2, 4, 8) or self.entries > 256:
            return None
        height = abs(self.height)
        rows = [None] * height
        top_down = self.height < 0
        (self.rle if self.compressed else self.plain)(rows, top_down)
        for r in rows:
            if r is None or any(i >= self.entries for i in r):
                self.ordinary = False
        return rows

    def fields(self, byte):
        n = 8 // self.bpp
        mask = (1 << self.bpp) - 1
        return [(byte >> (8 - self.bpp * (k + 1))) & mask for k in range(n)]

    def plain(self, rows, top_down):
        height = len(rows)
        at = 0
        stored = (self.width * self.bpp + 7) // 8
        for n in range(height):
            if at + stored > len(self.data):
                return  # the budget is spent: the image ends here
            pixels = []
            for byte in self.data[at:at + stored]:
                pixels += self.fields(byte)
            at += self.padded
            rows[n if top_down else height - 1 - n] = pixels[:self.width]

    def rle(self, rows, _):
        data, width, height = self.data, self.width, len(rows)
        buf = [0] * width
        at = 0

        def byte():
            nonlocal at
            if at >= len(data):
                raise EOFError
            at += 1
            return data[at - 1]

        left = height
        try:
            while True:
                left -= 1
                if left < 0:
                    return
                x = 0
                while True:
                    count = byte()
                    if count:
                        f = self.fields(byte())
                        for k in range(count):
                            if x < width:
                                buf[x] = f[k % len(f)]
                                x += 1
                        continue
                    escape = byte()
                    if escape == 0:
                        if x < width:
                            self.ordinary = False  # keeps the row before's pixels; Pillow clears them
                        rows[left] = list(buf)
                        break
                    if escape == 1:
                        if x < width:
                            self.ordinary = False
                        if x:
                            rows[left] = list(buf)
                        return
                    if escape == 2:
                        byte(), byte()
                        self.ordinary = False  # the position does not move here; Pillow moves it
                        continue
                    f = []
                    for k in range(escape):
                        if k % (8 // self.bpp) == 0:
                            f = self.fields(byte())
                        if x < width:
                            buf[x] = f[k % len(f)]
                            x += 1
                    if self.bpp == 4 and escape % 2:
                        self.ordinary = False  # Pillow 9.4 decodes these wrongly
                    if at % 2:
                        byte()
        except EOFError:
            self.ordinary = False

    def expected(self, display):
        bits, shown, to_display = DISPLAYS[display]
        rows = self.rows() if self.bpp <= bits else None
        if rows is None:
            return [0] * (self.width * abs(self.height))
        colour = [to_display(nearest(1 << self.bpp, rgb)) for rgb in self.table]
        out = []
        for r in rows:
            out += [0] * self.width if r is None else [colour[i] if i < len(colour) else 0 for i in r]
        return out


def rle_extent(data, bpp, rows):
    """True when run-length data of `rows` rows ends (end of bitmap, or the
    last end of line) within `data`."""
    at = 0
    try:
        for _ in range(rows):
            while True:
                count, value = data[at], data[at + 1]
                at += 2
                if count:
                    continue
                if value == 0:
                    break
                if value == 1:
                    return True
                if value == 2:
                    at += 2
                    continue
                n = (value * bpp + 7) // 8
                at += n + (n & 1)
        return at <= len(data)
    except IndexError:
        return False


def record_bytes(res):
    """The bytes of the one record of a resource file, as its index gives them."""
    data, position = first_record(res)
    _, index_offset = struct.unpack_from("<ii", data, 4)
    size = struct.unpack_from("<i", data, index_offset + 10)[0]
    return data[position:position + size]


def first_difference(got, want):
    """None when the pixel lists are equal, else a short account of the first
    difference (a full diff of lists this long would take minutes)."""
    if got == want:
        return None
    if len(got) != len(want):
        return f"{len(got)} pixels, {len(want)} expected"
    i = next(k for k in range(len(got)) if got[k] != want[k])
    return f"pixel {i}: {got[i]}, expected {want[i]}; {sum(a != b for a, b in zip(got, want))} differ"


def builder_refuses(path):
    """The builder's refusals: not a BMP file (signature, file size not above
    the bits offset), an information header of no known form or longer than
    the file, a long header whose bits offset lies outside the file."""
    with open(path, "rb") as f:
        d = f.read()
    if len(d) < 18 or d[:2] != b"BM":
        return True
    file_size, bits_offset = struct.unpack_from("<i4xi", d, 2)
    h = struct.unpack_from("<I", d, 14)[0]
    if file_size <= bits_offset or (h != 12 and h < 40) or h + 14 > len(d):
        return True
    return h > 40 and not (14 + h <= bits_offset <= len(d))


class BmpSuite(unittest.TestCase):
    def test_every_file_is_stored_and_exported_as_the_rules_say(self):
        files = sorted(glob.glob(os.path.join(BMPSUITE, "*", "*.bmp")))
        self.assertGreaterEqual(len(files), 90)
        checked_against_pillow, compared = [], 0
        with tempfile.TemporaryDirectory() as tmp:
            for path in files:
                name = os.path.relpath(path, BMPSUITE)
                with self.subTest(file=name):
                    res = os.path.join(tmp, name.replace("/", "_") + ".res")
                    p = run(["add-icon", res, "icon", path])
                    if builder_refuses(path):
                        self.assertEqual(p.returncode, 1, p.stderr)
                        self.assertFalse(os.path.exists(res))
                        continue
                    add_refusal = p.stderr
                    if p.returncode == 1:
                        self.assertTrue(add_refusal.endswith(b"; nothing is stored (--force stores it)\n"), add_refusal)
                        self.assertFalse(os.path.exists(res))
                        p = run(["add-icon", res, "icon", path, "--force"])
                    self.assertEqual(p.returncode, 0, p.stderr)
                    stream, record = first_record(res)
                    model = Model(stream, record)
                    unshown = model.unshown(record_bytes(res))
                    self.assertEqual(add_refusal != b"", unshown is not None, (add_refusal, unshown))
                    if unshown:
                        self.assertIn(unshown.encode(), add_refusal)
                    # Check finds a short picture damaged: export never draws
                    # the bytes after its record.
                    short = unshown and unshown.startswith(("its pixel data", "its run-length data", "its colour table n"))
                    self.extracts_as_the_original(path, res, tmp)
                    rows = model.rows()
                    if rows is not None and model.ordinary and model.bpp <= 8 and self.pillow_agrees(path, model):
                        checked_against_pillow.append(name)
                    for display, (bits, shown, _) in DISPLAYS.items():
                        with self.subTest(display=display):
                            out = os.path.join(tmp, "out.png")
                            if os.path.exists(out):
                                os.remove(out)
                            p = run(["export", res, "icon", "-o", out, "--display", display])
                            refusal = "short" if short else model.load_refusal(bits)
                            if refusal:
                                self.assertEqual(p.returncode, 1, (refusal, p.stderr))
                                self.assertTrue(p.stderr.startswith(b"restool: "), p.stderr)
                                self.assertFalse(os.path.exists(out))
                                continue
                            self.assertEqual(p.returncode, 0, p.stderr)
                            with Image.open(out) as png:
                                self.assertEqual(png.mode, "P")
                                self.assertEqual(png.size, (model.width, abs(model.height)))
                                palette = png.getpalette()[:3 * len(shown)]
                                self.assertEqual(palette, [(v * 255 + 31) // 63 for c in shown for v in c])
                                self.assertIsNone(first_difference(list(png.getdata()), model.expected(display)))
                            compared += 1
        print(f"{compared} exports compared; model checked against Pillow for {len(checked_against_pillow)} files: "
              + " ".join(checked_against_pillow), file=sys.stderr)
        for must in ["g/pal1.bmp", "g/pal4.bmp", "g/pal8.bmp", "g/pal8rle.bmp", "g/pal8os2.bmp", "g/pal8topdown.bmp",
                     "g/pal8v5.bmp", "q/pal8offs.bmp", "q/pal8os2sp.bmp", "b/badbitssize.bmp"]:
            self.assertIn(must, checked_against_pillow)

    def extracts_as_the_original(self, path, res, tmp):
        """extract --bmp gives a BMP that Pillow decodes to the original's
        pixels, or refuses (exit 1, the reason, no file) where the record no
        longer holds the bit-field masks that a longer header held."""
        try:
            with Image.open(path) as im:
                want = im.convert("RGBA")
        except Exception:
            return  # nothing to compare with
        out = os.path.join(tmp, "extracted.bmp")
        if os.path.exists(out):
            os.remove(out)
        p = run(["extract", res, "icon", "-o", out, "--bmp"])
        with open(path, "rb") as f:
            original = f.read()
        header, compression = struct.unpack_from("<I12xI", original, 14)
        if p.returncode == 1:
            self.assertIn(b"does not hold the bit-field masks", p.stderr)
            self.assertTrue(header > 40 and compression == 3, (header, compression))
            self.assertFalse(os.path.exists(out))
            return
        self.assertEqual(p.returncode, 0, p.stderr)
        with Image.open(out) as im:
            got = im.convert("RGBA")
        self.assertEqual(got.size, want.size)
        self.assertIsNone(first_difference(list(got.getdata()), list(want.getdata())))

    def pillow_agrees(self, path, model):
        """Pillow's decode of the file, matched colour by colour, against the
        model's rows; False when Pillow cannot decode it."""
        try:
            with Image.open(path) as im:
                rgb = im.convert("RGB")
        except Exception:
            return False
        if rgb.size != (model.width, abs(model.height)) or (model.height < 0 and model.compressed):
            return False
        count = 1 << model.bpp
        by_model = [model.table[i] for r in model.rows() for i in r]
        self.assertIsNone(first_difference([nearest(count, c) for c in by_model],
                                           [nearest(count, tuple(c)) for c in rgb.getdata()]), f"{path}: model, Pillow")
        return True


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
