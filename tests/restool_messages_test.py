#!/usr/bin/python3
"""What restool says and how it takes its command line: names quoted one way
in every message (no control byte reaches a terminal), the version, unknown
commands, usage errors, standard output as an output, show's colours, and
the message forms of palettes, waits, refusals and write errors.

Arguments: the restool binary, the source folder. Run with /usr/bin/python3
(the interpreter that has Pillow)."""
import fcntl
import os
import re
import select
import struct
import subprocess
import sys
import unittest

from restool_export_test import RESTOOL, SOURCE, Fixture, bmp, cursor_file, resource_file, run

NAME = "zz\x1b[2J"
QUOTED = b'"zz\\x1b[2J"'
HELP = b"Run 'restool --help' to see the commands, or 'restool COMMAND --help' for one.\n"


def in_terminal(args, env=None):
    """Runs restool with standard output and standard error on a
    pseudo-terminal; gives the exit code and every byte the terminal got."""
    master, slave = os.openpty()
    proc = subprocess.Popen([RESTOOL] + args, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave, env=env)
    os.close(slave)
    shown = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal's last writer is gone
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    return proc.wait(timeout=60), shown


class Pictures(Fixture):
    def picture_file(self):
        """Icons "i" (two colours), "b" (a button) and NAME (a data block)."""
        res = self.path("r.res")
        icon = self.write("i.bmp", bmp(4, 4, 8, [(255, 255, 255), (0, 0, 0)] + [(0, 0, 255)] * 254,
                                       lambda x, y: (x + y // 2) % 2))
        for command in (["add-icon", res, "i", icon], ["add-button", res, "b", icon, icon]):
            self.assertEqual(run(command).returncode, 0)
        return res


class Names(Pictures):
    def test_show_writes_no_escape_byte_to_the_terminal(self):
        res = self.picture_file()
        code, shown = in_terminal(["show", res, NAME])
        self.assertEqual(code, 1)
        self.assertEqual(shown, b"restool: " + res.encode() + b": no entry named " + QUOTED + b"\r\n")

    def test_every_message_quotes_a_name_one_way(self):
        data = struct.pack("<HH", 53, 1) + b"x"
        res = self.write("n.res", resource_file({NAME: data, "ok": data}))
        broken = bytearray(resource_file({NAME: data}))
        struct.pack_into("<H", broken, 12, 4711)  # an unknown type id
        bad = self.write("bad.res", bytes(broken))
        out = self.path("out")
        cases = [
            (["show", res, NAME + "!"], b"no entry named " + QUOTED[:-1] + b'!"'),
            (["export", res, NAME, "-o", out], b"entry " + QUOTED + b": it is a data block, not a picture"),
            (["extract", res, NAME + "!", "-o", out], b"has no entry named " + QUOTED[:-1] + b'!"'),
            (["extract", res, NAME, "-o", out, "--bmp"], QUOTED + b" cannot be written as a BMP file"),
            (["remove", res, NAME + "!"], b"has no entry named " + QUOTED[:-1] + b'!"; nothing is removed'),
            (["check", bad], b"entry " + QUOTED + b": type id 4711 is not a known record type"),
            (["list", res], b"zz\\x1b[2J  data"),
            (["show", res, 'a"b\\c\x9b\xc2\x9b\x7f'.encode("latin-1")], b'"a\\x22b\\x5cc\\x9b\\xc2\\x9b\\x7f"'),
            (["show", res, "caf\u00e9\u2028"], '"caf\u00e9\u2028"'.encode()),
        ]
        for args, said in cases:
            with self.subTest(command=args[0]):
                p = subprocess.run([RESTOOL] + args, capture_output=True, timeout=60)
                self.assertIn(said, p.stdout + p.stderr)
                self.assertNotIn(b"\x1b", p.stdout + p.stderr)
                self.assertNotIn(b"\x7f", p.stdout + p.stderr)
        # Paths are no names, but no control byte of theirs reaches a terminal either.
        p = run(["list", self.path("x\x1b[2J.res")])
        self.assertEqual(p.stderr, b"restool: " + self.path("x\\x1b[2J.res").encode() +
                         b": cannot read it (No such file or directory)\n")


class CommandLine(Pictures):
    def test_version_is_the_projects(self):
        with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
            version = re.search(r"project\(resbuild VERSION (\d+\.\d+\.\d+)", f.read()).group(1)
        p = run(["--version"])
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"restool " + version.encode() + b"\n", b""))

    def test_an_unknown_command_points_to_help(self):
        for word, said in [("lst", b"restool: 'lst' is not a command; did you mean 'list'?\n"),
                           ("frobnicate", b"restool: 'frobnicate' is not a command\n"),
                           ("x\x1b", b"restool: 'x\\x1b' is not a command\n")]:
            with self.subTest(word=word):
                p = run([word, "file.res"], cwd=self.tmp)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (2, b"", said + HELP))
                self.assertEqual(os.listdir(self.tmp), [])

    def test_every_usage_error_begins_with_the_programs_name(self):
        res = self.picture_file()
        for args in [[], ["list"], ["list", "a", "b"], ["list", res, "--bogus"], ["add-icon", res, "", "i.bmp"],
                     ["extract", res, "i"], ["export", res, "i", "-o", "x", "--display", "cga"],
                     ["export", res, "i", "-o", "x", "--scale", "0"], ["show", res, "i", "--color", "sometimes"],
                     ["gallery", res, "-o", "d", "--scale", "x"], ["check", res, "--xms-kb", "-1"],
                     ["add-icon", res, "x", "i.bmp", "--wait", "soon"], ["show", res, "i", "x\x1b[2J"]]:
            with self.subTest(args=args[:1] + args[2:]):
                p = run(args, cwd=self.tmp)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertTrue(p.stderr.startswith(b"restool: "), p.stderr)
                self.assertTrue(p.stderr.endswith(HELP), p.stderr)
                self.assertNotIn(b"\x1b", p.stderr)

    def test_a_palette_goes_only_with_vga256(self):
        res = self.picture_file()
        pal = self.write("p.pal", bytes(768))
        for command in (["export", res, "i", "-o", self.path("x.png")], ["show", res, "i"],
                        ["gallery", res, "-o", self.path("g")]):
            for display in ("ega16", "mono"):
                with self.subTest(command=command[0], display=display):
                    p = run(command + ["--display", display, "--palette", pal])
                    self.assertEqual(p.returncode, 2)
                    self.assertEqual(p.stderr, b"restool: --palette sets vga256's 256 colours; it does not go with "
                                               b"--display " + display.encode() + b"\n" + HELP)
            with self.subTest(command=command[0], display="vga256"):
                self.assertEqual(run(command + ["--display", "vga256", "--palette", pal]).returncode, 0)
        # The add commands take --palette for PNG pictures: the same refusal, FILE untouched.
        with open(res, "rb") as f:
            before = f.read()
        for command in (["add-icon", res, "n", "p.png"], ["add-button", res, "n", "p.png", "q.png"]):
            with self.subTest(command=command[0]):
                p = run(command + ["--display", "mono", "--palette", pal], cwd=self.tmp)
                self.assertEqual((p.returncode, p.stderr), (2, b"restool: --palette sets vga256's 256 colours; it does "
                                                               b"not go with --display mono\n" + HELP))
        with open(res, "rb") as f:
            self.assertEqual(f.read(), before)


