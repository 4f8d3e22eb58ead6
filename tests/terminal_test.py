#!/usr/bin/env python3
"""Drives the builder in a real terminal (a pseudo-terminal): the line
editor echoes and edits, Ctrl+C stops with ^C and exit code 255, and the
terminal's settings come back after the stop."""
import os
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time

BINARY = sys.argv[1] if len(sys.argv) > 1 else "build/resbuild"
MENU = b"1. Add icon\r\n2. Add bitmap button\r\n3. Add mouse cursor\r\n4. Exit\r\nChoose : "


def read_until(fd, expected, timeout=10.0):
    data = b""
    end = time.time() + timeout
    while expected not in data:
        left = end - time.time()
        if left <= 0:
            raise AssertionError(f"waited for {expected!r}, got {data!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
    assert expected in data, (expected, data)
    return data


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        res = os.path.join(tmp, "t.res")
        cur = os.path.join(tmp, "c.cur")
        open(res, "wb").close()
        with open(cur, "wb") as f:
            f.write(struct.pack("<HHHH", 8, 8, 0, 0) + bytes(64))
        master, slave = os.openpty()
        before = termios.tcgetattr(slave)
        proc = subprocess.Popen([BINARY, res], stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        steps = [
            (b"", MENU),
            (b"3\r", b"3\r\nCursor name : "),
            # Backspace (7Fh from today's terminals) and Ctrl+S erase one character.
            (b"abx\x7fc\x13d\r", b"abx\b \bc\b \bd\r\n   file name : "),
            (b"zz\x1b" + cur.encode() + b"\r", b"zz\b \b\b \b" + cur.encode() + b"\r\nCursor name : "),
            # Ctrl+F brings back the rest of the line typed before, Ctrl+D one character.
            (b"\x06\r", cur.encode() + b"\r\n   file name : "),
            (b"\x04\x04\x06\r", cur.encode() + b"\r\nCursor name : "),
            (b"\r", b"\r\n" + MENU),
            (b"4\r", b"4\r\n2\r\n" + cur.encode() + b"\r\nabd\r\n"),
            (b"\x03", b"^C\r\n"),
        ]
        for keys, expected in steps:
            if keys:
                os.write(master, keys)
            try:
                read_until(master, expected)
            except AssertionError as e:
                print("FAIL:", e)
                failures += 1
                break
        try:
            code = proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            code = proc.wait()
        if code != 255:
            print("FAIL: exit code", code)
            failures += 1
        after = termios.tcgetattr(slave)
        if after[3] != before[3] or after[0] != before[0] or after[1] != before[1]:
            print("FAIL: the terminal was not restored", before, after)
            failures += 1
        with open(res, "rb") as f:
            data = f.read()
        if data[:4] != b"FBPR" or b"abd" not in data:
            print("FAIL: the entries stored before Ctrl+C are not in the file", data[:64])
            failures += 1
        os.close(master)
        os.close(slave)
    print(f"{3 - failures if failures < 3 else 0} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
