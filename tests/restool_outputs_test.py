#!/usr/bin/python3
"""What restool leaves behind: every output appears whole or not at all (a
full disk, a signal), the gallery names what it could not write and never
writes through a link planted in its folder, and a caught SIGINT, SIGTERM or
SIGHUP ends every command with 128 + the signal's number, FILE as it was and
no work copy.

Arguments: the restool binary, the source folder. Run with /usr/bin/python3
(the interpreter that has Pillow)."""
import contextlib
import fcntl
import glob
import hashlib
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from restool_export_test import RESTOOL, Fixture, bmp, resource_file, run

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


@contextlib.contextmanager
def tiny_disk(test, size="64k"):
    """A tmpfs of `size` bytes mounted on a fresh folder, for the cases of a
    full disk; the test is skipped where mounting is refused."""
    where = tempfile.mkdtemp()
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", where], capture_output=True)
    if p.returncode != 0:
        os.rmdir(where)
        test.skipTest("cannot mount a tmpfs for the full-disk case: " + p.stderr.decode(errors="replace").strip())
    try:
        yield where
    finally:
        subprocess.run(["umount", where], capture_output=True)
        os.rmdir(where)


def noise_bmp(width, height, seed=1):
    """An 8-bit BMP of random pixels: its PNG does not compress."""
    rnd = random.Random(seed)
    pixels = bytes(rnd.randrange(256) for _ in range(width * height))
    table = [(i, (i * 7) & 255, (i * 13) & 255) for i in range(256)]
    return bmp(width, height, 8, table, lambda x, y: pixels[y * width + x])


def side_files(folder):
    return sorted(glob.glob(os.path.join(folder, ".*.restool-*")) + glob.glob(os.path.join(folder, ".*.resbuild-*")))


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def wait_for(condition, what, timeout=60.0):
    end = time.time() + timeout
    while not condition():
        if time.time() > end:
            raise AssertionError("waited in vain for " + what)
        time.sleep(0.002)


