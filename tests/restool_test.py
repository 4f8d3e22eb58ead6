#!/usr/bin/env python3
"""Runs restool as scripts and Makefiles do and checks its exit codes,
messages and the exact bytes of the files that it writes and reads.

Arguments: the restool binary, the resbuild binary, the source folder."""
import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

RESTOOL = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/restool")
RESBUILD = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build/resbuild")
SOURCE = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else ".")
BMPSUITE = os.path.join(SOURCE, "..", "shared", "testdata", "bmpsuite")
EXAMPLES = os.path.join(SOURCE, "examples")


def run(args, cwd=None, stdin=None):
    p = subprocess.run([RESTOOL] + args, capture_output=True, cwd=cwd, timeout=120, input=stdin)
    assert b"Sanitizer" not in p.stderr and b"runtime error:" not in p.stderr, p.stderr.decode(errors="replace")
    assert b"Runtime error" not in p.stdout, p.stdout
    return p


def read(path):
    with open(path, "rb") as f:
        return f.read()


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def layout(data, base=0):
    """Header, index and back link of a sound resource file, read independently."""
    assert data[base:base + 4] == b"FBPR"
    data_size, index_offset = struct.unpack_from("<ii", data, base + 4)
    count, capacity, grow = struct.unpack_from("<hhh", data, base + index_offset)
    at = base + index_offset + 6
    entries = []
    for _ in range(count):
        pos, size, n = struct.unpack_from("<iiB", data, at)
        entries.append((data[at + 9:at + 9 + n], pos, size, at))
        at += 9 + n
    allow = data[at]
    assert at + 1 == base + data_size
    assert data[base + data_size:base + data_size + 4] == b"FBBL"
    assert u32(data, base + data_size + 4) == data_size + 8
    return dict(data_size=data_size, index_offset=index_offset, count=count, capacity=capacity, grow=grow,
                entries=entries, allow=allow)


def records(data, base=0):
    return {name: data[base + pos:base + pos + size] for name, pos, size, _ in layout(data, base)["entries"]}


def resource_file(recs, capacity=None, grow=8, prefix=b""):
    """A resource file of (name, record) pairs, records back to back from
    offset 12 in the given order, the index sorted by name."""
    body = b""
    where = {}
    for name, rec in recs:
        where[name] = (12 + len(body), len(rec))
        body += rec
    index_offset = 12 + len(body)
    names = sorted(where)
    index = struct.pack("<hhh", len(names), capacity if capacity is not None else len(names), grow)
    for n in names:
        index += struct.pack("<iiB", where[n][0], where[n][1], len(n)) + n
    index += b"\0"
    data_size = index_offset + len(index)
    return (prefix + b"FBPR" + struct.pack("<ii", data_size, index_offset) + body + index + b"FBBL" +
            struct.pack("<i", data_size + 8))


