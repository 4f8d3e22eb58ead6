"""PNG files of every colour type, bit depth and interlace method, written
here without any image library, so that the reader is tested on files that
libpng did not make. Run as a script it writes the fuzz seeds:
    python3 tests/png_forms.py fuzz/corpus_png
"""
import os
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
GREY, RGB, PALETTE, GREY_ALPHA, RGBA = 0, 2, 3, 4, 6
CHANNELS = {GREY: 1, RGB: 3, PALETTE: 1, GREY_ALPHA: 2, RGBA: 4}
# Adam7: first column, first row, column step, row step of each pass.
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filtered(raw, previous, bpp, kind):
    out = bytearray()
    for i, x in enumerate(raw):
        a = raw[i - bpp] if i >= bpp else 0
        b = previous[i] if previous else 0
        c = previous[i - bpp] if previous and i >= bpp else 0
        pred = [0, a, b, (a + b) // 2, _paeth(a, b, c)][kind]
        out.append((x - pred) & 0xFF)
    return bytes([kind]) + bytes(out)


def pack_row(samples, depth):
    """Samples (ints) packed big-endian at `depth` bits, the row padded to a byte."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, n = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        n += depth
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def png(pixels, colour_type, depth, palette=None, trns=None, interlace=False, texts=(), filters=(0, 1, 2, 3, 4),
        idat_pieces=1):
    """pixels[y][x] is a tuple of samples (a palette index for PALETTE, a grey
    value, grey and alpha, ...) at the file's depth. Rows take the filter types
    in turn; the image data is split into `idat_pieces` IDAT chunks."""
    height, width = len(pixels), len(pixels[0])
    channels = CHANNELS[colour_type]
    bpp = max(1, channels * depth // 8)
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    raw = bytearray()
    row_number = 0
    for x0, y0, dx, dy in passes:
        previous = None
        for y in range(y0, height, dy):
            columns = range(x0, width, dx)
            if not columns:
                continue
            samples = [s for x in columns for s in pixels[y][x]]
            row = pack_row(samples, depth)
            raw += _filtered(row, previous, bpp, filters[row_number % len(filters)])
            row_number += 1
            previous = row
    data = zlib.compress(bytes(raw), 9)
    out = SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, int(interlace)))
    for key, text in texts:
        out += chunk(b"tEXt", key.encode("latin-1") + b"\0" + text.encode("latin-1"))
    if palette is not None:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    step = max(1, -(-len(data) // idat_pieces))
    for at in range(0, len(data), step):
        out += chunk(b"IDAT", data[at:at + step])
    return out + chunk(b"IEND", b"")


def chunks(data):
    """(offset, kind, body) of every chunk after the signature."""
    out, at = [], 8
    while at + 8 <= len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        out.append((at, data[at + 4:at + 8], data[at + 8:at + 8 + length]))
        at += 12 + length
    return out


def with_ihdr(data, width=None, height=None):
    """The file with IHDR's width or height replaced and its CRC made right."""
    at = 8
    body = bytearray(data[at + 8:at + 8 + 13])
    if width is not None:
        body[0:4] = struct.pack(">I", width)
    if height is not None:
        body[4:8] = struct.pack(">I", height)
    return data[:at] + chunk(b"IHDR", bytes(body)) + data[at + 25:]


def forms():
    """Small pictures of every form: name -> keyword arguments of png()."""
    w, h = 9, 5
    out = {}
    grid = lambda f: [[f(x, y) for x in range(w)] for y in range(h)]
    for depth in (1, 2, 4, 8):
        n = 1 << depth
        pal = [((i * 37) % 256, (i * 91) % 256, (i * 53) % 256) for i in range(n)]
        out["palette%d.png" % depth] = dict(pixels=grid(lambda x, y: ((x + y) % n,)), colour_type=PALETTE,
                                            depth=depth, palette=pal, trns=bytes([0, 128][:n]))
    for depth in (1, 2, 4, 8, 16):
        top = (1 << depth) - 1
        if depth == 16:
            grey = lambda x, y: ((x * 7919 + y * 104729) % 65536,)
        else:
            grey = lambda x, y, top=top: (((x * 7 + y) % 16 * top + 7) // 15,)
        out["grey%d.png" % depth] = dict(pixels=grid(grey), colour_type=GREY, depth=depth,
                                         trns=struct.pack(">H", grey(1, 0)[0]))
    for depth in (8, 16):
        top = (1 << depth) - 1
        out["grey_alpha%d.png" % depth] = dict(pixels=grid(lambda x, y: (x * top // w, y * top // h)),
                                               colour_type=GREY_ALPHA, depth=depth)
        out["rgb%d.png" % depth] = dict(pixels=grid(lambda x, y: (x * top // w, y * top // h, top // 2)),
                                        colour_type=RGB, depth=depth, trns=struct.pack(">HHH", 0, 0, top // 2))
        out["rgba%d_interlaced.png" % depth] = dict(
            pixels=grid(lambda x, y: (x * top // w, top - y * top // h, 7, x * y % 3 * top // 2)), colour_type=RGBA,
            depth=depth, interlace=True)
    return out


def rgba8(form):
    """The 8-bit RGBA pixels that a form stands for: palette entries with their
    tRNS alpha, grey as equal red, green and blue, samples of d bits scaled as
    round(v * 255 / (2^d - 1)), the tRNS colour transparent."""
    depth, kind, trns = form["depth"], form["colour_type"], form.get("trns")
    top = (1 << depth) - 1
    eight = lambda v: (v * 255 + top // 2) // top
    rows = []
    for row in form["pixels"]:
        out = []
        for s in row:
            if kind == PALETTE:
                alpha = trns[s[0]] if trns and s[0] < len(trns) else 255
                out.append(tuple(form["palette"][s[0]]) + (alpha,))
                continue
            clear = trns is not None and kind in (GREY, RGB) and struct.pack(">" + "H" * len(s), *s) == trns
            if kind == GREY:
                out.append((eight(s[0]),) * 3 + (0 if clear else 255,))
            elif kind == GREY_ALPHA:
                out.append((eight(s[0]),) * 3 + (eight(s[1]),))
            elif kind == RGB:
                out.append(tuple(eight(v) for v in s) + (0 if clear else 255,))
            else:
                out.append(tuple(eight(v) for v in s))
        rows.append(out)
    return rows


def seeds():
    """Every form, a cursor with its hot spot, and damaged files."""
    out = {name: png(**form) for name, form in forms().items()}
    black, white, clear, inverted = (0, 0, 0, 255), (255, 255, 255, 255), (0, 0, 0, 0), (255, 0, 255, 255)
    arrow = [[black if x <= y else (white if x == y + 1 else clear) for x in range(16)] for y in range(16)]
    arrow[3][1] = inverted
    out["cursor16.png"] = png(arrow, RGBA, 8, texts=[("HotSpot", "1,2")])
    good = out["rgb8.png"]
    bad_crc = bytearray(good)
    bad_crc[-20] ^= 0x40
    out["bad_crc.png"] = bytes(bad_crc)
    out["cut_off.png"] = good[:len(good) - 30]
    out["ihdr_lies.png"] = with_ihdr(good, height=len(forms()["rgb8.png"]["pixels"]) + 3)
    out["zero_width.png"] = with_ihdr(good, width=0)
    return out


if __name__ == "__main__":
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
