#!/usr/bin/env python3
"""Sharing a resource file: two runs at once, planted links, killed runs, a
copy that cannot be made, deep paths, the work copy's mode and odd input
files. Usage: sharing_test.py BUILDER SOURCE_DIR"""
import os
import select
import signal
import stat
import subprocess
import sys
import time
import unittest

import end_to_end
from end_to_end import EXAMPLES, MENU, Work, parse, read, run

# Some tests run the builder from other folders.
BINARY = end_to_end.BINARY = os.path.abspath(end_to_end.BINARY)

EXAMPLES = os.path.abspath(EXAMPLES)
BOX = os.path.join(EXAMPLES, "box8.cur")
ARROW = os.path.join(EXAMPLES, "arrow.cur")
STRIPES = os.path.join(EXAMPLES, "stripes32.bmp")
ROOT = os.geteuid() == 0  # owners of other users can be set only by root


class Running:
    """A builder started on a pipe, read as it goes."""

    def __init__(self, args, cwd=None):
        self.p = subprocess.Popen([BINARY] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, cwd=cwd)
        self.out = b""

    def wait_for(self, text, count=1, timeout=20):
        deadline = time.time() + timeout
        while self.out.count(text) < count:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError(f"waited for {text!r}, got {self.out!r}")
            ready, _, _ = select.select([self.p.stdout], [], [], left)
            if ready:
                chunk = os.read(self.p.stdout.fileno(), 4096)
                if not chunk:
                    raise AssertionError(f"ended before {text!r}: {self.out!r}")
                self.out += chunk

    def send(self, text):
        self.p.stdin.write(text.encode())
        self.p.stdin.flush()

    def finish(self, text=""):
        out, err = self.p.communicate(text.encode(), timeout=30)
        self.out += out
        return self.p.returncode, self.out, err


def copies(folder, name="r.res"):
    return sorted(f for f in os.listdir(folder) if f.startswith("." + name + ".resbuild-"))