class WholeOrNothing(Fixture):
    def test_a_full_disk_leaves_every_output_as_it_was(self):
        res = self.stored(("add-icon", "big", self.write("noise.bmp", noise_bmp(512, 512))))
        with tiny_disk(self) as disk:
            out = os.path.join(disk, "out")
            for command in (["extract", res, "big"], ["extract", res, "big", "--bmp"], ["export", res, "big"],
                            ["export", res, "big", "--raw"]):
                for before in (None, b"what the output held"):
                    with self.subTest(command=command[0], flags=command[3:], existing=before is not None):
                        if before is not None:
                            with open(out, "wb") as f:
                                f.write(before)
                        p = run(command + ["-o", out])
                        self.assertEqual(p.returncode, 1, p.stderr)
                        self.assertEqual(p.stderr.decode(), "restool: %s: cannot write it (No space left on device); "
                                                            "nothing is written\n" % out)
                        self.assertEqual(os.listdir(disk), [] if before is None else ["out"])
                        if before is not None:
                            self.assertEqual(read(out), before)
                            os.remove(out)

    def test_a_signal_during_export_leaves_the_output_as_it_was(self):
        res = self.stored(("add-icon", "big", self.write("noise.bmp", noise_bmp(512, 512))))
        out = self.write("out.png", b"the picture before")
        for sig in SIGNALS:
            with self.subTest(signal=sig.name):
                proc = subprocess.Popen([RESTOOL, "export", res, "big", "-o", out, "--scale", "64"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                # The export has begun to write once anything beside the output changes.
                wait_for(lambda: side_files(self.tmp) or read(out) != b"the picture before", "the export to write")
                proc.send_signal(sig)
                _, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 128 + sig, err)
                self.assertEqual(err, b"")
                self.assertEqual(read(out), b"the picture before")
                self.assertEqual(side_files(self.tmp), [])

    def test_named_outputs_links_devices_and_standard_output(self):
        res = self.stored(("add-icon", "i", self.write("i.bmp", bmp(3, 2, 8, [(255, 0, 0)] * 256, lambda x, y: 0))))
        for command in (["extract", res, "i"], ["export", res, "i"], ["export", res, "i", "--raw"]):
            with self.subTest(command=command[0], flags=command[3:]):
                self.assertEqual(run(command + ["-o", self.path("plain")]).returncode, 0)
                want = read(self.path("plain"))
                self.assertEqual(os.stat(self.path("plain")).st_mode & 0o777, 0o666 & ~current_umask())
                # A link is followed: the file it names is replaced, the link kept.
                self.write("target", b"old")
                os.symlink("target", self.path("link"))
                self.assertEqual(run(command + ["-o", self.path("link")]).returncode, 0)
                self.assertTrue(os.path.islink(self.path("link")))
                self.assertEqual(read(self.path("target")), want)
                # A device is written straight, never replaced.
                self.assertEqual(run(command + ["-o", "/dev/null"]).returncode, 0)
                self.assertTrue(os.path.exists("/dev/null") and not os.path.isfile("/dev/null"))
                # "-" is standard output.
                p = run(command + ["-o", "-"])
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, want, b""))
                self.assertEqual(side_files(self.tmp), [])
                for name in ("plain", "target", "link"):
                    os.remove(self.path(name))

    def test_binary_output_to_a_terminal_is_refused(self):
        res = self.stored(("add-icon", "i", self.write("i.bmp", bmp(3, 2, 8, [(255, 0, 0)] * 256, lambda x, y: 0))))
        for command in (["extract", res, "i", "-o", "-"], ["export", res, "i", "-o", "-"]):
            with self.subTest(command=command[0]):
                master, slave = os.openpty()
                try:
                    p = subprocess.run([RESTOOL] + command, stdout=slave, stderr=subprocess.PIPE, timeout=60)
                finally:
                    os.close(slave)
                os.set_blocking(master, False)
                try:
                    shown = os.read(master, 4096)
                except (BlockingIOError, OSError):
                    shown = b""
                os.close(master)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(shown, b"")
                self.assertEqual(p.stderr, b"restool: standard output is a terminal, and the output is binary; "
                                           b"give -o FILE or redirect it; nothing is written\n")


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class Gallery(Fixture):
    def test_pictures_that_cannot_be_written_are_named_noted_and_exit_1(self):
        small = self.write("small.bmp", bmp(4, 4, 8, [(0, 0, 255)] * 256, lambda x, y: 0))
        res = self.stored(("add-icon", "a", small), ("add-icon", "b", self.write("n.bmp", noise_bmp(512, 512))),
                          ("add-icon", "c", small))
        with tiny_disk(self) as disk:
            out = os.path.join(disk, "g")
            p = run(["gallery", res, "-o", out])
            self.assertEqual(p.returncode, 1, p.stderr)
            missing = os.path.join(out, "e1.png")
            self.assertEqual(p.stderr.decode(), "restool: %s: cannot write it (No space left on device)\n" % missing)
            self.assertEqual(sorted(os.listdir(out)), ["e0.png", "e2.png", "index.html"])
            page = read(os.path.join(out, "index.html")).decode()
            self.assertIn('<span class="note">no picture: %s: cannot write it (No space left on device)</span>'
                          % missing, page)
            self.assertNotIn('src="e1.png"', page)
            # With not even room for the page, it is named too.
            shutil.rmtree(out)
            with open(os.path.join(disk, "filler"), "wb") as f:
                with contextlib.suppress(OSError):
                    f.write(bytes(1 << 20))
            p = run(["gallery", res, "-o", out])
            self.assertEqual(p.returncode, 1)
            self.assertIn("restool: %s: cannot write it" % os.path.join(out, "index.html"), p.stderr.decode())
            self.assertEqual(side_files(out), [])

    def test_planted_links_are_replaced_and_never_written_through(self):
        res = self.stored(("add-icon", "i", self.write("i.bmp", bmp(3, 2, 8, [(255, 0, 0)] * 256, lambda x, y: 0))))
        victim = self.write("victim", b"a file that the gallery must not touch")
        os.chmod(victim, 0o644)
        before = os.stat(victim)
        out = self.path("g")
        os.mkdir(out)
        for name in ("index.html", "e0.png"):
            os.symlink(victim, os.path.join(out, name))
        os.symlink(os.path.join(self.tmp, "made-by-a-link"), os.path.join(out, "e1.png"))  # a link to nothing
        p = run(["gallery", res, "-o", out])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read(victim), b"a file that the gallery must not touch")
        self.assertEqual((os.stat(victim).st_mtime_ns, os.stat(victim).st_ino), (before.st_mtime_ns, before.st_ino))
        for name in ("index.html", "e0.png"):
            self.assertFalse(os.path.islink(os.path.join(out, name)), name)
        self.assertTrue(read(os.path.join(out, "index.html")).startswith(b"<!DOCTYPE html>"))
        self.assertTrue(read(os.path.join(out, "e0.png")).startswith(b"\x89PNG"))
        self.assertFalse(os.path.exists(self.path("made-by-a-link")))
        self.assertEqual(side_files(out), [])


