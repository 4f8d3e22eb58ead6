#!/usr/bin/env python3
"""Drives the builder through a pipe, as users' scripts do, and checks its
dialogue, exit codes, diagnostics and the bytes of the resource file."""
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = sys.argv[1] if len(sys.argv) > 1 else "build/resbuild"
SOURCE = sys.argv[2] if len(sys.argv) > 2 else "."
BMPSUITE = os.path.join(SOURCE, "..", "shared", "testdata", "bmpsuite")
EXAMPLES = os.path.join(SOURCE, "examples")

MENU = b"1. Add icon\r\n2. Add bitmap button\r\n3. Add mouse cursor\r\n4. Exit\r\nChoose : "


def run(args, text, cwd=None):
    p = subprocess.run([BINARY] + args, input=text, capture_output=True, cwd=cwd, timeout=60)
    assert b"Sanitizer" not in p.stderr and b"runtime error:" not in p.stderr, p.stderr.decode(errors="replace")
    return p


def read(path):
    with open(path, "rb") as f:
        return f.read()


def parse(path):
    """The entries of a resource file with base 0: key -> stored bytes."""
    data = read(path)
    assert data[:4] == b"FBPR", data[:16]
    data_size, index_offset = struct.unpack_from("<ii", data, 4)
    count, capacity, grow = struct.unpack_from("<hhh", data, index_offset)
    at = index_offset + 6
    entries = {}
    keys = []
    for _ in range(count):
        pos, size, n = struct.unpack_from("<iiB", data, at)
        key = data[at + 9:at + 9 + n]
        keys.append(key)
        entries[key] = data[pos:pos + size]
        at += 9 + n
    assert at + 1 == data_size
    assert data[data_size:data_size + 4] == b"FBBL"
    assert struct.unpack_from("<i", data, data_size + 4)[0] == data_size + 8
    assert keys == sorted(keys)
    return entries


def icon_record(path):
    """What an icon made from this file is stored as, or None when refused."""
    data = read(path)
    if len(data) < 14 or data[:2] != b"BM":
        return None
    file_size, bits_offset = struct.unpack_from("<i", data, 2)[0], struct.unpack_from("<i", data, 10)[0]
    if file_size <= bits_offset or len(data) < 18:
        return None
    h = struct.unpack_from("<I", data, 14)[0]
    if (h != 12 and h < 40) or h + 14 > len(data):
        return None
    prefix = struct.pack("<HH", 90, 80)
    core = h == 12
    if h in (12, 40):
        # The pixel bits must follow the table that a loader reads: a file
        # with a gap or a short table before its bits is laid out anew.
        bits = struct.unpack_from("<H", data, 24 if core else 28)[0]
        used_field = 0 if core or len(data) < 50 else struct.unpack_from("<I", data, 46)[0]
        entries = (used_field & 0xFFFF) if used_field else (1 << bits if bits <= 8 else 1)
        table_end = 14 + h + entries * (3 if core else 4)
        if bits <= 8 and entries <= 256 and 14 + h <= bits_offset <= len(data) and bits_offset != table_end:
            table = data[14 + h:table_end]
            table += bytes(table_end - 14 - h - len(table))
            return prefix + data[14:14 + h] + table + data[bits_offset:]
        return prefix + data[14:]
    if bits_offset < 14 + h or bits_offset > len(data):
        return None
    header = struct.pack("<I", 40) + data[18:54]
    bits = struct.unpack_from("<H", data, 28)[0]
    used_field = struct.unpack_from("<I", data, 46)[0]
    entries = (used_field & 0xFFFF) if used_field else (1 << bits if bits <= 8 else 0)
    palette = data[14 + h:14 + h + entries * 4]
    palette += bytes(entries * 4 - len(palette))
    return prefix + header + palette + data[bits_offset:]


