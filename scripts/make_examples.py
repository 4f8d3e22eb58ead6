#!/usr/bin/env python3
"""Writes the sample BMP and cursor files in examples/ (made here, not copied)."""
import os
import struct
import sys

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "examples")

VGA16 = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170), (170, 85, 0),
         (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255), (255, 85, 85),
         (255, 85, 255), (255, 255, 85), (255, 255, 255)]


def rows_bytes(width, height, bits, pixel):
    out = b""
    for y in range(height - 1, -1, -1):  # bottom-up
        acc, n, row = 0, 0, bytearray()
        for x in range(width):
            acc = (acc << bits) | pixel(x, y)
            n += bits
            if n == 8:
                row.append(acc)
                acc, n = 0, 0
        if n:
            row.append(acc << (8 - n))
        while len(row) % 4:
            row.append(0)
        out += bytes(row)
    return out


def windows_bmp(width, height, bits, palette, pixel):
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    bits_data = rows_bytes(width, height, bits, pixel)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(bits_data), 2835, 2835, len(palette), 0)
    offset = 14 + len(info) + len(pal)
    head = struct.pack("<2sIHHI", b"BM", offset + len(bits_data), 0, 0, offset)
    return head + info + pal + bits_data


def core_bmp(width, height, bits, palette, pixel):
    pal = b"".join(struct.pack("<BBB", b, g, r) for (r, g, b) in palette)
    bits_data = rows_bytes(width, height, bits, pixel)
    info = struct.pack("<IhhHH", 12, width, height, 1, bits)
    offset = 14 + len(info) + len(pal)
    head = struct.pack("<2sIHHI", b"BM", offset + len(bits_data), 0, 0, offset)
    return head + info + pal + bits_data


def smiley(x, y):
    cx, cy = x - 7.5, y - 7.5
    r2 = cx * cx + cy * cy
    if r2 > 56:
        return 0
    if (x in (5, 10) and y in (5, 6)) or (y == 11 and 4 <= x <= 11) or (y == 10 and x in (4, 11)):
        return 0
    return 14


def cursor(width, height, hot_x, hot_y, and_plane, xor_plane):
    body = struct.pack("<HHHH", width, height, hot_x, hot_y)
    return body + bytes(and_plane).ljust(32, b"\0") + bytes(xor_plane).ljust(32, b"\0")


def arrow():
    and_rows, xor_rows = [], []
    for y in range(16):
        width = y + 1 if y < 11 else 0
        bits = ((0xFFFF << (16 - width)) & 0xFFFF) if width else 0
        and_rows.append(~bits & 0xFFFF)
        xor_rows.append(((bits << 1) & bits) & 0xFFFF if y < 10 else 0)
    return cursor(16, 16, 0, 0, b"".join(struct.pack(">H", r) for r in and_rows),
                  b"".join(struct.pack(">H", r) for r in xor_rows))


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {
        "smiley16.bmp": windows_bmp(16, 16, 4, VGA16, smiley),
        "stripes32.bmp": windows_bmp(32, 32, 8, [(i, i, 255 - i) for i in range(256)], lambda x, y: (x * 8) & 255),
        "checker8.bmp": core_bmp(8, 8, 1, [(0, 0, 0), (255, 255, 255)], lambda x, y: (x + y) & 1),
        "arrow.cur": arrow(),
        "box8.cur": cursor(8, 8, 4, 4, [0x00] * 8, [0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF]),
    }
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
