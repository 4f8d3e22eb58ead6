"""Writes the export benchmark's pictures: a 2048 x 2048 8-bit BMP,
uncompressed (OUT_PLAIN) and run-length encoded (OUT_RLE8), with the same
pixels: horizontal bands of runs of 1 to 40 pixels, and every eighth row in
absolute runs (pixels that change at each place), so that both kinds of code
are decoded.
Usage: make_bmp.py OUT_PLAIN OUT_RLE8"""
import struct
import sys

SIZE = 2048


def rows():
    seed = 12345
    for y in range(SIZE):
        row = bytearray()
        if y % 8 == 7:
            row.extend((x * 7 + y) % 256 for x in range(SIZE))
        else:
            while len(row) < SIZE:
                seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
                run = 1 + (seed >> 8) % 40
                row.extend(bytes([(seed >> 16) % 256]) * run)
            del row[SIZE:]
        yield bytes(row)


def rle8(row):
    out = bytearray()
    x = 0
    while x < len(row):
        run = 1
        while x + run < len(row) and run < 255 and row[x + run] == row[x]:
            run += 1
        if run >= 3 or len(row) - x < 3:
            out += bytes([run, row[x]])
            x += run
            continue
        # An absolute run up to the next repeat of three, 3 to 255 pixels.
        end = x
        while end < len(row) and end - x < 255:
            if end + 2 < len(row) and row[end] == row[end + 1] == row[end + 2]:
                break
            end += 1
        if end - x < 3:
            out += bytes([1, row[x]])
            x += 1
            continue
        out += bytes([0, end - x]) + row[x:end]
        if (end - x) % 2:
            out.append(0)
        x = end
    return bytes(out + b"\x00\x00")


def write(path, data, compression):
    palette = b"".join(bytes([i, 255 - i, (i * 3) % 256, 0]) for i in range(256))
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 8, compression, len(data), 2835, 2835, 256, 0)
    with open(path, "wb") as f:
        f.write(header + info + palette + data)


def main():
    picture = list(rows())
    write(sys.argv[1], b"".join(reversed(picture)), 0)  # bottom row first; 2048 is a multiple of 4
    write(sys.argv[2], b"".join(rle8(r) for r in reversed(picture)) + b"\x00\x01", 1)


main()