class Work(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def empty(self, name="r.res"):
        open(self.path(name), "wb").close()
        return self.path(name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)


class Shell(Work):
    def test_no_argument_ends_at_once(self):
        p = run([], b"4\n")
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))

    def test_exit_on_an_empty_file_lists_zero_and_keeps_it_empty(self):
        res = self.empty()
        p = run([res], b"4\n\n")
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout, MENU + b"0\r\n")
        self.assertEqual(os.path.getsize(res), 0)

    def test_menu_answers(self):
        res = self.empty()
        runtime_106 = None
        cases = [
            (b"\n  \n\t4\n\n", MENU + b"0\r\n", 0),
            (b"4", MENU + b"0\r\n", 0),  # a last line without its line end
            (b"\r\n4\r\n\r\n", MENU + b"0\r\n", 0),
            (b"2 words\n\n4\n\n", MENU + b"Button name: " + MENU + b"0\r\n", 0),
            (b"+3\n\n4\n\n", MENU + b"Cursor name : " + MENU + b"0\r\n", 0),
            (b"$3\n\n4\n\n", MENU + b"Cursor name : " + MENU + b"0\r\n", 0),
            (b"0\n5\n-1\n4\n\n", MENU * 4 + b"0\r\n", 0),
            (b"65537\n\n4\n\n", MENU + b"Icon name: " + MENU + b"0\r\n", 0),
            (b"$FFFF0004\n\n", MENU + b"0\r\n", 0),
            (b"3x\n", None, 106),
            (b"x\n", None, 106),
            (b"2147483648\n", None, 106),
            (b"$100000000\n", None, 106),
            (b"+\n", None, 106),
        ]
        for text, out, code in cases:
            p = run([res], text)
            self.assertEqual(p.returncode, code, text)
            if out is not None:
                self.assertEqual(p.stdout, out, text)
            else:
                self.assertRegex(p.stdout, rb"^" + MENU + rb"Runtime error 106 at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n$")
                runtime_106 = runtime_106 or p.stdout[len(MENU):]
                self.assertEqual(p.stdout[len(MENU):], runtime_106, "the same call site each time")

    def test_end_of_input_at_the_menu_lists_and_ends(self):
        res = self.empty()
        p = run([res], b"1\nname\n" + os.path.join(EXAMPLES, "smiley16.bmp").encode() + b"\n")
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout, MENU + b"Icon name:     image:Icon name: " + MENU + b"1\r\nname\r\n")
        self.assertIn(b"name", parse(res))

    def test_first_argument_only_and_79_characters(self):
        long_dir = self.path("d" * 60)
        os.mkdir(long_dir)
        name = os.path.join(long_dir, "x" * 100)[:79]
        open(name, "wb").close()
        p = run([name + "tail-ignored", "second", "args"], b"3\nc\n" + os.path.join(EXAMPLES, "box8.cur").encode()
                + b"\n\n4\n\n")
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"c", parse(name))

    def test_missing_resource_file_lists_names_and_creates_nothing(self):
        res = self.path("absent.res")
        p = run([res], b"3\nzeta\n" + os.path.join(EXAMPLES, "box8.cur").encode() + b"\nAlpha\n"
                + os.path.join(EXAMPLES, "arrow.cur").encode() + b"\n\n4\n\n")
        self.assertEqual(p.returncode, 0)
        self.assertTrue(p.stdout.endswith(b"2\r\nAlpha\r\nzeta\r\n"), p.stdout)
        self.assertFalse(os.path.exists(res))
        self.assertIn(b"cannot open it (file not found)", p.stderr)


