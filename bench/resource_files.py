"""Resource files for the benchmarks, written directly: an optional prefix
(an executable in front), the header, the records back to back, the index in
key order and the back link."""
import struct


def resource_file(path, records, prefix=b""):
    """`records`: (name as bytes, record bytes) pairs, stored in this order."""
    body = bytearray()
    where = {}
    for name, record in records:
        where[name] = (12 + len(body), len(record))
        body += record
    index_offset = 12 + len(body)
    index = bytearray(struct.pack("<hhh", len(where), len(where), 8))
    for name in sorted(where):
        index += struct.pack("<iiB", where[name][0], where[name][1], len(name)) + name
    index += b"\0"
    data_size = index_offset + len(index)
    with open(path, "wb") as f:
        f.write(prefix + b"FBPR" + struct.pack("<ii", data_size, index_offset) + body + index + b"FBBL" +
                struct.pack("<i", data_size + 8))


def icon_record(bmp_path):
    """The record of an icon stored from a BMP file: type ids 90 and 80, then
    the file without its 14-byte file header."""
    with open(bmp_path, "rb") as f:
        return struct.pack("<HH", 90, 80) + f.read()[14:]