class Sharing(Work):
    def with_entry(self, key="old", source=BOX):
        res = self.empty()
        self.assertEqual(run([res], f"3\n{key}\n{source}\n\n4\n\n".encode()).returncode, 0)
        return res

    def test_a_second_run_is_refused_before_the_menu_and_the_first_one_lands(self):
        res = self.with_entry()
        first = Running([res])
        first.wait_for(MENU)
        second = run([res], f"3\nlost\n{ARROW}\n\n4\n\n".encode())
        self.assertEqual(second.returncode, 1)
        self.assertEqual(second.stdout, b"", "refused before the menu")
        self.assertIn(f"{res}: is being changed by another run (process {first.p.pid})".encode(), second.stderr)
        code, out, _ = first.finish(f"3\nfirst\n{ARROW}\n\n4\n\n")
        self.assertEqual(code, 0)
        self.assertTrue(out.endswith(b"2\r\nfirst\r\nold\r\n"), out)
        # The next run finds the file free and keeps both.
        self.assertEqual(run([res], f"3\nthird\n{BOX}\n\n4\n\n".encode()).returncode, 0)
        self.assertEqual(sorted(parse(res)), [b"first", b"old", b"third"])
        self.assertEqual(copies(self.dir), [])

    def test_planted_links_at_copy_names_are_not_followed(self):
        res = self.with_entry()
        old = parse(res)[b"old"]
        victim = self.write("victim", b"precious")
        # The old copy name was predictable from the process id: plant links
        # there and at a name of the present form.
        script = ("ln -s victim .r.res.resbuild-$$; ln -s r.res .r.res.resbuild-AAAAAAAAAAAA; "
                  f"exec {BINARY} r.res")
        p = subprocess.run(["bash", "-c", script], input=f"3\nnew\n{ARROW}\n\n4\n\n".encode(), capture_output=True,
                           cwd=self.dir, timeout=30)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read(victim), b"precious")
        self.assertTrue(stat.S_ISREG(os.lstat(res).st_mode))
        self.assertEqual(sorted(parse(res)), [b"new", b"old"])
        self.assertEqual(parse(res)[b"old"], old)
        links = copies(self.dir)
        self.assertEqual(len(links), 2, "links are neither followed nor removed")
        self.assertTrue(all(os.path.islink(self.path(f)) for f in links))

    def test_a_killed_run_leaves_a_copy_that_the_next_run_removes(self):
        res = self.with_entry()
        before = read(res)
        # Not ours to remove: another file's copy, and a name outside the pattern.
        self.write(".s.res.resbuild-AAAAAAAAAAAA", b"other file's copy")
        self.write(".r.res.resbuild-not.a.copy", b"something else")
        kept = [".r.res.resbuild-not.a.copy"]
        if ROOT:  # only root can plant a copy that belongs to another user
            os.chown(self.write(".r.res.resbuild-BBBBBBBBBBBB", b"another user's"), 1234, 1234)
            kept.insert(0, ".r.res.resbuild-BBBBBBBBBBBB")
        killed = Running([res])
        killed.send(f"3\nnew\n{ARROW}\n")
        killed.wait_for(b"Cursor name : ", 2)
        killed.p.kill()
        killed.p.wait()
        self.assertEqual(read(res), before)
        stale = [f for f in copies(self.dir) if f not in kept]
        self.assertEqual(len(stale), 1)
        nxt = Running([res])
        nxt.wait_for(MENU)
        mine = [f for f in copies(self.dir) if f not in kept]
        self.assertEqual(len(mine), 1)
        self.assertNotEqual(mine, stale, "the stale copy is gone; only the new run's own is there")
        code, out, _ = nxt.finish(f"3\nnext\n{BOX}\n\n4\n\n")
        self.assertEqual(code, 0)
        self.assertEqual(sorted(parse(res)), [b"next", b"old"])
        self.assertEqual(sorted(os.listdir(self.dir)), kept + [".s.res.resbuild-AAAAAAAAAAAA", "r.res"])

    def test_a_copy_that_cannot_be_made_is_reported_and_every_entry_listed(self):
        res = self.empty()
        script = "1\n" + "".join(f"icon{i}\n{STRIPES}\n" for i in range(4)) + "\n4\n\n"
        self.assertEqual(run([res], script.encode()).returncode, 0)
        before = read(res)
        self.assertGreater(len(before), 8 * 1024)
        p = subprocess.run(["bash", "-c", f"ulimit -f 4; exec {BINARY} r.res"], cwd=self.dir, capture_output=True,
                           input=f"3\nnew\n{BOX}\n\n4\n\n".encode(), timeout=30)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr.decode(), "resbuild: r.res: cannot make a work copy beside it (disk full); "
                                            "it is left as it was and nothing of this run will be stored\n")
        self.assertTrue(p.stdout.endswith(b"5\r\nicon0\r\nicon1\r\nicon2\r\nicon3\r\nnew\r\n"), p.stdout[-80:])
        self.assertEqual(read(res), before)
        self.assertEqual(copies(self.dir), [])

    def test_a_path_longer_than_path_max_gets_every_check(self):
        home = os.open(".", os.O_RDONLY)
        try:
            os.chdir(self.dir)
            for _ in range(45):  # 45 * 101 characters: beyond PATH_MAX as one name
                os.mkdir("d" * 100)
                os.chdir("d" * 100)
            with open("r.res", "wb"):
                pass
            os.chmod("r.res", 0o640)
            owner = (1234, 2345) if ROOT else (os.getuid(), os.getgid())
            os.chown("r.res", *owner)
            with open("linked.res", "wb"):
                pass
            os.link("linked.res", "other.res")
            p = run(["r.res"], f"3\nx\n{BOX}\n\n4\n\n".encode())
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(sorted(parse("r.res")), [b"x"])
            st = os.stat("r.res")
            self.assertEqual((st.st_mode & 0o7777, st.st_uid, st.st_gid), (0o640, *owner))
            p = run(["linked.res"], f"3\nx\n{BOX}\n\n4\n\n".encode())
            self.assertIn(b"linked.res: has several hard links", p.stderr)
            self.assertEqual(os.path.getsize("linked.res"), 0)
            self.assertEqual(sorted(os.listdir(".")), ["linked.res", "other.res", "r.res"])
        finally:
            os.fchdir(home)
            os.close(home)

    def test_the_copy_is_private_while_a_run_waits_at_the_menu(self):
        res = self.with_entry()
        os.chmod(res, 0o664)
        waiting = Running([res])
        waiting.wait_for(MENU)
        [copy] = copies(self.dir)
        self.assertEqual(os.lstat(self.path(copy)).st_mode & 0o7777, 0o600)
        self.assertEqual(read(self.path(copy)), read(res), "the copy is made before the menu")
        code, _, _ = waiting.finish(f"3\nnew\n{BOX}\n\n4\n\n")
        self.assertEqual(code, 0)
        self.assertEqual(os.stat(res).st_mode & 0o7777, 0o664)
        self.assertEqual(copies(self.dir), [])

    def test_a_fifo_as_picture_or_cursor_is_refused_at_once(self):
        res = self.with_entry()
        fifo = self.path("fifo.bmp")
        os.mkfifo(fifo)
        writer = os.open(fifo, os.O_RDWR)  # a writer that never writes: a read would wait for ever
        try:
            p = run([res], f"1\na\n{fifo}\n\n2\nb\n{fifo}\n\n\n3\nc\n{fifo}\n\n4\n\n".encode())
        finally:
            os.close(writer)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stderr.count(b"fifo.bmp: cannot open it (not a regular file"), 3, p.stderr)
        self.assertEqual(sorted(parse(res)), [b"b", b"old"])

    def test_sigterm_ends_a_run_blocked_on_its_input(self):
        res = self.with_entry()
        before = read(res)
        blocked = Running([res])
        blocked.wait_for(MENU)
        blocked.p.send_signal(signal.SIGTERM)
        blocked.p.wait(timeout=5)
        self.assertEqual(blocked.p.returncode, 128 + signal.SIGTERM)
        self.assertEqual(read(res), before)
        self.assertEqual(copies(self.dir), [])
        blocked.p.stdin.close()
        blocked.p.stdout.close()
        blocked.p.stderr.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