class Records(Work):
    def test_icons_buttons_and_cursors_are_stored_byte_exact(self):
        res = self.empty()
        smiley = os.path.join(EXAMPLES, "smiley16.bmp")
        stripes = os.path.join(EXAMPLES, "stripes32.bmp")
        checker = os.path.join(EXAMPLES, "checker8.bmp")
        data = read(smiley)
        wrong_size = self.write("wrongsize.bmp", data[:2] + struct.pack("<i", 9999) + data[6:])
        c16 = self.write("c16.cur", struct.pack("<HHHH", 16, 16, 1, 2) + bytes(range(64)) + b"extra")
        c8 = self.write("c8.cur", struct.pack("<HHHH", 8, 8, 3, 4) + bytes(range(64)))
        c12 = self.write("c12.cur", struct.pack("<HHHH", 12, 4, 0, 0) + bytes(range(64)))
        c7 = self.write("c7.cur", struct.pack("<HHHH", 7, 16, 0, 0) + bytes(range(64)))
        script = "\n".join([
            "1", "win", smiley, "core", checker, "wrong size", wrong_size, "dropped", "", "",
            "2", "empty button", "", "three", smiley, stripes, checker, "", "",
            "3", "c16", c16, "c8", c8, "c12", c12, "c7", c7, "",
            "4", "", ""]).encode()
        p = run([res], script)
        self.assertEqual(p.returncode, 0, p.stderr)
        names = [b"c12", b"c16", b"c7", b"c8", b"core", b"empty button", b"three", b"win", b"wrong size"]
        self.assertTrue(p.stdout.endswith(b"9\r\n" + b"".join(n + b"\r\n" for n in names)), p.stdout[-200:])
        e = parse(res)
        self.assertEqual(e[b"win"], icon_record(smiley))
        self.assertEqual(e[b"win"][:4], bytes([90, 0, 80, 0]))
        self.assertEqual(e[b"win"][4:], data[14:])
        self.assertEqual(e[b"core"], icon_record(checker))
        self.assertEqual(e[b"wrong size"], bytes([90, 0, 80, 0]) + data[14:])
        self.assertEqual(e[b"empty button"], bytes.fromhex("32 00 00 00 01 00 01 00"))
        self.assertEqual(e[b"three"], struct.pack("<Hhhh", 50, 3, 3, 1) + icon_record(smiley)
                         + icon_record(stripes) + icon_record(checker))
        self.assertEqual(e[b"c16"], struct.pack("<H", 54) + read(c16)[:72])
        self.assertEqual(e[b"c8"], struct.pack("<HHHHH", 54, 8, 8, 3, 4) + bytes(range(8)) + bytes(range(32, 40)))
        self.assertEqual(e[b"c12"], struct.pack("<HHHHH", 54, 12, 4, 0, 0) + bytes(range(4)) + bytes(range(32, 36)))
        self.assertEqual(e[b"c7"], struct.pack("<HHHHH", 54, 7, 16, 0, 0))

    def test_replacing_keeps_one_entry_and_the_old_bytes(self):
        res = self.empty()
        a = os.path.join(EXAMPLES, "arrow.cur")
        b = os.path.join(EXAMPLES, "box8.cur")
        p = run([res], f"3\nz\n{a}\nZ\n{a}\na\n{a}\nz\n{b}\n\n4\n\n".encode())
        self.assertTrue(p.stdout.endswith(b"3\r\nZ\r\na\r\nz\r\n"), p.stdout)
        e = parse(res)
        self.assertEqual(e[b"z"][:6], struct.pack("<HHH", 54, 8, 8))
        self.assertEqual(read(res)[12:12 + 74], struct.pack("<H", 54) + read(a))
        # A second run adds behind the last object and keeps the rest.
        p = run([res], f"3\nb\n{b}\n\n4\n\n".encode())
        e2 = parse(res)
        self.assertEqual(sorted(e2), [b"Z", b"a", b"b", b"z"])
        self.assertEqual(e2[b"z"], e[b"z"])

    def test_bad_image_and_cursor_files_store_nothing(self):
        res = self.empty()
        good = os.path.join(EXAMPLES, "box8.cur")
        short = self.write("short.cur", b"\x10\x00\x10\x00")
        big = self.write("big.cur", struct.pack("<HHHH", 64, 64, 0, 0) + bytes(64))
        notbmp = self.write("no.bmp", b"GIF89a" + bytes(100))
        script = f"3\nkeep\n{good}\nkeep\n{self.path('missing.cur')}\nkeep\n{short}\nkeep\n{big}\n\n" \
                 f"1\nicon\n{notbmp}\nicon\n{self.path('missing.bmp')}\n\n" \
                 f"2\nbutton\n{notbmp}\n{os.path.join(EXAMPLES, 'checker8.bmp')}\n\n\n4\n\n"
        p = run([res], script.encode())
        self.assertEqual(p.returncode, 0)
        err = p.stderr.decode()
        self.assertIn("missing.cur: cannot open it (file not found)", err)
        self.assertIn("short.cur: a cursor file holds 72 bytes, this one 4", err)
        self.assertIn("big.cur: its 64 x 64 mask planes need 512 bytes each", err)
        self.assertIn("no.bmp: not a BMP file", err)
        self.assertIn("missing.bmp: cannot open it (file not found)", err)
        self.assertNotIn(b"resbuild", p.stdout)
        e = parse(res)
        self.assertEqual(sorted(e), [b"button", b"keep"])
        cur = read(good)
        self.assertEqual(e[b"keep"], struct.pack("<H", 54) + cur[:16] + cur[40:48])
        self.assertEqual(e[b"button"], struct.pack("<Hhhh", 50, 1, 1, 1)
                         + icon_record(os.path.join(EXAMPLES, "checker8.bmp")))

    def test_a_button_holds_as_many_images_as_there_are_file_handles(self):
        # 15 handles: the resource file's and one for each open image.
        res = self.empty()
        checker = os.path.join(EXAMPLES, "checker8.bmp")
        p = run([res], ("2\nmany\n" + f"{checker}\n" * 15 + "\n\n4\n\n").encode())
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stderr.count(b"too many open files"), 1, p.stderr)
        self.assertEqual(parse(res)[b"many"], struct.pack("<Hhhh", 50, 14, 14, 1) + icon_record(checker) * 14)

    def test_a_pipe_or_a_device_as_image_does_not_hang(self):
        res = self.empty()
        fifo = self.path("fifo.bmp")
        os.mkfifo(fifo)
        p = run([res], f"1\na\n{fifo}\nb\n/dev/zero\n\n3\nc\n/dev/null\n\n4\n\n".encode())
        self.assertEqual(p.returncode, 0)
        self.assertEqual(os.path.getsize(res), 0)
        self.assertEqual(p.stderr.count(b"nothing is stored"), 3, p.stderr)

    def test_every_bmpsuite_file_is_stored_or_refused(self):
        if not os.path.isdir(BMPSUITE):
            self.skipTest("no bmpsuite beside the project")
        files = sorted(os.path.join(BMPSUITE, d, f) for d in "gqb" for f in os.listdir(os.path.join(BMPSUITE, d))
                       if f.endswith(".bmp"))
        res = self.empty()
        script = "1\n" + "".join(f"{i:03}\n{f}\n" for i, f in enumerate(files)) + "\n4\n\n"
        p = run([res], script.encode())
        self.assertEqual(p.returncode, 0)
        e = parse(res)
        refused = 0
        for i, f in enumerate(files):
            expected = icon_record(f)
            key = f"{i:03}".encode()
            if expected is None:
                refused += 1
                self.assertNotIn(key, e, f)
                self.assertIn(os.path.basename(f)[:40], p.stderr.decode(errors="replace"), f)
            else:
                self.assertEqual(e.get(key), expected, f)
        self.assertGreater(len(e), 0)
        print(f"bmpsuite: {len(files)} files, {len(e)} stored, {refused} refused")