class Signals(Fixture):
    def big_file(self):
        """A resource file of 96 MB, so that its work copy takes a while: one
        data block after 16 dead bytes, so that compact has work to do."""
        record = struct.pack("<HH", 53, 0) + bytes(96 << 20)
        index_offset = 12 + 16 + len(record)
        index = struct.pack("<hhhiiB", 1, 1, 8, 12 + 16, len(record), 4) + b"data" + b"\0"
        data_size = index_offset + len(index)
        return self.write("r.res", b"FBPR" + struct.pack("<ii", data_size, index_offset) + bytes(16) + record +
                          index + b"FBBL" + struct.pack("<i", data_size + 8))

    def test_a_signal_during_a_writing_command_keeps_the_file_and_leaves_no_copy(self):
        res = self.big_file()
        icon = self.write("i.bmp", bmp(3, 2, 8, [(255, 0, 0)] * 256, lambda x, y: 0))
        before = digest(res)
        for sig, command in zip(SIGNALS, (["add-icon", res, "new", icon], ["compact", res], ["remove", res, "data"])):
            with self.subTest(signal=sig.name, command=command[0]):
                proc = subprocess.Popen([RESTOOL] + command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                wait_for(lambda: side_files(self.tmp) or proc.poll() is not None, "the work copy")
                proc.send_signal(sig)
                _, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 128 + sig, err)
                self.assertEqual(side_files(self.tmp), [])
                self.assertEqual(digest(res), before)

    def test_a_signal_while_waiting_for_the_file(self):
        res = self.stored(("add-icon", "i", self.write("i.bmp", bmp(3, 2, 8, [(255, 0, 0)] * 256, lambda x, y: 0))))
        before = read(res)
        with open(res, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)  # another program is changing FILE
            for sig in SIGNALS:
                with self.subTest(signal=sig.name):
                    proc = subprocess.Popen([RESTOOL, "add-icon", res, "new", self.path("i.bmp"), "--wait", "60"],
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    time.sleep(0.3)
                    proc.send_signal(sig)
                    _, err = proc.communicate(timeout=10)
                    self.assertEqual((proc.returncode, err), (128 + sig, b""))
        self.assertEqual(read(res), before)
        self.assertEqual(side_files(self.tmp), [])

    def test_a_signal_to_a_reader_blocked_on_its_output(self):
        records = {"entry%05d" % i: struct.pack("<HH", 53, 1) + b"x" for i in range(3000)}
        res = self.write("many.res", resource_file(records))
        for sig in SIGNALS:
            with self.subTest(signal=sig.name):
                # Nobody reads the pipe: the listing fills it and waits.
                proc = subprocess.Popen([RESTOOL, "list", res], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                time.sleep(0.3)
                proc.send_signal(sig)
                proc.wait(timeout=10)
                self.assertEqual(proc.returncode, 128 + sig)
                self.assertEqual(proc.stderr.read(), b"")
                proc.stdout.close()
                proc.stderr.close()

    def test_a_reader_that_goes_away_ends_the_run_quietly(self):
        records = {"entry%05d" % i: struct.pack("<HH", 53, 1) + b"x" for i in range(3000)}
        res = self.write("many.res", resource_file(records))
        p = subprocess.run(["bash", "-c", '"$0" list "$1" | head -c 10 >/dev/null; echo "${PIPESTATUS[0]}"',
                            RESTOOL, res], capture_output=True, timeout=60)
        self.assertEqual((p.stdout, p.stderr), (b"141\n", b""))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