class ShowColours(Pictures):
    def test_colours_always_never_auto_and_no_color(self):
        res = self.picture_file()
        plain = b"@.@.\n.@.@\n"  # white and black, two pixel rows a line
        env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
        env["TERM"] = "xterm-256color"
        no_color = dict(env, NO_COLOR="1")
        cases = [  # arguments, environment, to a terminal, colours expected
            ([], env, False, True), (["--color", "always"], env, False, True), (["--color=never"], env, False, False),
            (["--color", "auto"], env, False, False), (["--color", "auto"], env, True, True),
            ([], no_color, False, False), ([], no_color, True, False), (["--color", "always"], no_color, False, True),
            (["--color", "auto"], dict(env, TERM="dumb"), True, False),
        ]
        for args, environment, terminal, colours in cases:
            with self.subTest(args=args, no_color="NO_COLOR" in environment, terminal=terminal):
                if terminal:
                    code, out = in_terminal(["show", res, "i"] + args, env=environment)
                    out = out.replace(b"\r\n", b"\n")
                else:
                    p = subprocess.run([RESTOOL, "show", res, "i"] + args, capture_output=True, env=environment,
                                       timeout=60)
                    code, out = p.returncode, p.stdout
                self.assertEqual(code, 0)
                if colours:
                    self.assertIn(b"\x1b[38;2;255;255;255m", out)
                else:
                    self.assertEqual(out, plain)

    def test_plain_characters_keep_transparency_and_the_ramp(self):
        res = self.path("c.res")
        # One cursor row: transparent, black, white, inverted (magenta), two pixels each.
        cur = self.write("c.cur", cursor_file(8, 1, 0, 0, [0xC3], [0x0F]))
        self.assertEqual(run(["add-cursor", res, "c", cur]).returncode, 0)
        p = run(["show", res, "c", "--color", "never"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout, b"  ..@@==\n")
        # Below it a black row: each pair is drawn by its mean brightness,
        # a transparent pixel by the other alone.
        cur = self.write("c.cur", cursor_file(8, 2, 0, 0, [0xC3, 0], [0x0F, 0]))
        self.assertEqual(run(["add-cursor", res, "c2", cur]).returncode, 0)
        self.assertEqual(run(["show", res, "c2", "--color", "never"]).stdout, b"....++::\n")


class MessageForms(Pictures):
    def test_message_forms(self):
        res = self.picture_file()
        with open(res, "rb") as f:
            held = self.write("held.res", f.read())
        lock = open(held, "rb")
        fcntl.flock(lock, fcntl.LOCK_EX)
        self.addCleanup(lock.close)
        missing = self.path("missing.res")
        nofolder = self.path("no/such/folder/r.res")
        cases = [  # arguments, exit code, the whole of standard error
            (["show", res, "i", "--palette", self.path("none.pal")], 1,
             "restool: %s: cannot open the palette file (No such file or directory)\n" % self.path("none.pal")),
            (["show", res, "i", "--palette", self.tmp], 1,
             "restool: %s: cannot read the palette file (Is a directory)\n" % self.tmp),
            (["show", res, "i", "--palette", "/dev/zero"], 1,
             "restool: /dev/zero: holds more than 65536 bytes, more than any palette file\n"),
            (["add-icon", held, "n", self.path("i.bmp"), "--wait", "1"], 1,
             "restool: %s: is still being changed by another run (process %d) after 1 second; "
             "it is left unchanged and nothing is stored in it\n" % (held, os.getpid())),
            (["remove", missing, "x"], 1, "restool: %s: cannot open it (file not found); nothing is removed\n" % missing),
            (["compact", missing], 1, "restool: %s: cannot open it (file not found); nothing is rewritten\n" % missing),
            (["add-icon", nofolder, "n", self.path("i.bmp")], 1,
             "restool: %s: cannot open it (path not found); nothing is stored\n" % nofolder),
            (["export", res, "i", "-o", "/dev/full"], 1,
             "restool: /dev/full: cannot write it (No space left on device)\n"),
            (["export", res, "b", "-o", "-"], 1,
             "restool: %s: entry \"b\": a button's images go to one file each, and -o - is one; give -o FILE; "
             "nothing is written\n" % res),
        ]
        for args, code, said in cases:
            with self.subTest(args=args[:1] + args[2:]):
                p = run(args, cwd=self.tmp)
                self.assertEqual((p.returncode, p.stderr.decode()), (code, said))
                self.assertNotIn("nothing of this run", p.stderr.decode())
        self.assertFalse(os.path.exists(missing))
        # Standard output that cannot be written is a failure, not a success.
        for args in (["list", res], ["check", res], ["show", res, "i"]):
            with self.subTest(args=args[:1]), open("/dev/full", "wb") as full:
                p = subprocess.run([RESTOOL] + args, stdout=full, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((p.returncode, p.stderr),
                                 (1, b"restool: cannot write to standard output (No space left on device)\n"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