class Stops(Work):
    def start(self, res):
        return subprocess.Popen([BINARY, res], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def stored_then_stopped(self, how):
        """Stores one cursor into a file that held one, stops, and checks both are there."""
        res = self.empty()
        box = os.path.join(EXAMPLES, "box8.cur")
        run([res], f"3\nold\n{box}\n\n4\n\n".encode())
        p = self.start(res)
        p.stdin.write(f"3\nnew\n{box}\n".encode())
        p.stdin.flush()
        # The second "Cursor name : " shows that the cursor has been stored.
        seen = b""
        deadline = time.time() + 30
        while seen.count(b"Cursor name : ") < 2 and time.time() < deadline:
            ready, _, _ = select.select([p.stdout], [], [], 1)
            if ready:
                seen += os.read(p.stdout.fileno(), 4096)
        how(p)
        out, err = p.communicate(timeout=30)
        out = seen + out
        self.assertEqual(sorted(parse(res)), [b"new", b"old"])
        self.assertEqual([f for f in os.listdir(self.dir) if f != "r.res"], [], "no work copy is left behind")
        return p.returncode, out, err

    def test_ctrl_c(self):
        code, out, _ = self.stored_then_stopped(lambda p: p.send_signal(signal.SIGINT))
        self.assertEqual(code, 255)
        self.assertTrue(out.endswith(b"^C\r\n"), out)
        self.assertNotIn(b"Runtime error", out)

    def test_sigterm_and_sighup(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            code, out, _ = self.stored_then_stopped(lambda p: p.send_signal(sig))
            self.assertEqual(code, 128 + sig)

    def test_end_of_input_inside_an_action(self):
        def close(p):
            p.stdin.close()
            p.stdin = None
        code, out, _ = self.stored_then_stopped(close)
        self.assertEqual(code, 0)
        self.assertTrue(out.endswith(b"2\r\nnew\r\nold\r\n"), out)

    def test_runtime_error(self):
        def bad_answer(p):
            p.stdin.write(b"\nnot-a-number\n")
            p.stdin.flush()
        code, out, _ = self.stored_then_stopped(bad_answer)
        self.assertEqual(code, 106)


class Safety(Work):
    def test_hard_linked_file_is_refused_and_left_alone(self):
        res = self.empty()
        os.link(res, self.path("other.res"))
        p = run([res], f"3\nx\n{os.path.join(EXAMPLES, 'box8.cur')}\n\n4\n\n".encode())
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"several hard links", p.stderr)
        self.assertEqual(os.path.getsize(res), 0)

    def test_mode_and_appended_image_are_kept(self):
        image = b"MZ" + struct.pack("<HH", 100, 3) + bytes(1124 - 6)
        res = self.write("app.exe", image)
        os.chmod(res, 0o751)
        p = run([res], f"3\nx\n{os.path.join(EXAMPLES, 'box8.cur')}\n\n4\n\n".encode())
        self.assertEqual(p.returncode, 0)
        data = read(res)
        self.assertEqual(data[:1124], image)
        self.assertEqual(data[1124:1128], b"FBPR")
        self.assertEqual(os.stat(res).st_mode & 0o7777, 0o751)

    def test_symlink_is_followed(self):
        real = self.empty("real.res")
        os.symlink(real, self.path("link.res"))
        run([self.path("link.res")], f"3\nx\n{os.path.join(EXAMPLES, 'box8.cur')}\n\n4\n\n".encode())
        self.assertTrue(os.path.islink(self.path("link.res")))
        self.assertIn(b"x", parse(real))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