def cursor_record(w=16, h=16, x=1, y=2):
    mask = bytes((i * 7) & 0xFF for i in range((w // 8) * h * 2))
    return struct.pack("<HHHHH", 54, w, h, x, y) + mask


def executable(pages=2, last=100):
    """An executable image as the opening scan measures it: "MZ", bytes in the
    last page, pages."""
    size = (pages - 1) * 512 + last
    return b"MZ" + struct.pack("<HH", last, pages) + bytes((i * 13) & 0xFF for i in range(size - 6))


class Work(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        for name in os.listdir(EXAMPLES):
            if name.endswith((".bmp", ".cur")):
                shutil.copy(os.path.join(EXAMPLES, name), self.dir)

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def tool(self, *args):
        return run(list(args), cwd=self.dir)

    def ok(self, *args):
        p = self.tool(*args)
        self.assertEqual(p.returncode, 0, p.stderr.decode(errors="replace"))
        return p

    def builder(self, res, script):
        """One builder session on `res` (made empty first when missing)."""
        if not os.path.exists(self.path(res)):
            open(self.path(res), "wb").close()
        p = subprocess.run([RESBUILD, res], input=script, capture_output=True, cwd=self.dir, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        return read(self.path(res))

    def listing(self):
        return sorted(os.listdir(self.dir))


class ByteIdentity(Work):
    """Several restool runs give the bytes of one builder session that adds the
    same entries in the same order."""

    def bmp(self, rel):
        name = os.path.basename(rel)
        shutil.copy(os.path.join(BMPSUITE, rel), self.path(name))
        return name

    def test_sessions(self):
        os2 = self.bmp("g/pal8os2.bmp")  # 12-byte header
        v5 = self.bmp("g/pal8v5.bmp")  # 124-byte header, stored in the 40-byte form
        offs = self.bmp("q/pal8offs.bmp")  # a gap between the table and the bits
        rgb = self.bmp("g/rgb24.bmp")
        sessions = [
            # (builder answers, restool runs)
            (b"1\nsmiley\nsmiley16.bmp\nstripes\nstripes32.bmp\n\n"
             b"2\nchecker button\nchecker8.bmp\nsmiley16.bmp\n\n\n"
             b"3\narrow\narrow.cur\nbox\nbox8.cur\n\n4\n\n",
             [["add-icon", "smiley", "smiley16.bmp"], ["add-icon", "stripes", "stripes32.bmp"],
              ["add-button", "checker button", "checker8.bmp", "smiley16.bmp"],
              ["add-cursor", "arrow", "arrow.cur"], ["add-cursor", "box", "box8.cur"]]),
            # replacing an entry, an empty button, header forms
            (b"1\nz\n%s\na\n%s\nz\n%s\nm\n%s\n\n2\nb\n\n\n3\na\narrow.cur\n\n4\n\n" %
             (os2.encode(), v5.encode(), offs.encode(), rgb.encode()),
             [["add-icon", "z", os2], ["add-icon", "a", v5], ["add-icon", "z", offs], ["add-icon", "m", rgb, "--force"],
              ["add-button", "b"], ["add-cursor", "a", "arrow.cur"]]),
        ]
        for i, (script, runs) in enumerate(sessions):
            want = self.builder("b%d.res" % i, script)
            for args in runs:
                self.ok(args[0], "r%d.res" % i, *args[1:])
            self.assertEqual(read(self.path("r%d.res" % i)), want, "session %d" % i)

    def test_every_bmpsuite_file(self):
        # The builder refuses some files with a message and goes on; restool
        # exits 1 for them and stores nothing, so the files still agree. The
        # pictures that no loader shows the builder stores with a warning,
        # and restool with --force.
        files = sorted(glob.glob(os.path.join(BMPSUITE, "*", "*.bmp")))
        for i, f in enumerate(files):
            shutil.copy(f, self.path("%d.bmp" % i))
        script = b"1\n" + b"".join(b"n%d\n%d.bmp\n" % (i, i) for i in range(len(files))) + b"\n4\n\n"
        want = self.builder("b.res", script)
        refused = 0
        for i in range(len(files)):
            p = self.tool("add-icon", "r.res", "n%d" % i, "%d.bmp" % i, "--force")
            self.assertIn(p.returncode, (0, 1), files[i])
            refused += p.returncode
        self.assertEqual(read(self.path("r.res")), want)
        self.assertEqual(len(records(want)), len(files) - refused)

    def test_adding_to_a_file_with_an_executable_in_front(self):
        exe = executable()
        self.write("b.res", exe)
        self.write("r.res", exe)
        want = self.builder("b.res", b"1\nsmiley\nsmiley16.bmp\n\n4\n\n")
        self.ok("add-icon", "r.res", "smiley", "smiley16.bmp")
        self.assertEqual(read(self.path("r.res")), want)
        self.assertEqual(want[:len(exe)], exe)

    def test_raw_icon_is_stored_as_it_is(self):
        raw = struct.pack("<HH", 9, 2) + bytes(range(30)) + struct.pack("<H", 10)
        # cut short (stored with --force), height 0 ...
        cases = [raw, raw[:4], raw[:11], struct.pack("<HH", 9, 0xFFFF)]
        for i, content in enumerate(cases):
            self.write("i.raw", content)
            self.ok("add-icon", "r.res", "n%d" % i, "i.raw", "--raw", "--force")
            self.assertEqual(records(read(self.path("r.res")))[b"n%d" % i], struct.pack("<HH", 90, 81) + content)


class Paths(Work):
    def test_long_paths_store_the_same_bytes(self):
        deep = os.path.join(self.dir, *(["a-rather-long-folder-name"] * 5))
        os.makedirs(deep)
        for name in ("smiley16.bmp", "checker8.bmp", "arrow.cur"):
            shutil.copy(self.path(name), deep)
        res = os.path.join(deep, "r.res")
        self.assertGreater(len(os.path.join(deep, "smiley16.bmp")), 79)
        for where, file in ((deep, res), (self.dir, "s.res")):
            self.ok("add-icon", file, "i", os.path.join(where, "smiley16.bmp"))
            self.ok("add-button", file, "b", os.path.join(where, "checker8.bmp"), os.path.join(where, "smiley16.bmp"))
            self.ok("add-cursor", file, "c", os.path.join(where, "arrow.cur"))
        self.assertEqual(read(res), read(self.path("s.res")))
        p = self.tool("add-icon", res, "x", os.path.join(deep, "missing.bmp"))
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"missing.bmp", p.stderr)

    def test_a_file_held_by_another_writer_is_left_alone(self):
        import fcntl
        self.ok("add-icon", "r.res", "i", "smiley16.bmp")
        before = read(self.path("r.res"))
        with open(self.path("r.res"), "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            p = self.tool("add-cursor", "r.res", "c", "arrow.cur", "--wait", "0")
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"r.res", p.stderr)
            self.assertEqual(self.tool("remove", "r.res", "i", "--wait", "1").returncode, 1)
            self.ok("list", "r.res")  # readers take no lock
        self.assertEqual(read(self.path("r.res")), before)


    def test_twelve_writers_started_at_once_all_land(self):
        """Each writer waits for the one before it: no entry is lost, the file is
        sound, and no work copy stays behind."""
        procs = [subprocess.Popen([RESTOOL, "add-icon", "r.res", "icon%02d" % i, "smiley16.bmp"], cwd=self.dir,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE) for i in range(12)]
        for p in procs:
            out, err = p.communicate(timeout=120)
            self.assertEqual(p.returncode, 0, err.decode(errors="replace"))
        data = read(self.path("r.res"))
        names = [name for name, _, _, _ in layout(data)["entries"]]
        self.assertEqual(names, [b"icon%02d" % i for i in range(12)])
        self.assertEqual(len(set(records(data).values())), 1)  # twelve copies of one record
        self.ok("check", "r.res")
        self.assertEqual([n for n in self.listing() if n.startswith(".")], [])


class Refusals(Work):
    """A command with any input that cannot be used stores nothing: exit 1, a
    message naming the file and the reason, FILE as it was."""

    def test_bad_inputs_leave_the_file_unchanged(self):
        self.write("short.cur", bytes(71))
        self.write("text.bmp", b"not a picture at all\n" * 4)
        self.write("tiny.raw", b"abc")
        os.mkdir(self.path("folder.raw"))
        cases = [
            (["add-icon", "x", "missing.bmp"], "missing.bmp"),
            (["add-icon", "x", "text.bmp"], "text.bmp"),
            (["add-icon", "x", "missing.raw", "--raw"], "missing.raw"),
            (["add-icon", "x", "tiny.raw", "--raw"], "tiny.raw"),
            (["add-icon", "x", "folder.raw", "--raw"], "folder.raw"),
            (["add-cursor", "x", "short.cur"], "short.cur"),
            (["add-cursor", "x", "missing.cur"], "missing.cur"),
            (["add-button", "x", "smiley16.bmp", "text.bmp", "checker8.bmp"], "text.bmp"),
            (["remove", "smiley", "absent"], "absent"),
        ]
        self.ok("add-icon", "r.res", "smiley", "smiley16.bmp")
        before = read(self.path("r.res"))
        for args, named in cases:
            p = self.tool(args[0], "r.res", *args[1:])
            self.assertEqual(p.returncode, 1, args)
            self.assertIn(named.encode(), p.stderr, args)
            self.assertTrue(p.stderr.startswith(b"restool: "), p.stderr)
            self.assertEqual(read(self.path("r.res")), before, args)
            self.assertFalse([n for n in self.listing() if n.startswith(".")], "no work copy stays behind")
            # A missing FILE is not created by a refused command.
            p = self.tool(args[0], "new.res", *args[1:])
            self.assertEqual(p.returncode, 1, args)
            self.assertFalse(os.path.exists(self.path("new.res")), args)

    def test_a_damaged_or_foreign_file_is_not_written(self):
        good = resource_file([(b"a", cursor_record())])
        for data in [b"just some text, not resources", good[:-3], good[:4] + b"\xff\xff\0\0" + good[8:]]:
            self.write("r.res", data)
            p = self.tool("add-cursor", "r.res", "b", "arrow.cur")
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"r.res", p.stderr)
            self.assertEqual(read(self.path("r.res")), data)

    def test_remove_and_compact_need_an_existing_file(self):
        for args in (["remove", "none.res", "a"], ["compact", "none.res"]):
            self.assertEqual(self.tool(*args).returncode, 1)
            self.assertFalse(os.path.exists(self.path("none.res")))


class Listing(Work):
    def test_json(self):
        self.write("r.raw", struct.pack("<HH", 9, 2) + bytes(30) + struct.pack("<H", 10))
        self.ok("add-icon", "r.res", "smiley", "smiley16.bmp")
        self.ok("add-icon", "r.res", "raw", "r.raw", "--raw")
        self.ok("add-button", "r.res", "btn", "checker8.bmp", "smiley16.bmp", "smiley16.bmp")
        self.ok("add-cursor", "r.res", "Zeiger\u00e4", "arrow.cur")
        got = json.loads(self.ok("list", "r.res", "--json").stdout)
        lay = layout(read(self.path("r.res")))
        self.assertEqual((got["file"], got["base"], got["index_position"], got["dead_bytes"]),
                         ("r.res", 0, lay["index_offset"], 0))
        self.assertEqual([(e["name"].encode(), e["name_hex"], e["position"], e["size"]) for e in got["entries"]],
                         [(n, n.hex(), p, s) for n, p, s, _ in lay["entries"]])
        by_name = {e["name"]: e for e in got["entries"]}
        self.assertEqual(by_name["smiley"], {"name": "smiley", "name_hex": b"smiley".hex(), "type": 90,
                                             "kind": "icon", "position": 12, "size": 236, "width": 16,
                                             "height": 16, "bits_per_pixel": 4, "format": "bmp"})
        self.assertEqual((by_name["raw"]["format"], by_name["raw"]["width"], by_name["raw"]["height"]),
                         ("raw", 10, 3))
        self.assertEqual((by_name["btn"]["kind"], by_name["btn"]["type"], by_name["btn"]["images"]),
                         ("button", 50, 3))
        z = by_name["Zeiger\u00e4"]
        self.assertEqual((z["kind"], z["type"], z["width"], z["height"], z["hot_spot"]), ("cursor", 54, 16, 16, [0, 0]))

    def test_a_top_down_picture_lists_its_height(self):
        # A top-down BMP stores a negative height; the picture is as high as
        # its absolute value, in the table and in the JSON.
        self.ok("add-icon", "t.res", "down", os.path.join(BMPSUITE, "g", "pal8topdown.bmp"))
        got = json.loads(self.ok("list", "t.res", "--json").stdout)["entries"][0]
        self.assertEqual((got["width"], got["height"], got["bits_per_pixel"]), (127, 64, 8))
        self.assertIn(" 127 x 64 x 8 bmp\n", self.ok("list", "t.res").stdout.decode())

    def test_names_that_are_not_utf8(self):
        data = resource_file([(b"caf\xe9", cursor_record()), (b"ok\xc3\xa9", cursor_record(8, 8, 4, 4)),
                              (b"<\x01\"", b"\x35\x00\x02\x00hi")])
        self.write("n.res", data)
        got = json.loads(self.ok("list", "n.res", "--json").stdout)
        self.assertEqual([(e["name"], e["name_hex"], e["kind"]) for e in got["entries"]],
                         [("<\x01\"", "3c0122", "data"), ("caf\u00e9", "636166e9", "cursor"),
                          ("ok\u00e9", "6f6bc3a9", "cursor")])
        self.assertEqual(got["entries"][2]["hot_spot"], [4, 4])

    def test_text_table(self):
        self.ok("add-icon", "t.res", "smiley", "smiley16.bmp")
        self.ok("add-button", "t.res", "a button", "checker8.bmp", "smiley16.bmp")
        self.ok("add-cursor", "t.res", "box", "box8.cur")
        lay = layout(read(self.path("t.res")))
        pos = {n: (p, s) for n, p, s, _ in lay["entries"]}
        want = ("NAME      KIND    POSITION  SIZE  PICTURE\n"
                "a button  button %9d %5d  2 images\n"
                "box       cursor %9d %5d  8 x 8 hot spot 4,4\n"
                "smiley    icon   %9d %5d  16 x 16 x 4 bmp\n" %
                (pos[b"a button"] + pos[b"box"] + pos[b"smiley"]))
        self.assertEqual(self.ok("list", "t.res").stdout.decode(), want)

    def test_dead_bytes_and_exe_base(self):
        exe = executable(3, 7)
        recs = [(b"a", cursor_record()), (b"b", cursor_record(8, 8)), (b"c", b"\x35\x00\x03\x00xyz")]
        data = bytearray(resource_file(recs, prefix=exe))
        self.write("d.res", bytes(data))
        got = json.loads(self.ok("list", "d.res", "--json").stdout)
        self.assertEqual(got["base"], len(exe))
        self.assertEqual([e["position"] for e in got["entries"]], [len(exe) + 12, len(exe) + 12 + 74, len(exe) + 12 + 100])
        self.ok("remove", "d.res", "b")
        got = json.loads(self.ok("list", "d.res", "--json").stdout)
        self.assertEqual(got["dead_bytes"], 26)

    def test_empty_and_missing_files(self):
        self.write("e.res", b"")
        got = json.loads(self.ok("list", "e.res", "--json").stdout)
        self.assertEqual((got["entries"], got["dead_bytes"]), ([], 0))
        self.assertEqual(self.tool("list", "missing.res").returncode, 1)
        self.write("x.res", b"hello world, not a resource file")
        self.assertEqual(self.tool("list", "x.res").returncode, 1)


class Check(Work):
    def sound(self):
        return resource_file([(b"a", cursor_record()), (b"b", b"\x35\x00\x03\x00xyz"), (b"c", b"\x00\x00")])

    def test_sound_files(self):
        self.ok("add-icon", "s.res", "smiley", "smiley16.bmp")
        self.ok("add-cursor", "s.res", "arrow", "arrow.cur")
        self.write("e.res", b"")
        self.write("x.res", resource_file([(b"a", cursor_record())], prefix=executable()))
        for name in ("s.res", "e.res", "x.res"):
            p = self.ok("check", name)
            self.assertIn(b": sound", p.stdout)

    def test_damage_kinds(self):
        good = self.sound()
        lay = layout(good)
        ds, io = lay["data_size"], lay["index_offset"]
        first_entry = lay["entries"][0][3]

        def patch(at, fmt, *values):
            d = bytearray(good)
            struct.pack_into(fmt, d, at, *values)
            return bytes(d)

        def swapped_names():
            d = bytearray(good)
            a, b = lay["entries"][0][3], lay["entries"][1][3]
            d[a + 9], d[b + 9] = d[b + 9], d[a + 9]
            return bytes(d)

        cases = [
            ("no header", b"\x00" * 40, 0, "no resource header"),
            ("data size outside", patch(4, "<i", len(good) + 1), 4, "data size"),
            ("index position outside", patch(8, "<i", len(good) + 100), 8, "index position"),
            ("back link missing", good[:-8], ds, "back link"),
            ("back link wrong", patch(ds + 4, "<i", ds), ds + 4, "back link"),
            ("index cut short", patch(4, "<i", io + 10)[:io + 10] + b"FBBL" + struct.pack("<i", io + 18),
             first_entry, "cut short"),
            ("impossible count", patch(io, "<h", -1), io, "impossible count"),
            ("count above capacity", patch(io + 2, "<h", 1), io, "impossible count"),
            ("record outside data area", patch(first_entry, "<i", io - 2), first_entry, "outside the data area"),
            ("record before offset 12", patch(first_entry, "<i", 4), first_entry, "outside the data area"),
            ("negative size", patch(first_entry + 4, "<i", -5), first_entry, "outside the data area"),
            ("names out of order", swapped_names(), lay["entries"][1][3], "ascending"),
            ("unknown type id", patch(12, "<H", 77), 12, "type id 77"),
            ("format id as record", patch(12, "<H", 80), 12, "type id 80"),
            ("GetObject reads past the end of the file",
             resource_file([(b"l", struct.pack("<HH", 53, 60000) + b"abc")]), 12, "GetObject fails"),
            ("icon without a format", resource_file([(b"i", struct.pack("<HH", 90, 0) + bytes(40))]), 12,
             "format object"),
            ("icon with an unknown format", resource_file([(b"i", struct.pack("<HH", 90, 77) + bytes(40))]), 12,
             "GetObject fails"),
            ("button holding an icon without a format",
             resource_file([(b"b", struct.pack("<Hhhh", 50, 1, 1, 1) + struct.pack("<HH", 90, 0))]), 12,
             "format object"),
            ("GetObject stops the program (the heap runs out)",
             resource_file([(b"big", struct.pack("<Hhhh", 50, 300, 300, 1) + struct.pack("<Hhhh", 50, 0, 16380, 1) * 300),
                            (b"ok", struct.pack("<HH", 53, 2) + b"hi")]), 12, "run-time error 203"),
            ("GetObject meets an unknown type", resource_file([(b"l", struct.pack("<Hhhh", 50, 1, 1, 1) + b"\x07\x00")]),
             12, "GetObject fails"),
        ]
        for label, data, offset, text in cases:
            self.write("d.res", data)
            p = self.tool("check", "d.res")
            self.assertEqual(p.returncode, 1, label)
            lines = [l for l in p.stdout.decode(errors="replace").splitlines() if ": note: " not in l]
            self.assertTrue(any(l.startswith("%d: " % offset) and text in l for l in lines), (label, lines))
            self.assertIn("damaged", lines[-1], label)

    def test_reported_but_not_damage(self):
        good = self.sound()
        lay = layout(good)
        d = bytearray(good)
        # b's record is now a's: an overlap; and b's own 7 bytes are dead.
        struct.pack_into("<ii", d, lay["entries"][1][3], 12, 74)
        self.write("o.res", bytes(d))
        p = self.ok("check", "o.res")
        out = p.stdout.decode()
        self.assertIn("note: entry \"b\" overlaps", out)
        self.assertIn("note: 7 bytes of the data area belong to no entry", out)
        self.assertTrue(out.splitlines()[-1].endswith("sound, 3 entries"))

    def test_pictures_that_do_not_load_are_not_damage(self):
        self.write("h0.raw", struct.pack("<HH", 9, 0xFFFF))  # height 0
        self.ok("add-icon", "n.res", "height0", "h0.raw", "--raw")
        self.ok("add-icon", "n.res", "topdown", os.path.join(BMPSUITE, "b", "rletopdown.bmp"), "--force")
        self.ok("add-icon", "n.res", "smiley", "smiley16.bmp")
        p = self.ok("check", "n.res")
        notes = [l for l in p.stdout.decode().splitlines() if "does not load" in l]
        self.assertEqual(len(notes), 2, p.stdout)
        self.assertTrue(all(": note: " in l for l in notes))

    def test_a_record_read_past_its_size_is_damage(self):
        # A cursor record whose size says 2: the loader reads on into what
        # follows, bytes that are not the entry's; export would draw them.
        recs = [(b"a", cursor_record(8, 8))]
        data = bytearray(resource_file(recs))
        struct.pack_into("<i", data, layout(bytes(data))["entries"][0][3] + 4, 2)
        self.write("p.res", bytes(data))
        p = self.tool("check", "p.res")
        self.assertEqual(p.returncode, 1)
        self.assertIn(b'12: entry "a": its record is read past its end: loading takes 26 bytes, the record holds 2\n',
                      p.stdout)
        q = self.tool("export", "p.res", "a", "-o", "a.png")
        self.assertEqual(q.returncode, 1)
        self.assertFalse(os.path.exists(self.path("a.png")))


class Extract(Work):
    def test_record_and_bmp_round_trip(self):
        files = [f for f in glob.glob(os.path.join(BMPSUITE, "*", "*.bmp"))]
        stored_form = []
        for f in sorted(files):
            data = read(f)
            if len(data) < 54 or data[:2] != b"BM":
                continue
            h = u32(data, 14)
            if h not in (12, 40):
                continue
            bits = u16(data, 24 if h == 12 else 28)
            used = 0 if h == 12 else u32(data, 46) & 0xFFFF
            entries = used or (1 << bits if bits <= 8 else 0)
            if u32(data, 10) == 14 + h + entries * (3 if h == 12 else 4) and u32(data, 2) == len(data):
                stored_form.append(f)
        self.assertGreater(len(stored_form), 10)
        for i, f in enumerate(stored_form):
            name = "p%d" % i
            if self.tool("add-icon", "r.res", name, f).returncode != 0:
                continue
            self.ok("extract", "r.res", name, "-o", "rec.bin")
            rec = read(self.path("rec.bin"))
            self.assertEqual(rec, records(read(self.path("r.res")))[name.encode()], f)
            self.ok("extract", "r.res", name, "-o", "out.bmp", "--bmp")
            self.assertEqual(read(self.path("out.bmp")), read(f), f)

    def test_bmp_of_a_longer_header_follows_the_table(self):
        v5 = os.path.join(BMPSUITE, "g", "pal8v5.bmp")
        self.ok("add-icon", "r.res", "v5", v5)
        self.ok("extract", "r.res", "v5", "-o", "v5.bmp", "--bmp")
        out, src = read(self.path("v5.bmp")), read(v5)
        table = (u32(src, 46) & 0xFFFF or 256) * 4
        self.assertEqual((out[:2], u32(out, 2), u32(out, 10), u32(out, 14)), (b"BM", len(out), 14 + 40 + table, 40))
        self.assertEqual(out[18:54], src[18:54])
        self.assertEqual(out[54:54 + table], src[14 + u32(src, 14):14 + u32(src, 14) + table])
        self.assertEqual(out[14 + 40 + table:], src[u32(src, 10):])

    def test_bmp_table_from_colours_used_as_the_builder_lays_it_out(self):
        # Colours used counts by its low 16 bits when the field is not 0: a
        # field of 0x10000 means no table, so the bits follow the header and
        # the file, already in that form, comes back byte for byte.
        rows = bytes([0, 1, 2, 3]) * 2
        for used, table in ((0x10000, b""), (0x10002, bytes(range(8)))):
            offset = 14 + 40 + len(table)
            bmp = (struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
                   + struct.pack("<IiiHHIIiiII", 40, 4, 2, 1, 8, 0, len(rows), 0, 0, used, 0) + table + rows)
            with self.subTest(used=hex(used)):
                self.write("u.bmp", bmp)
                self.ok("add-icon", "r.res", "u", "u.bmp")
                self.ok("extract", "r.res", "u", "-o", "u-out.bmp", "--bmp")
                self.assertEqual(read(self.path("u-out.bmp")), bmp)

    def test_refusals(self):
        self.ok("add-cursor", "r.res", "arrow", "arrow.cur")
        self.write("i.raw", struct.pack("<HH", 1, 1) + bytes(4))
        self.ok("add-icon", "r.res", "raw", "i.raw", "--raw")
        for args in (["arrow", "-o", "x.bmp", "--bmp"], ["raw", "-o", "x.bmp", "--bmp"], ["absent", "-o", "x"],
                     ["arrow", "-o", "r.res"]):
            before = read(self.path("r.res"))
            p = self.tool("extract", "r.res", *args)
            self.assertEqual(p.returncode, 1, args)
            self.assertFalse(os.path.exists(self.path("x.bmp")) or os.path.exists(self.path("x")), args)
            self.assertEqual(read(self.path("r.res")), before)


class RemoveAndCompact(Work):
    def fixture(self):
        self.ok("add-icon", "r.res", "smiley", "smiley16.bmp")
        self.ok("add-icon", "r.res", "stripes", "stripes32.bmp")
        self.ok("add-button", "r.res", "btn", "checker8.bmp")
        self.ok("add-cursor", "r.res", "arrow", "arrow.cur")
        return read(self.path("r.res"))

    def test_remove_truncates_after_the_new_back_link(self):
        before = self.fixture()
        recs = records(before)
        self.ok("remove", "r.res", "stripes", "arrow")
        after = read(self.path("r.res"))
        lay = layout(after)
        self.assertEqual(len(after), lay["data_size"] + 8)
        self.assertEqual(records(after), {k: v for k, v in recs.items() if k not in (b"stripes", b"arrow")})
        self.assertEqual(lay["index_offset"], layout(before)["index_offset"])
        self.assertEqual(after[:lay["index_offset"]][12:], before[12:lay["index_offset"]])
        got = json.loads(self.ok("list", "r.res", "--json").stdout)
        self.assertEqual(got["dead_bytes"], len(recs[b"stripes"]) + len(recs[b"arrow"]))
        self.ok("remove", "r.res", "smiley", "btn")
        self.assertEqual(layout(read(self.path("r.res")))["count"], 0)
        self.ok("check", "r.res")

    def test_compact(self):
        before = self.fixture()
        self.ok("remove", "r.res", "stripes")
        self.ok("add-cursor", "r.res", "box", "box8.cur")
        self.ok("compact", "r.res")
        after = read(self.path("r.res"))
        lay, old = layout(after), layout(before)
        self.assertEqual((lay["capacity"], lay["grow"]), (old["capacity"], old["grow"]))
        self.assertEqual(json.loads(self.ok("list", "r.res", "--json").stdout)["dead_bytes"], 0)
        # Contiguous from 12 in the old order of position.
        spans = sorted((p, s) for _, p, s, _ in lay["entries"])
        at = 12
        for p, s in spans:
            self.assertEqual(p, at)
            at += s
        self.assertEqual(at, lay["index_offset"])
        want = records(before)
        del want[b"stripes"]
        want[b"box"] = records(read(self.path("r.res")))[b"box"]
        self.assertEqual(records(after), want)
        self.assertEqual(len(after), lay["data_size"] + 8)
        # A compact file stays as it is.
        self.ok("compact", "r.res")
        self.assertEqual(read(self.path("r.res")), after)

    def test_compact_keeps_an_executable_in_front(self):
        exe = executable(4, 511)
        data = resource_file([(b"b", cursor_record(8, 8)), (b"a", cursor_record()), (b"c", b"\x35\x00\x01\x00!")],
                             capacity=20, grow=5, prefix=exe)
        self.write("x.res", data)
        self.ok("remove", "x.res", "b")
        self.ok("compact", "x.res")
        after = read(self.path("x.res"))
        self.assertEqual(after[:len(exe)], exe)
        lay = layout(after, len(exe))
        self.assertEqual((lay["capacity"], lay["grow"], lay["count"]), (20, 5, 2))
        self.assertEqual(records(after, len(exe)), {b"a": cursor_record(), b"c": b"\x35\x00\x01\x00!"})
        self.assertEqual([p for _, p, _, _ in lay["entries"]], [12, 12 + len(cursor_record())])

    def test_compact_keeps_overlapping_and_shared_records_together(self):
        a, b, c = cursor_record(), b"\x35\x00\x04\x00abcd", cursor_record(8, 8)
        data = bytearray(resource_file([(b"a", a), (b"gap", bytes(10)), (b"b", b), (b"c", c)]))
        lay = layout(bytes(data))
        at = {n: (p, s, i) for n, p, s, i in lay["entries"]}
        # "gap" leaves the index; "d" shares b's record; "e" covers a and the
        # start of the gap; "f" is an empty record at c.
        index = [(b"a", at[b"a"][0], at[b"a"][1]), (b"b", at[b"b"][0], at[b"b"][1]), (b"c", at[b"c"][0], at[b"c"][1]),
                 (b"d", at[b"b"][0], at[b"b"][1]), (b"e", at[b"a"][0], at[b"a"][1] + 4), (b"f", at[b"c"][0], 0)]
        io = lay["index_offset"]
        idx = struct.pack("<hhh", len(index), 10, 8) + b"".join(struct.pack("<iiB", p, s, len(n)) + n for n, p, s in index) + b"\0"
        data = bytes(data[:io]) + idx
        data = data[:4] + struct.pack("<i", len(data)) + data[8:] + b"FBBL" + struct.pack("<i", len(data) + 8)
        self.write("o.res", data)
        before = records(data)
        self.ok("compact", "o.res")
        after = read(self.path("o.res"))
        self.assertEqual(records(after), before)
        lay = layout(after)
        pos = {n: p for n, p, _, _ in lay["entries"]}
        self.assertEqual(pos[b"d"], pos[b"b"])
        self.assertEqual(pos[b"e"], pos[b"a"])
        self.assertEqual(pos[b"f"], pos[b"c"])
        # a, the 4 bytes of the gap that e covers, b, c: 74 + 4 + 8 + 26 bytes.
        self.assertEqual(lay["index_offset"], 12 + 74 + 4 + 8 + 26)
        self.assertEqual(json.loads(self.ok("list", "o.res", "--json").stdout)["dead_bytes"], 0)

    def test_compact_refuses_a_damaged_file(self):
        data = self.fixture()[:-1]
        self.write("r.res", data)
        self.assertEqual(self.tool("compact", "r.res").returncode, 1)
        self.assertEqual(read(self.path("r.res")), data)


class Usage(Work):
    COMMANDS = ["add-icon", "add-button", "add-cursor", "list", "check", "extract", "remove", "compact"]

    def test_usage_errors_exit_2(self):
        cases = [[], ["nonsense"], ["add-icon"], ["add-icon", "r.res", "x"], ["add-icon", "r.res", "", "smiley16.bmp"],
                 ["add-icon", "r.res", "n" * 256, "smiley16.bmp"], ["add-cursor", "r.res", "x"],
                 ["list"], ["list", "a", "b"], ["list", "r.res", "--bogus"], ["check"], ["extract", "r.res", "x"],
                 ["remove", "r.res"], ["compact"], ["add-icon", "r.res", "x", "smiley16.bmp", "--wait", "soon"],
                 ["check", "r.res", "--xms-kb", "-1"], ["check", "r.res", "--xms-kb", "70000"]]
        for args in cases:
            p = self.tool(*args)
            self.assertEqual(p.returncode, 2, args)
            self.assertNotEqual(p.stderr, b"", args)
            self.assertFalse(os.path.exists(self.path("r.res")), args)

    def test_every_command_has_help(self):
        self.assertEqual(self.tool("--help").returncode, 0)
        for c in self.COMMANDS:
            p = self.tool(c, "--help")
            self.assertEqual(p.returncode, 0, c)
            self.assertIn(b"Usage", p.stdout, c)

    def test_reading_commands_never_write(self):
        self.ok("add-icon", "r.res", "smiley", "smiley16.bmp")
        data = read(self.path("r.res"))
        os.chmod(self.path("r.res"), 0o444)
        os.chmod(self.dir, 0o555)  # no work copy could be made here
        try:
            stat = os.stat(self.path("r.res"))
            names = self.listing()
            for args in (["list", "r.res"], ["list", "r.res", "--json"], ["check", "r.res"]):
                self.ok(*args)
            self.assertEqual(self.tool("extract", "r.res", "smiley", "-o", "/dev/null").returncode, 0)
            self.assertEqual(self.listing(), names)
            self.assertEqual(os.stat(self.path("r.res")).st_mtime_ns, stat.st_mtime_ns)
            self.assertEqual(read(self.path("r.res")), data)
        finally:
            os.chmod(self.dir, 0o755)


class Install(unittest.TestCase):
    def test_install_into_a_prefix(self):
        build = os.path.dirname(RESTOOL)
        with tempfile.TemporaryDirectory() as prefix:
            p = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, timeout=120)
            self.assertEqual(p.returncode, 0, p.stderr)
            for name in ("resbuild", "restool"):
                path = os.path.join(prefix, "bin", name)
                self.assertTrue(os.access(path, os.X_OK), path)
            p = subprocess.run([os.path.join(prefix, "bin", "restool"), "--help"], capture_output=True, timeout=60)
            self.assertEqual(p.returncode, 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=1)
